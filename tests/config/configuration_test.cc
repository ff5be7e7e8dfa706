/*
 * Feeds whole configuration texts to readConfiguration and checks the settings it leaves, the
 * exact console text and the errorlevel of a run that ends. ConfigRun::read returns -1 when the
 * text was read to its end, so the tests that go on to look at settings assert that value first.
 * Reading to the end takes a dial table, and the three lines of kDial count in the line numbers of
 * the messages. Settling the working mode and making directories are separate steps after reading,
 * called in that order by the last test.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/config_test_helpers.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::kDial;

// Two archivers, so that a method inherited from the global level (ZIP) can be told from one added
// by a list (ARJ). CompressCfg has to load them before the first ArcMethod line that names one.
const char* const kArchivers =
    "Archiver ZIP\n Extension ZIP\n Ident 0,504b0304\n Add zip -j %a %f\n"
    " Extract unzip -o %a %f\nEnd\n"
    "Archiver ARJ\n Extension ARJ\n Ident 0,60ea\n Add arj a %a %f\n Extract arj e %a %f\nEnd\n";

// Takes the place of the report destination through runState().reportMessage and collects the
// formatted text, so that a whole run can be compared with the console as one string.
class RecordingSink : public MessageSink {
 public:
  void appendText(const char* format, va_list args) override {
    // vsnprintf ends the text with a null and cuts it at 1023 characters, so a longer single
    // message would be recorded short and fail the comparison.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    text += buffer;
  }
  std::string text;
};

// The texts of the status log lines, without the time-stamp prefix.
std::string logText(const std::string& log) {
  // In "x KRVN Begin\r\n" the marker is found at 1, the text starts at 1 + 6 = 7 and ends at 12,
  // which gives "Begin\n". Lines without the marker are left out. If the last line has no "\r\n",
  // end is npos: substr takes the rest and the next find stops the loop.
  std::string out;
  std::size_t at = 0;
  while ((at = log.find(" KRVN ", at)) != std::string::npos) {
    at += 6;
    std::size_t end = log.find("\r\n", at);
    out += log.substr(at, end - at) + "\n";
    at = end;
  }
  return out;
}

// Settings pass from the global level to a block, from the block to its lists and from a list to
// its exports. Each level works on its own copy, so a change shows below it but not above it or in
// a sibling. The text sets BeforeEdit at several levels to make the source of each value visible.
TEST(Configuration, BlocksInheritCopiesOfTheLevelAbove) {
  ConfigRun c;
  c.dir.write("ARC.CFG", kArchivers);
  ASSERT_EQ(c.read("CompressCfg ARC.CFG\n"
                   "BeforeEdit global-edit\n"
                   "ArcMethod ZIP\n"
                   "MsgLog Points\n"
                   "BeforeArcExport global-export\n" +
                   kDial +
                   "NoCompile ignored words\n"
                   "  BeforeEdit group-edit\n"
                   "  NodeList NC1.??? ignored\n"
                   "    AfterEdit nc1-after\n"
                   "  NodeList NC2.TXT\n"
                   "Version7 db NODEX SYSOP\n"
                   "  BeforeCompile def-compile\n"
                   "  BeforeEdit def-edit\n"
                   "  NodeList NL.??? 2:5\n"
                   "    AfterEdit list-after\n"
                   "    ArcMethod ARJ,Q\n"
                   "    ArcExportMethod ARJ\n"
                   "    Export EX.??? 2:5/100 2:6\n"
                   "      BeforeArcExport export-before\n"
                   "    Export + EX2.TXT\n"
                   "  NodeList PL.TXT\n"
                   "Version7 db2 N2\n"),
            -1)
      << c.console();
  EXPECT_EQ(c.console(), "");
  const Configuration& config = c.config;

  // The block is optional and is dereferenced from here on, so the test has to stop if it is
  // absent. The size checks further down guard the indexing in the same way.
  ASSERT_TRUE(config.noCompile);
  EXPECT_EQ(config.noCompile->hooks.beforeEdit, "group-edit");
  EXPECT_EQ(config.global.defaultHooks.beforeEdit, "global-edit");  // the copy changed only
  ASSERT_EQ(config.noCompile->lists.size(), 2u);
  const ListDef& nc1 = *config.noCompile->lists[0];
  // Tells a list of a Version7 block, where this is true, from one that belongs to NoCompile.
  EXPECT_FALSE(nc1.compileList);
  EXPECT_EQ(nc1.name, c.full("NC1.???"));
  EXPECT_TRUE(nc1.variable);
  EXPECT_EQ(nc1.defaultAddress, kAnyAddress);  // the rest of a NoCompile line is ignored
  EXPECT_EQ(nc1.hooks.beforeEdit, "group-edit");
  EXPECT_EQ(nc1.hooks.afterEdit, "nc1-after");
  // The second list starts again from the block's hooks, so the AfterEdit of NC1 does not carry
  // over.
  EXPECT_EQ(config.noCompile->lists[1]->hooks.afterEdit, "");
  EXPECT_FALSE(config.noCompile->lists[1]->variable);

  ASSERT_EQ(config.compileDefs.size(), 2u);
  const CompileDef& def = *config.compileDefs[0];
  // The first word of the Version7 line is the directory and the next two are file names in it;
  // the results are full names below the current directory.
  EXPECT_EQ(def.databasePath, c.full("db/NODEX"));
  EXPECT_EQ(def.sysopIndexPath, c.full("db/SYSOP"));
  EXPECT_EQ(def.hooks.beforeEdit, "def-edit");
  EXPECT_EQ(def.options.beforeCompile, "def-compile");
  EXPECT_EQ(def.options.msgLog, unsigned{kLogPoints});
  ASSERT_EQ(def.lists.size(), 2u);

  const ListDef& nl = *def.lists[0];
  EXPECT_TRUE(nl.compileList);
  // Parts that a pattern does not give are -1: 2:5 sets zone 2 and net 5 and leaves node and point
  // open.
  EXPECT_EQ(nl.defaultAddress, (AddressPattern{2, 5, -1, -1}));
  EXPECT_EQ(nl.hooks.beforeEdit, "def-edit");
  EXPECT_EQ(nl.hooks.afterEdit, "list-after");
  EXPECT_EQ(nl.options.beforeCompile, "def-compile");
  // ArcMethod adds to what was inherited, where BeforeEdit replaces it. The letter comes from
  // after the comma, as in "ARJ,Q"; the plain "ZIP" of the global level got 'Z'.
  ASSERT_EQ(nl.hooks.arcMethod.size(), 2u);  // the inherited method first
  EXPECT_EQ(nl.hooks.arcMethod[0].archiver->name, "ZIP");
  EXPECT_EQ(nl.hooks.arcMethod[0].letter, 'Z');
  EXPECT_EQ(nl.hooks.arcMethod[1].archiver->name, "ARJ");
  EXPECT_EQ(nl.hooks.arcMethod[1].letter, 'Q');
  EXPECT_EQ(def.hooks.arcMethod.size(), 1u);  // nothing flows back up
  ASSERT_EQ(nl.exports.size(), 2u);
  const ExportDef& ex = *nl.exports[0];
  EXPECT_EQ(ex.name, c.full("EX.???"));
  EXPECT_TRUE(ex.variable);
  EXPECT_FALSE(ex.append);
  EXPECT_EQ(ex.selection, (std::vector<AddressPattern>{{2, 5, 100, -1}, {2, 6, -1, -1}}));
  EXPECT_EQ(ex.archiving.beforeArcExport, "export-before");
  // Set by the list's ArcExportMethod line, which the export inherits without naming a method
  // itself.
  EXPECT_EQ(ex.archiving.arcExportMethod.size(), 1u);
  const ExportDef& ex2 = *nl.exports[1];
  // The + before the name asks for appending and does not become part of the name.
  EXPECT_TRUE(ex2.append);
  EXPECT_EQ(ex2.name, c.full("EX2.TXT"));
  EXPECT_TRUE(ex2.selection.empty());
  EXPECT_EQ(ex2.archiving.beforeArcExport, "global-export");  // a copy of the list's defaults
  // The first export changed only its own copy; the list's defaults, from which the second one was
  // filled, still hold the global value.
  EXPECT_EQ(nl.exportDefaults.beforeArcExport, "global-export");

  const ListDef& pl = *def.lists[1];
  EXPECT_EQ(pl.hooks.afterEdit, "");  // the previous list's settings are not inherited
  EXPECT_EQ(pl.hooks.arcMethod.size(), 1u);
  EXPECT_FALSE(pl.variable);
  EXPECT_EQ(pl.defaultAddress, kAnyAddress);

  // A new Version7 line starts from the global settings again: BeforeEdit is global-edit, not the
  // def-edit of the definition before it.
  const CompileDef& def2 = *config.compileDefs[1];
  EXPECT_EQ(def2.hooks.beforeEdit, "global-edit");
  EXPECT_EQ(def2.options.beforeCompile, "");
  EXPECT_TRUE(def2.lists.empty());
}

// Which keywords are accepted depends on the section open at that point: global, definition, list
// or export. A misplaced line is reported and has no effect, and reading goes on, hence the -1.
// The numbers in the text are the line numbers the messages must show.
TEST(Configuration, LinesOutOfTheirSectionAreReportedAndSkipped) {
  ConfigRun c;
  RecordingSink report;
  runState().reportMessage = &report;
  ASSERT_EQ(c.read("NodeList GLOBAL.TXT\n"          // 1: no block yet
                   "Export X.TXT\n"                 // 2
                   "Password 9:610/204 secret\n" +  // 3: overrides need a block
                   kDial +                          // 4-6
                   "Version7 db NODEX\n"            // 7
                   "  Export X.TXT\n"               // 8: no list yet
                   "  ArcListDesc text\n"           // 9: list settings need a list
                   "  nodelist L.TXT\n"             // 10
                   "  SysDup 9:610/204\n"           // 11: definition level only
                   "  killafter\n"                  // 12: global keywords end with the blocks
                   "  NoCompile\n"                  // 13
                   "  Export X.TXT\n"               // 14
                   "    BeforeEdit cmd\n"           // 15: no hooks in an export
                   "    Phone 9:610/204 1-2-3\n"    // 16
                   "    Cost 9:610/204 25\n"        // 17: overrides belong to the list
                   "Frobnicate\n"),                 // 18
            -1);
  // Builds one message as it is printed: the line number, then the line with its leading blanks
  // kept.
  auto unknown = [](int line, const std::string& text) {
    return "\nUnknown or out of sequence cfg line " + std::to_string(line) + ":\n" + text + "\n\n";
  };
  std::string expected = unknown(1, "NodeList GLOBAL.TXT") + unknown(2, "Export X.TXT") +
                         unknown(3, "Password 9:610/204 ******") + unknown(8, "  Export X.TXT") +
                         unknown(9, "  ArcListDesc text") + unknown(11, "  SysDup 9:610/204") +
                         unknown(12, "  killafter") +
                         unknown(13, "  NoCompile") + unknown(15, "    BeforeEdit cmd") +
                         unknown(16, "    Phone 9:610/204 1-2-3") +
                         unknown(17, "    Cost 9:610/204 25") + unknown(18, "Frobnicate");
  EXPECT_EQ(c.console(), expected);
  EXPECT_EQ(report.text, expected);  // the report destination gets them too
  // The sink is a local of this test, so the pointer is taken back before later messages could go
  // to a destroyed object.
  runState().reportMessage = nullptr;

  EXPECT_FALSE(c.config.global.killAfter);
  EXPECT_FALSE(c.config.noCompile);
  ASSERT_EQ(c.config.compileDefs.size(), 1u);
  const CompileDef& def = *c.config.compileDefs[0];
  ASSERT_EQ(def.lists.size(), 1u);  // lower-case nodelist is the same keyword
  EXPECT_TRUE(def.sysDup.empty());
  EXPECT_EQ(def.lists[0]->exports.size(), 1u);
  // The Phone line stood inside an export; it must not fall through to the list around it.
  EXPECT_TRUE(def.lists[0]->overrides.phones.empty());
}

// Lines whose arguments are missing or malformed end the run with a line
// error; an unknown keyword and a name that looks expanded only warn.
TEST(Configuration, BrokenLinesAndTheirMessages) {
  const std::string block = "Version7 db NODEX\nNodeList L.TXT\n";  // lines 4 and 5
  struct Case {
    std::string lines;  // after the dial table (lines 1-3)
    // -1 for the lines that only warn, since reading then goes on to the end.
    int errorlevel;
    std::string console;
  } cases[] = {
      {"MsgFromNode 2:5020/1042,7\n", kConfigError, "Error in line 4: \"MsgFromNode 2:5020/1042,7\"\n"},
      {"MsgToNode 2:5020\n", kConfigError, "Error in line 4: \"MsgToNode 2:5020\"\n"},
      {"MsgSize 7k\n", kConfigError, "Error in line 4: \"MsgSize 7k\"\n"},
      {"CostNullPhone 5 x\n", kConfigError, "Error in line 4: \"CostNullPhone 5 x\"\n"},
      {block + "Phone 2:5020/1042,7 7-095\n", kConfigError,
       "Error in line 6: \"Phone 2:5020/1042,7 7-095\"\n"},
      {block + "Cost 2:5020/1042 12x\n", kConfigError, "Error in line 6: \"Cost 2:5020/1042 12x\"\n"},
      {block + "Flags 2:5020/1042.x 5\n", kConfigError, "Error in line 6: \"Flags 2:5020/1042.x 5\"\n"},
      {"InputPath ~/nodelist\n", -1,
       "Warning: \"~/nodelist\" begins with '~', which is not expanded: the name is taken as it "
       "stands\n"},
      {"MsgLogArea $MAIL/log\n", -1,
       "Warning: \"$MAIL/log\" begins with '$', which is not expanded: the name is taken as it "
       "stands\n"},
      {"NoCompile\nNodeList N.???\nNodeDif N.???\n", -1,
       "\nUnknown or out of sequence cfg line 6:\nNodeDif N.???\nDid you mean NodeDiff?\n\n"},
      {"inputpth x\n", -1,
       "\nUnknown or out of sequence cfg line 4:\ninputpth x\nDid you mean InputPath?\n\n"},
      {"Frobnicate\n", -1, "\nUnknown or out of sequence cfg line 4:\nFrobnicate\n\n"},
  };
  for (const Case& k : cases) {
    // A new run for each case, so that neither console text nor settings of one case reach the
    // next.
    ConfigRun c;
    EXPECT_EQ(c.read(kDial + k.lines), k.errorlevel) << k.lines;
    EXPECT_EQ(c.console(), k.console) << k.lines;
  }
}

// The search ignores case and accepts only a near miss. "Cxyz" shares just the first letter with
// "Cost" and gets no suggestion. A word that equals a known one apart from case gives an empty
// result too, because a "Did you mean" with the same word would not help.
TEST(Configuration, NearestKeyword) {
  const std::vector<std::string_view> known = {"NodeDiff", "NodeList", "ArcDiff", "Cost"};
  EXPECT_EQ(nearestKeyword("NodeDif", known), "NodeDiff");
  EXPECT_EQ(nearestKeyword("nodelsit", known), "NodeList");  // two letters swapped
  EXPECT_EQ(nearestKeyword("ArcDif", known), "ArcDiff");
  EXPECT_EQ(nearestKeyword("Cots", known), "Cost");
  EXPECT_EQ(nearestKeyword("Cxyz", known), "");
  EXPECT_EQ(nearestKeyword("NODEDIFF", known), "");  // known: only out of place
}

// The same keyword has two forms. At the global level it opens a table that runs to "end"; inside
// a block it is a single line with an address, a cost and an optional fee.
TEST(Configuration, CostIsTheTableGloballyAndTheOverrideInABlock) {
  ConfigRun c;
  ASSERT_EQ(c.read("cost\n- 5\nend\n" + kDial +
                   "Version7 db NODEX\n"
                   "  COST 9:610/204 25 10\n"
                   "  NodeList L.TXT\n"
                   "  cost 9:610/205 7\n"),
            -1)
      << c.console();
  ASSERT_TRUE(c.config.global.costTable);
  EXPECT_EQ(c.config.global.costTable->entries.size(), 1u);
  const CompileDef& def = *c.config.compileDefs[0];
  ASSERT_EQ(def.overrides.costs.size(), 1u);
  EXPECT_EQ(def.overrides.costs[0].fee, 10);
  // One entry and not two: the definition's override is not copied into the list, unlike its hooks
  // and options. The line gives no fee, so the fee is the cost, 7.
  ASSERT_EQ(def.lists[0]->overrides.costs.size(), 1u);
  EXPECT_EQ(def.lists[0]->overrides.costs[0].fee, 7);
}

// The first text shows the value without the keyword. In the second, SysOpLst stands before
// Version7 and reaches the definition and, through it, the list.
TEST(Configuration, GlobalDefaultsReachOnlyLaterBlocks) {
  ConfigRun c;
  ASSERT_EQ(c.read(kDial + "Version7 db A\nVersion7 db B\n"), -1);
  EXPECT_EQ(c.config.compileDefs[0]->options.sysOpLst, false);
  ConfigRun d;
  ASSERT_EQ(d.read(kDial + "SysOpLst\nVersion7 db A\n  NodeList L.TXT\n"), -1);
  EXPECT_TRUE(d.config.compileDefs[0]->options.sysOpLst);
  EXPECT_TRUE(d.config.compileDefs[0]->lists[0]->options.sysOpLst);
}

// A configuration without any block is accepted; both kinds of block stay empty.
TEST(Configuration, OnlyGlobalKeywordsAndADialTableAreValid) {
  ConfigRun c;
  ASSERT_EQ(c.read("noreport\n" + kDial), -1);
  EXPECT_TRUE(c.config.compileDefs.empty());
  EXPECT_FALSE(c.config.noCompile);
  EXPECT_EQ(c.console(), "");
}

// The dial table may follow other keywords, so its absence is known only at the end of the file.
// The message therefore names no line.
TEST(Configuration, MissingDialTableEndsTheRun) {
  ConfigRun c;
  EXPECT_EQ(c.read("noreport\n"), kConfigError);
  EXPECT_EQ(c.console(), "Dial table MUST be defined !\n");
}

TEST(Configuration, StatusLogReceivesTheLinesAfterItIsOpened) {
  ConfigRun c;
  EXPECT_EQ(c.read("Frobnicate\n"
                   "statuslog korvane.log\n"
                   "Whatever 1\n"
                   "MsgFromNode\n"),
            kConfigError);
  EXPECT_EQ(c.console(),
            "\nUnknown or out of sequence cfg line 1:\nFrobnicate\n\n"
            "\nUnknown or out of sequence cfg line 3:\nWhatever 1\n\n"
            "Error in line 4: \"MsgFromNode\"\n");
  // Closed before the file is read back, so that the log is complete. The log belongs to the
  // process and not to ConfigRun, so it would otherwise stay open for the next test.
  closeStatusLog();
  std::string log = c.dir.read("korvane.log");
  // The log opens with an empty line, which logText passes over because it has no marker.
  EXPECT_EQ(log.substr(0, 2), "\r\n");
  EXPECT_EQ(logText(log),
            "Begin, Korvane 1.31 DOS 32\n"
            "Unknown or out of sequence cfg line 3:\n"
            "Whatever 1\n"
            "Error in line 4: \"MsgFromNode\"\n");
}

// Environment variables as a test sets them.
class Environment : public PlatformWrapper {
 public:
  // Only getEnv is replaced; everything else is left to the wrapper around the test platform.
  Environment() : PlatformWrapper(test::basePlatform()) {}
  std::map<std::string, std::string> values;
  // The real environment is not consulted, so the results do not depend on the machine. An unset
  // variable gives nullopt and one set to nothing gives an empty string; the case with an empty
  // TEMP needs that difference.
  std::optional<std::string> getEnv(const std::string& name) override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// FileMode selects work files and toggle turns the mode chosen by the file around, so both
// together give memory mode again. In file mode the tmppath keyword wins, then the first non-empty
// one of TEMP, TMP and TMPDIR. With TEMP empty and TMPDIR set to t3 the result is t3/.
TEST(Configuration, WorkingModeAndTemporaryDirectoryAreSettledAfterReading) {
  struct Case {
    const char* settings;
    bool toggle;
    std::map<std::string, std::string> env;
    bool memoryMode;
    const char* tmpPath;  // below the scratch directory; "" = empty
  } cases[] = {
      {"", false, {{"TEMP", "t1"}}, true, ""},  // memory mode needs no work files
      {"FileMode\n", false, {{"TEMP", "t1"}, {"TMP", "t2"}}, false, "t1/"},
      {"FileMode\n", false, {{"TMP", "t2"}, {"TMPDIR", "t3"}}, false, "t2/"},
      {"FileMode\n", false, {{"TEMP", ""}, {"TMPDIR", "t3"}}, false, "t3/"},
      {"FileMode\n", false, {}, false, ""},  // the current directory
      {"FileMode\ntmppath own\n", false, {{"TEMP", "t1"}}, false, "own/"},
      {"", true, {{"TEMP", "t1 with blank"}}, false, "t1 with blank/"},
      {"FileMode\n", true, {{"TEMP", "t1"}}, true, ""},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    Environment env;
    env.values = k.env;
    // Declared after env and therefore destroyed before it, so the platform no longer refers to
    // env when env goes away.
    test::ScopedPlatform scoped(env);
    ASSERT_EQ(c.read(k.settings + kDial), -1) << c.console();
    settleWorkingMode(c.config, k.toggle);
    EXPECT_EQ(c.config.global.memoryMode, k.memoryMode) << k.settings << k.toggle;
    // An empty tmpPath has to stay empty; full("") would give the scratch directory with a slash.
    std::string expected = *k.tmpPath ? c.full(k.tmpPath) : "";
    EXPECT_EQ(c.config.global.tmpPath, expected) << k.settings << k.toggle;
    if (*k.tmpPath) {
      // Reading and settling only record the name. The directory appears with
      // makeConfiguredDirectories, even when its name came from the environment.
      EXPECT_FALSE(platform().isDirectory(expected));
      makeConfiguredDirectories(c.config);
      EXPECT_TRUE(platform().isDirectory(expected));  // made when missing
    }
  }
}

}  // namespace
}  // namespace korvane
