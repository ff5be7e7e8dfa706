#include "config/version7_line.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_test_helpers.h"
#include "run/output.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::kDial;

// The first Version7 line is found and understood as the whole
// configuration reader understands it: the same database, sysop index and
// directory as korvane --check reads from the same text.
TEST(Version7Line, IsReadAsTheConfigurationReaderReadsIt) {
  const char* const kCases[] = {
      "Version7 db NODEX SYSOP\n",
      "  version7\tdb\\  nodex  ; a comment\n",
      "VERSION7 \"my db\\\" Nodex \"/var/spool/ftn/other/SysOp\"\n",
      "Version7 /var/spool/ftn/nodelist NODEX\n",
      "Version7 \\var\\spool\\ftn\\nodelist\\ NODEX \\var\\lib\\SYSOP\n",
      "Version7 db ../NODEX sub/SYSOP\nVersion7 second SECOND THIRD\n",
      // In a table the first word is an entry, whatever it is.
      "dial\nVersion7 wrong WRONG\n- /\nend\nVersion7 db NODEX\n",
      "cost\nVersion7 wrong\n- 5\nend\ndial\n- /\nend\ntypedef\nVersion7 9\nend\nVersion7 db NODEX\n",
      // After NoCompile "cost" is one line of its own.
      "NoCompile\ncost 2:240/1 5\nNodeList list\nVersion7 db NODEX SYSOP\n",
      "Version7 ~/db NODEX\n",
  };
  for (const char* text : kCases) {
    ConfigRun korvane;
    const std::string config = (text[0] == 'd' || text[0] == 'c') ? text : kDial + text;
    korvane.dir.write("KORVANE.CFG", config);
    ConfigCheck check;
    EXPECT_TRUE(parseConfiguration("KORVANE.CFG", config, korvane.config, &check).ok());
    ASSERT_EQ(check.errors, 0) << text << korvane.console();
    ASSERT_FALSE(korvane.config.compileDefs.empty()) << text;
    const CompileDef& def = *korvane.config.compileDefs.front();
    std::string directory;
    for (const ConfiguredDirectory& d : korvane.config.directories) {
      if (d.keyword == "Version7" && directory.empty()) directory = d.path;
    }

    const Version7Line line = readFirstVersion7Line("KORVANE.CFG");
    ASSERT_EQ(line.found, Version7Found::Found) << text;
    EXPECT_EQ(line.databasePath, def.databasePath) << text;
    EXPECT_EQ(line.sysopIndexPath, def.sysopIndexPath) << text;
    EXPECT_EQ(line.directory, directory) << text;
  }
}

TEST(Version7Line, SaysWhyNoDatabaseIsNamed) {
  ConfigRun run;
  const Version7Line missing = readFirstVersion7Line("NONE.CFG");
  EXPECT_EQ(missing.found, Version7Found::CannotRead);
  EXPECT_EQ(missing.error, ENOENT);

  run.dir.write("GLOBAL.CFG", kDial + "InputPath in\nNoCompile\nNodeList NODELIST.???\n");
  EXPECT_EQ(readFirstVersion7Line("GLOBAL.CFG").found, Version7Found::NoLine);
  // A Version7 line inside the dial table is none.
  run.dir.write("TABLE.CFG", "dial\nVersion7 db NODEX\n- /\nend\n");
  EXPECT_EQ(readFirstVersion7Line("TABLE.CFG").found, Version7Found::NoLine);

  run.dir.write("SHORT.CFG", kDial + "\nVersion7 db\n");
  const Version7Line shortLine = readFirstVersion7Line("SHORT.CFG");
  EXPECT_EQ(shortLine.found, Version7Found::NoDatabase);
  EXPECT_EQ(shortLine.line, 5);
  EXPECT_EQ(shortLine.messages,
            std::vector<std::string>{"SHORT.CFG:5: Error in line 5: \"Version7 db\""});

  // What the line says is handed back, not printed; a console that was
  // taken before stays taken.
  run.dir.write("HOME.CFG", "Version7 ~/db NODEX\n");
  const Version7Line home = readFirstVersion7Line("HOME.CFG");
  EXPECT_EQ(home.found, Version7Found::Found);
  EXPECT_EQ(home.databasePath, run.full("~/db/NODEX"));
  ASSERT_EQ(home.messages.size(), 1u);
  EXPECT_EQ(home.messages[0].rfind("HOME.CFG:1: Warning: \"~/db\" begins with '~'", 0), 0u)
      << home.messages[0];
  EXPECT_EQ(run.console(), "");
  run.dir.write("AGAIN.CFG", "Version7 ~/db\n");
  EXPECT_EQ(readFirstVersion7Line("AGAIN.CFG").found, Version7Found::NoDatabase);
  consolePrint("after\n");
  EXPECT_EQ(run.console(), "after\n");
}

}  // namespace
}  // namespace korvane
