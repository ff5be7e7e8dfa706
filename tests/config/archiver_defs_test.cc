#include "config/archiver_defs.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_test_helpers.h"
#include "run/output.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::endsRunWith;

ArchiverList load(ConfigRun& c, const std::string& text) {
  c.dir.write("ARC.CFG", text);
  ArchiverList list;
  EXPECT_EQ(endsRunWith([&] { return loadArchivers(c.full("ARC.CFG"), list); }), -1) << c.console();
  return list;
}

TEST(ArchiverDefs, DefinitionsAreReadAndTheLatestComesFirst) {
  ConfigRun c;
  // Of the two Add lines for ZIP the one marked DOS counts and the one marked OS2 is skipped
  // without a message. Blanks after a command are dropped.
  ArchiverList list = load(c,
                           "; archivers\n"
                           "Archiver ZIP\n"
                           "  Extension ZIP\n"
                           "  Ident 0,504B0304\n"
                           "  DOS Add pkzip -a %a %f\n"
                           "  OS2 Add zip2 %a %f\n"
                           "  Extract   pkunzip -o %a %f   \n"
                           "  View pkzip -v\n"
                           "End\n"
                           "Archiver PKA\n"
                           "  Extension PKA\n"
                           "  Ident -22,504b0506\n"
                           "  Add pak a %a %f\n"
                           "  Ident 1,abc\n"   // odd number of digits: ignored
                           "  Ident 5\n"       // no comma: ignored
                           "  Ident 1,zz\n"    // no hexadecimal digits: ignored
                           "End\n"
                           "Archiver EMPTY\n"
                           "  Ident 3,\n"
                           "Archiver\n"        // inside a definition: an error line
                           "End\n"
                           "Archiver OPEN\n"
                           "  Extension OPN\n");  // ends with the file
  // Stops before the indexing below if a definition is missing. OPEN counts although it has no
  // End.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->name, "OPEN");
  EXPECT_EQ(list[1]->name, "EMPTY");
  // "Ident 3," has a comma but no digits: the offset is taken and the signature stays empty.
  EXPECT_TRUE(list[1]->signature.empty());
  EXPECT_EQ(list[1]->identOffset, 3);
  EXPECT_FALSE(list[1]->extension);
  const ArchiverDef& pka = *list[2];
  // The three ignored Ident lines that follow change neither the offset nor the signature read
  // before.
  EXPECT_EQ(pka.identOffset, -22);
  EXPECT_EQ(pka.signature, (std::vector<uint8_t>{0x50, 0x4b, 0x05, 0x06}));
  const ArchiverDef& zip = *list[3];
  EXPECT_EQ(zip.extension, std::optional<std::string>("ZIP"));
  EXPECT_EQ(zip.identOffset, 0);
  EXPECT_EQ(zip.signature, (std::vector<uint8_t>{0x50, 0x4b, 0x03, 0x04}));
  EXPECT_EQ(zip.addCommand, std::optional<std::string>("pkzip -a %a %f"));
  EXPECT_EQ(zip.extractCommand, std::optional<std::string>("pkunzip -o %a %f"));
  EXPECT_EQ(c.console(), "\nUnknown or out of sequence cfg line 20:\nArchiver\n\n");
}

TEST(ArchiverDefs, MisplacedLinesAreReportedWithTheirOwnLineNumbers) {
  ConfigRun c;
  ArchiverList list = load(c,
                           "Extension ZIP\n"
                           "Archiver A\n"
                           "  Extension A\n"
                           "  Frobnicate now\n"
                           "End\n"
                           "\n"
                           "End\n"
                           "Archiver\n"     // without a name: ignored
                           "DOS\n"          // nothing after DOS
                           "OS2 Archiver B\n");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(c.console(),
            "\nUnknown or out of sequence cfg line 1:\nExtension ZIP\n\n"
            "\nUnknown or out of sequence cfg line 4:\n  Frobnicate now\n\n"
            "\nUnknown or out of sequence cfg line 7:\nEnd\n\n");
}

TEST(ArchiverDefs, LongSignaturesAreCutTo64Bytes) {
  ConfigRun c;
  // 140 digits make 70 bytes, six more than are kept. The number is even, so the line is not
  // ignored for its length.
  ArchiverList list = load(c, "Archiver X\nIdent 0," + std::string(140, 'a') + "\nEnd\n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->signature, std::vector<uint8_t>(64, 0xaa));
}

TEST(ArchiverDefs, FindByNameNeedsAddAndExtensionOnTheLatestDefinition) {
  ConfigRun c;
  ArchiverList list = load(c,
                           "Archiver ZIP\n Extension ZIP\n Add zip %a %f\nEnd\n"
                           "Archiver zip\n Add zip2 %a %f\nEnd\n"
                           "Archiver ARJ\n Extension ARJ\n Add arj a %a %f\nEnd\n"
                           "Archiver NOADD\n Extension NAD\nEnd\n"
                           "Archiver LHA\n Extension lzh\n Extract lha e %a\nEnd\n"
                           "Archiver LHA2\n Extension LZH\nEnd\n");
  // Names match in any case, and the latest match decides alone: the incomplete zip hides the
  // complete ZIP before it.
  EXPECT_EQ(findArchiverByName(list, "Zip"), nullptr);  // the later zip has no Extension
  ASSERT_NE(findArchiverByName(list, "arj"), nullptr);
  EXPECT_EQ(findArchiverByName(list, "arj")->name, "ARJ");
  // This one has an Extension but no Add command.
  EXPECT_EQ(findArchiverByName(list, "NOADD"), nullptr);
  EXPECT_EQ(findArchiverByName(list, "RAR"), nullptr);

  ASSERT_NE(findArchiverByExtension(list, "LZH"), nullptr);
  // The search by extension does not ask for an Add command; LHA2 has none and is still found.
  EXPECT_EQ(findArchiverByExtension(list, "LZH")->name, "LHA2");  // latest first
  // The later zip has no Extension, so this search passes over it and reaches the first
  // definition.
  EXPECT_EQ(findArchiverByExtension(list, "zip")->addCommand, std::optional<std::string>("zip %a %f"));
  EXPECT_EQ(findArchiverByExtension(list, "RAR"), nullptr);
  // An empty extension does not match a definition that has none.
  EXPECT_EQ(findArchiverByExtension(list, ""), nullptr);
}

TEST(ArchiverDefs, MissingFileEndsTheRunWithFive) {
  ConfigRun c;
  ArchiverList list;
  EXPECT_EQ(endsRunWith([&] { return loadArchivers(c.full("NONE.CFG"), list); }), kCannotOpenConfig);
  EXPECT_EQ(c.console(), "Error: cannot open \"" + c.full("NONE.CFG") + "\" (No such file or directory)\n");
}

}  // namespace
}  // namespace korvane
