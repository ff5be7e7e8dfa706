/*
 * Feeds small configuration texts to the reader and checks what the block keywords leave behind:
 * values in the parsed configuration or exact console messages. A ConfigRun holds the scratch
 * directory, the configuration that read() fills and the captured console, so failing cases get a
 * fresh one. read() gives -1 for an accepted text and kConfigError for a refused one. Expected
 * line numbers depend on what precedes a text: the dial table takes three lines, and
 * readWithArchivers puts one more before it to load archiver definitions from a second file.
 */
#include "config/block_definitions.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "config/config_test_helpers.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::kDial;

// Has to stay a single line: the error cases that load archivers count it together with the three
// lines of the dial table.
const std::string kArchivers =
    "CompressCfg ARC.CFG\n";  // written by withArchivers

// The three archivers differ on purpose. ZIP has a lower-case Extension, so a test can tell
// whether the default letter comes from the name or from the Extension; ARJ has an upper-case one;
// NOADD has no Add command and so cannot serve as a packing method.
const char* const kArchiverFile =
    "Archiver ZIP\n Extension zip\n Add zip %a %f\nEnd\n"
    "Archiver ARJ\n Extension ARJ\n Add arj a %a %f\nEnd\n"
    "Archiver NOADD\n Extension NAD\nEnd\n";

// Reads the settings with the archiver definitions loaded first and a dial table.
int readWithArchivers(ConfigRun& c, const std::string& text) {
  // Written before the read, because the CompressCfg line opens this file while the configuration
  // is being read.
  c.dir.write("ARC.CFG", kArchiverFile);
  return c.read(kArchivers + kDial + text);  // the given text starts at line 5
}

TEST(BlockDefinitions, DatedNames) {
  struct Case {
    const char* name;
    bool dated;
  } cases[] = {
      {"NODELIST.???", true}, {"/n/NODELIST.???", true}, {"A.???", true},
      {".???", false},        {"/n/.???", false},        {"NODELIST.*", false},
      {"NODELIST.001", false}, {"*.???", false},         {"NODELIST.??", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDatedName(c.name), c.dated) << c.name;
}

// Version7 takes a directory and one or two file names, and the NodeList lines that follow belong
// to the latest Version7. Relative list names are completed from InputPath, while the database
// directory is completed from the current directory.
TEST(BlockDefinitions, Version7AndNodeListNames) {
  ConfigRun c;
  ASSERT_EQ(c.read("InputPath lists\n" + kDial +
                   "Version7 out\\db NODEX\n"
                   "  NodeList NODELIST.??? 2\n"
                   "  NodeList /abs/POINTS.TXT 2:2410/110 more\n"
                   "  NodeList \"my list.txt\" notapattern\n"
                   "Version7 /var/db2/ N2 SYS2\n"),
            -1)
      << c.console();
  const CompileDef& def = *c.config.compileDefs[0];
  // The backslash of out\db has become a slash, and the directory and the name NODEX are joined
  // into one path.
  EXPECT_EQ(def.databasePath, c.full("out/db/NODEX"));
  EXPECT_TRUE(def.sysopIndexPath.empty());
  // The directory is listed for the run to make, not made while reading.
  EXPECT_FALSE(platform().isDirectory(c.full("out/db")));
  // One InputPath, two Version7 and three NodeList lines add up to the 6 entries.
  ASSERT_EQ(c.config.directories.size(), 6u);  // and those of the lists
  EXPECT_EQ(c.config.directories[1].path, c.full("out/db/"));
  EXPECT_EQ(c.config.directories[1].line, 5);
  EXPECT_EQ(c.config.directories[1].making, DirectoryMaking::AtStart);
  // Only this call creates the directory, so the check before it and the one after it have to stay
  // in this order.
  makeConfiguredDirectories(c.config);
  EXPECT_TRUE(platform().isDirectory(c.full("out/db")));
  ASSERT_EQ(def.lists.size(), 3u);
  EXPECT_EQ(def.lists[0]->name, c.full("lists/NODELIST.???"));
  EXPECT_TRUE(def.lists[0]->variable);
  // A part of the address that is not given is stored as -1: "2" fixes the zone alone, and
  // "2:2410/110" below leaves just the point open. The word "more" after that second pattern does
  // not disturb it.
  EXPECT_EQ(def.lists[0]->defaultAddress, (AddressPattern{2, -1, -1, -1}));
  EXPECT_EQ(def.lists[1]->name, "/abs/POINTS.TXT");
  EXPECT_EQ(def.lists[1]->defaultAddress, (AddressPattern{2, 2410, 110, -1}));
  EXPECT_EQ(def.lists[2]->name, c.full("lists/my list.txt"));
  // A word that is no address pattern is not an error; the list keeps the default that matches any
  // address.
  EXPECT_EQ(def.lists[2]->defaultAddress, kAnyAddress);
  const CompileDef& def2 = *c.config.compileDefs[1];
  EXPECT_EQ(def2.databasePath, "/var/db2/N2");
  EXPECT_EQ(def2.sysopIndexPath, "/var/db2/SYS2");
}

// Lines that lack a required argument end the read with their number and their prepared text. The
// comment and the blanks before it are gone from that text, so "Export + ; nothing after the plus"
// is shown as "Export +", where the plus alone does not count as a name.
TEST(BlockDefinitions, BlockLinesWithoutTheirNames) {
  struct Case {
    const char* text;
    int line;
    const char* shown;
  } cases[] = {
      {"Version7 made\\here ; no database name\n", 4, "Version7 made\\here"},
      {"Version7\n", 4, "Version7"},
      {"NoCompile\nNodeList\n", 5, "NodeList"},
      {"Version7 db N\nNodeList \"\"\n", 5, "NodeList \"\""},
      {"Version7 db N\nNodeList L.TXT\nExport\n", 6, "Export"},
      {"Version7 db N\nNodeList L.TXT\nExport + ; nothing after the plus\n", 6, "Export +"},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    EXPECT_EQ(c.read(kDial + k.text), kConfigError) << k.text;
    EXPECT_EQ(c.console(), "Error in line " + std::to_string(k.line) + ": \"" + k.shown + "\"\n");
  }
  // Nothing is made for a failing Version7 line.
  ConfigRun c;
  c.read(kDial + "Version7 made\\here\n");
  EXPECT_FALSE(platform().isDirectory(c.full("made")));
}

// The commands are given in the NoCompile block ahead of its first NodeList and are then looked up
// on the list, so this also tests that a new list takes over the settings its block has at that
// point.
TEST(BlockDefinitions, HookCommandsAndFlags) {
  ConfigRun c;
  ASSERT_EQ(c.read(kDial +
                   "NoCompile\n"
                   "  BeforeArcList  ba %a  \n  AfterArcList aa\n  BeforeUnArcList bu\n"
                   "  AfterUnArcList au\n  BeforeArcDiff bd\n  AfterArcDiff ad\n"
                   "  BeforeUnArcDiff bud\n  AfterUnArcDiff aud\n  BeforeEdit be\n"
                   "  AfterEdit ae\n  NeededBeforeKill\n"
                   "  NodeList L.TXT\n"),
            -1);
  const MaintenanceHooks& h = c.config.noCompile->lists[0]->hooks;
  // The blanks around the command are cut, but %a is kept as written; reading does not expand it.
  EXPECT_EQ(h.beforeArcList, "ba %a");
  EXPECT_EQ(h.afterArcList, "aa");
  EXPECT_EQ(h.beforeUnArcList, "bu");
  EXPECT_EQ(h.afterUnArcList, "au");
  EXPECT_EQ(h.beforeArcDiff, "bd");
  EXPECT_EQ(h.afterArcDiff, "ad");
  EXPECT_EQ(h.beforeUnArcDiff, "bud");
  EXPECT_EQ(h.afterUnArcDiff, "aud");
  EXPECT_EQ(h.beforeEdit, "be");
  EXPECT_EQ(h.afterEdit, "ae");
  EXPECT_TRUE(h.neededBeforeKill);

  // A command keyword followed by nothing but blanks is refused. No block is open here, so the
  // same rule is seen to hold for the global settings.
  for (const char* keyword : {"BeforeEdit", "AfterCompile", "BeforeArcExport"}) {
    ConfigRun empty;
    EXPECT_EQ(empty.read(kDial + keyword + "   \n"), kConfigError) << keyword;
    EXPECT_EQ(empty.console(), "Error in line 4: \"" + std::string(keyword) + "\"\n");
  }
}

// A method is an archiver name with an optional comma and letter, and one line may list several.
// Names match regardless of case, so "zip" finds ZIP. Without a letter the first character of the
// Extension is used: "zip" gives 'z', "ARJ,x" gives 'x' and "ARJ," falls back to 'A'.
TEST(BlockDefinitions, PackMethods) {
  ConfigRun c;
  ASSERT_EQ(readWithArchivers(c, "ArcMethod zip ARJ,x\n"
                                 "ArcDiffMethod ARJ,\n"
                                 "ArcExportMethod ZIP,Q\n"),
            -1)
      << c.console();
  // The method lines stand outside a block, so they land in the global defaults.
  const GlobalConfig& g = c.config.global;
  ASSERT_EQ(g.defaultHooks.arcMethod.size(), 2u);
  EXPECT_EQ(g.defaultHooks.arcMethod[0].archiver->name, "ZIP");
  EXPECT_EQ(g.defaultHooks.arcMethod[0].letter, 'z');  // the Extension as written
  EXPECT_EQ(g.defaultHooks.arcMethod[1].letter, 'x');
  ASSERT_EQ(g.defaultHooks.arcDiffMethod.size(), 1u);
  EXPECT_EQ(g.defaultHooks.arcDiffMethod[0].letter, 'A');  // nothing after the comma
  EXPECT_EQ(g.defaultExportArchiving.arcExportMethod[0].letter, 'Q');

  // The messages differ in form: a letter part of two characters is reported together with its
  // line, an unusable archiver by its name alone. In "ZIP RAR" the valid first method does not
  // save the line, and NOADD is refused although it is defined, as it has no Add command.
  struct Case {
    const char* line;
    const char* console;
  } errors[] = {
      {"ArcMethod ZIP,ab", "Error: only first character of extension allowed\n"
                           "Error in line 5: \"ArcMethod ZIP,ab\"\n"},
      {"ArcMethod ZIP RAR", "Error: RAR not a defined compressing method.\n"},
      {"ArcMethod NOADD,n", "Error: NOADD not a defined compressing method.\n"},
  };
  for (const auto& k : errors) {
    ConfigRun e;
    EXPECT_EQ(readWithArchivers(e, std::string(k.line) + "\n"), kConfigError) << k.line;
    EXPECT_EQ(e.console(), k.console);
  }
  // No CompressCfg line has been read at this point, so even ZIP is an unknown name.
  ConfigRun before;
  EXPECT_EQ(before.read("ArcMethod ZIP\n" + kDial), kConfigError);
  EXPECT_EQ(before.console(), "Error: ZIP not a defined compressing method.\n");
}

// Options between Version7 and its first NodeList apply to the definition and are inherited by the
// list; options after the NodeList change that list alone.
TEST(BlockDefinitions, CompileOptions) {
  ConfigRun c;
  ASSERT_EQ(c.read(kDial +
                   "Version7 db N\n"
                   "  MsgRem\n"
                   "  MsgLog NullPhone\n"
                   "  MsgLog points redirected\n"
                   "  GermanPointList\n  SysOpLst\n"
                   "  BeforeCompile bc\n  AfterCompile ac\n"
                   "  FidoTxt\n"
                   "  FidoPrn /out/list.prn\n"
                   "  IncCoord hc\n"
                   "  NodeList L.TXT\n"
                   "    MsgRem \"A B\"\n"
                   "    IncCoord ZC\n"),
            -1)
      << c.console();
  const CompileOptions& o = c.config.compileDefs[0]->options;
  // An optional keeps two cases apart: a MsgRem line without text gives an empty string, while no
  // such line gives no value, as the global defaults show at the end.
  EXPECT_EQ(o.msgRem, std::optional<std::string>(""));  // empty: every kind
  // MsgLog lines add up instead of replacing each other: NullPhone from the first and points and
  // redirected from the second together give 7.
  EXPECT_EQ(o.msgLog, 7u);
  EXPECT_TRUE(o.germanPointList && o.sysOpLst);
  EXPECT_EQ(o.beforeCompile, "bc");
  EXPECT_EQ(o.afterCompile, "ac");
  // FidoTxt without a name falls back to Nodelist.Txt in the current directory, whereas FidoPrn
  // was given a path and keeps it.
  EXPECT_EQ(o.fidoTxt, c.full("Nodelist.Txt"));
  EXPECT_EQ(o.fidoPrn, "/out/list.prn");
  // The word is matched regardless of case and stored as a number: hc becomes 3 for the
  // definition, and the list's own ZC replaces it with 6 there.
  EXPECT_EQ(o.incCoord, 3);
  const CompileOptions& l = c.config.compileDefs[0]->lists[0]->options;
  EXPECT_EQ(l.msgRem, std::optional<std::string>("A B"));
  EXPECT_EQ(l.incCoord, 6);
  EXPECT_EQ(l.fidoPrn, "/out/list.prn");  // inherited
  // Settings made inside a block must not leak back into the global defaults.
  EXPECT_FALSE(c.config.global.defaultOptions.msgRem);

  // One unknown word spoils a line even after a valid one, and IncCoord needs a word.
  for (const char* line : {"MsgLog NullPhone Everything", "IncCoord", "IncCoord XC"}) {
    ConfigRun e;
    EXPECT_EQ(e.read(kDial + line + "\n"), kConfigError) << line;
    EXPECT_EQ(e.console(), "Error in line 4: \"" + std::string(line) + "\"\n");
  }
}

// The two path settings serve different keywords: NodeDiff is completed from InputPath, ArcList
// and ArcDiff from ArcPath. An absolute name, quoted or not, is left where it is.
TEST(BlockDefinitions, ListSettings) {
  ConfigRun c;
  ASSERT_EQ(readWithArchivers(c, "InputPath in\nArcPath arc\n"
                                 "NoCompile\n"
                                 "NodeList NODELIST.???\n"
                                 "  NodeDiff NODEDIFF.???\n"
                                 "  ArcList NODELIST.A?? 3\n"
                                 "  ArcListDesc  Nodelist for day %d  \n"
                                 "  ArcDiff \"/elsewhere/NODEDIFF.A??\"\n"
                                 "  ArcDiffDesc\n"),
            -1)
      << c.console();
  const ListDef& l = *c.config.noCompile->lists[0];
  EXPECT_EQ(l.nodeDiff, c.full("in/NODEDIFF.???"));
  EXPECT_EQ(l.arcList, c.full("arc/NODELIST.A??"));
  EXPECT_EQ(l.arcListKeep, 3);
  // The description is the rest of the line with its outer blanks cut and %d left in place.
  // ArcDiffDesc without text is stored as an empty string, which differs from having no
  // description.
  EXPECT_EQ(l.arcListDesc, std::optional<std::string>("Nodelist for day %d"));
  EXPECT_EQ(l.arcDiff, "/elsewhere/NODEDIFF.A??");
  EXPECT_EQ(l.arcDiffKeep, INT32_MAX);  // keep all
  EXPECT_EQ(l.arcDiffDesc, std::optional<std::string>(""));

}

TEST(BlockDefinitions, ListSettingErrors) {
  struct Case {
    const char* text;
    bool archivers;
    const char* console;
  } cases[] = {
      {"NoCompile\nNodeList /n/NODELIST.001\nNodeDiff NODEDIFF.???\n", true,
       "Cannot accept fixed \"/n/NODELIST.001\" with NodeDiff !\n"},
      {"NoCompile\nNodeList N.???\nNodeDiff\n", true, "Error in line 7: \"NodeDiff\"\n"},
      {"NoCompile\nNodeList N.???\nArcList\n", true, "Error in line 7: \"ArcList\"\n"},
      {"NoCompile\nNodeList N.???\nArcList A.A?? 2\n", false,
       "Error: CompressCfg not defined\nError in line 7: \"ArcList A.A?? 2\"\n"},
      {"KillSource\nNoCompile\nNodeList N.???\nArcList A.A?? 0\n", true,
       "Cannot accept to keep 0 archives when KillSource is active !\n"},
      {"Version7 db N\nNodeList N.TXT\nExport E.???\n", true,
       "Cannot accept .??? extension in Export when NodeList is fixed.\n"
       "Error in line 7: \"Export E.???\"\n"},
      {"Version7 db N\nNodeList N.???\nExport E.???\nArcExport E.ZIP\n", true,
       "ArcExport MUST have a .??? extension\nError in line 8: \"ArcExport E.ZIP\"\n"},
      {"Version7 db N\nNodeList N.???\nExport E.???\nArcExport E.*.???\n", true,
       "ArcExport MUST have a .??? extension\nError in line 8: \"ArcExport E.*.???\"\n"},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    int level = k.archivers ? readWithArchivers(c, k.text)
                            : c.read("; no archivers\n" + kDial + k.text);
    EXPECT_EQ(level, kConfigError) << k.text;
    EXPECT_EQ(c.console(), k.console) << k.text;
  }
  // A keep count of 0 given before KillSource is accepted, and ArcDiff may keep 0.
  ConfigRun c;
  // KillSource comes first, as in the refused ArcList case above, so the keyword alone makes the
  // difference.
  EXPECT_EQ(readWithArchivers(c, "KillSource\nNoCompile\nNodeList N.???\nArcDiff D.A?? 0\n"), -1);
}

// Lines after an Export belong to the latest one, so the archive settings here reach the second
// export only.
TEST(BlockDefinitions, ExportsAndTheirArchives) {
  ConfigRun c;
  ASSERT_EQ(readWithArchivers(c, "InputPath in\nArcPath arc\n"
                                 "Version7 db N\n"
                                 "NodeList NODELIST.???\n"
                                 "  Export +  NODEX.TXT 9:610\n"
                                 "  Export EX.??? 2:5 x 2:6\n"
                                 "    ArcExport EXARC.??? 4\n"
                                 "    ArcExportDesc Segment\n"
                                 "    ExportNeededBeforeKill\n"
                                 "    AfterArcExport done\n"),
            -1)
      << c.console();
  const ListDef& l = *c.config.compileDefs[0]->lists[0];
  ASSERT_EQ(l.exports.size(), 2u);
  const ExportDef& a = *l.exports[0];
  // A separate "+" switches appending on; the file name is then the next word, whatever number of
  // blanks lies between.
  EXPECT_TRUE(a.append);
  EXPECT_EQ(a.name, c.full("in/NODEX.TXT"));
  EXPECT_FALSE(a.variable);
  EXPECT_EQ(a.selection, (std::vector<AddressPattern>{{9, 610, -1, -1}}));
  const ExportDef& b = *l.exports[1];
  EXPECT_FALSE(b.append);
  EXPECT_TRUE(b.variable);
  EXPECT_EQ(b.selection, (std::vector<AddressPattern>{{2, 5, -1, -1}}));  // stops at "x"
  EXPECT_EQ(b.arcExport, c.full("arc/EXARC.???"));
  EXPECT_EQ(b.arcExportKeep, 4);
  EXPECT_EQ(b.arcExportDesc, std::optional<std::string>("Segment"));
  EXPECT_TRUE(b.archiving.exportNeededBeforeKill);
  EXPECT_EQ(b.archiving.afterArcExport, "done");
  // AfterArcExport was given inside an export, so the defaults that the list holds for its exports
  // stay untouched.
  EXPECT_EQ(l.exportDefaults.afterArcExport, "");
}

TEST(BlockDefinitions, SysDupAndUserList) {
  ConfigRun c;
  ASSERT_EQ(c.read(kDial +
                   "Version7 db N\n"
                   "  SysDup 9:610/204 205 .1\n"
                   "  SysDup .2 2:2410/110\n"
                   "  FidoUserLst\n"
                   "Version7 db N2\n"
                   "  FidoUserLst \"/lists/user list.lst\"\n"),
            -1);
  const CompileDef& def = *c.config.compileDefs[0];
  // Both SysDup lines fill one list. A short address borrows the missing parts from the one before
  // it: after 9:610/204, "205" means 9:610/205, and ".1" means point 1 of that node.
  EXPECT_EQ(def.sysDup, (std::vector<FidoAddress>{
                            {9, 610, 204, 0}, {9, 610, 205, 0}, {9, 610, 205, 1},
                            {0, 0, 0, 2},  // each line starts its shorthand afresh
                            {2, 2410, 110, 0}}));
  // Without a name the user list gets its default file name in the current directory; the second
  // definition shows a quoted path with a blank.
  EXPECT_EQ(def.userListPath, c.full("FidoUser.Lst"));
  EXPECT_EQ(c.config.compileDefs[1]->userListPath, "/lists/user list.lst");
}

// V7Plus and BinkdNodes belong to the definition, before its first list;
// a domain is a word binkd reads whole, and nothing may follow it.
TEST(BlockDefinitions, Version7PlusAndBinkdNodes) {
  ConfigRun c;
  ASSERT_EQ(c.read(kDial +
                   "Version7 db N\n"
                   "  V7Plus\n"
                   "  BinkdNodes binkd/nodes.inc fido-net_2.org\n"
                   "Version7 db N2\n"
                   "  BinkdNodes \"/var/lib/binkd nodes.inc\"\n"
                   "Version7 db N3\n"),
            -1)
      << c.console();
  const CompileDef& first = *c.config.compileDefs[0];
  EXPECT_TRUE(first.v7Plus);
  EXPECT_EQ(first.binkdNodesPath, c.full("binkd/nodes.inc"));
  EXPECT_EQ(first.binkdDomain, "fido-net_2.org");
  const CompileDef& second = *c.config.compileDefs[1];
  EXPECT_FALSE(second.v7Plus);
  EXPECT_EQ(second.binkdNodesPath, "/var/lib/binkd nodes.inc");
  // The domain is optional and stays empty when only the path is given.
  EXPECT_EQ(second.binkdDomain, "");
  EXPECT_EQ(c.config.compileDefs[2]->binkdNodesPath, "");

  // Refused are a line without a path, a domain with a character such as '@', a domain of 33
  // characters and a further word after the domain.
  struct Case {
    const char* line;
  } errors[] = {
      {"BinkdNodes"},
      {"BinkdNodes nodes.inc fido@net"},
      {"BinkdNodes nodes.inc fidonet-with-a-name-of-33-letters"},
      {"BinkdNodes nodes.inc fidonet more"},
  };
  for (const Case& k : errors) {
    ConfigRun e;
    EXPECT_EQ(e.read(kDial + "Version7 db N\n" + k.line + "\n"), kConfigError) << k.line;
    EXPECT_EQ(e.console(), std::string("Error in line 5: \"") + k.line + "\"\n");
  }

  // After a NodeList line they are out of sequence, as SysDup is.
  ConfigRun late;
  EXPECT_EQ(late.read(kDial + "Version7 db N\nNodeList N.TXT\nV7Plus\n"), -1);
  EXPECT_NE(late.console().find("Unknown or out of sequence cfg line 6:"), std::string::npos)
      << late.console();
  EXPECT_FALSE(late.config.compileDefs[0]->v7Plus);
}

}  // namespace
}  // namespace korvane
