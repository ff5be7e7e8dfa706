/*
 * Checks the per-node settings that can be given for a compile definition or for one of its node
 * lists, and the typedef table. A setting belongs to the level open when its line is read: the
 * definition until a NodeList line, then that list. readBlock() supplies the lines needed before
 * such settings, and the tests look at the overrides, the console or the status log afterwards.
 * Passwords may also come from a separate file, which joins the same list but reports errors with
 * its own line numbers. Error output must mask passwords wherever they come from.
 */
#include "config/node_overrides.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "config/config_test_helpers.h"
#include "run/output.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::kDial;

// The settings follow a dial table and "Version7 db N" (line 4), so the
// first of them is line 5.
int readBlock(ConfigRun& c, const std::string& text) {
  // Changing the number of lines put in front of the text shifts every line number expected in the
  // error messages below.
  return c.read(kDial + "Version7 db N\n" + text);
}

// Lines before NodeList land in the definition's overrides, the indented Phone after it in the
// list's. Words beyond those a keyword needs are ignored, as after Secret1.
TEST(NodeOverrides, EntriesAtDefinitionAndListLevel) {
  ConfigRun c;
  ASSERT_EQ(readBlock(c, "  Password 9:610/204 Secret1 ignored\n"
                         "  Phone 9:610/204.1 49-30-123\n"
                         "  NodeFlags 2:2410/110 CM,XA,V34\n"
                         "  Flags 9:610/204 5 A f\n"
                         "  Cost 9:610/204 25\n"
                         "  Cost 9:610/205 25 -3\n"
                         "  IncSysOp 2 9:610\n"
                         "  NodeList L.TXT\n"
                         "    Phone 2:2410/110 1-2\n"),
            -1)
      << c.console();
  const NodeOverrides& o = c.config.compileDefs[0]->overrides;
  ASSERT_EQ(o.passwords.size(), 1u);
  EXPECT_EQ(o.passwords[0].address, (FidoAddress{9, 610, 204, 0}));
  EXPECT_EQ(o.passwords[0].password, "Secret1");
  ASSERT_EQ(o.phones.size(), 1u);
  EXPECT_EQ(o.phones[0].address, (FidoAddress{9, 610, 204, 1}));
  EXPECT_EQ(o.phones[0].phone, "49-30-123");
  EXPECT_EQ(o.nodeFlags[0].flags, "CM,XA,V34");
  // Each character is a hex digit naming a bit: 5 gives 1 << 5 = 0x0020, A gives 1 << 10 = 0x0400
  // and f gives 1 << 15 = 0x8000.
  EXPECT_EQ(o.flags[0].bits, 0x0020 | 0x0400 | 0x8000);
  EXPECT_EQ(o.costs[0].cost, 25);
  EXPECT_EQ(o.costs[0].fee, 25);
  // The fee is a copy of the cost when only one number is given; a second number, even a negative
  // one, replaces it.
  EXPECT_EQ(o.costs[1].fee, -3);
  // Parts left out of a pattern are -1, whereas a missing point in a full address is 0. Patterns
  // can therefore tell "not given" from a real zero.
  EXPECT_EQ(o.incSysOp, (std::vector<AddressPattern>{{2, -1, -1, -1}, {9, 610, -1, -1}}));
  EXPECT_EQ(c.config.compileDefs[0]->options.incCoord, 0);  // IncSysOp does not restrict
  const NodeOverrides& l = c.config.compileDefs[0]->lists[0]->overrides;
  ASSERT_EQ(l.phones.size(), 1u);
  EXPECT_EQ(l.phones[0].phone, "1-2");
  EXPECT_TRUE(l.passwords.empty());  // overrides are not copied down
}

// An address filter sets incCoord to 7 only if the level has no IncCoord of its own yet. An
// explicit IncCoord takes effect in either order: HC keeps its 3 when ExcAddr follows, and RC sets
// 5 after ExcAddr.
TEST(NodeOverrides, AddressFiltersSetIncCoordWhenItIsUnset) {
  ConfigRun c;
  ASSERT_EQ(readBlock(c, "  IncAddr 2:2410 2:2411/1\n"
                         "  NodeList A.TXT\n"
                         "    IncCoord HC\n"
                         "    ExcAddr 2:2410/5\n"
                         "  NodeList B.TXT\n"
                         "    ExcAddr 2:2410/6\n"
                         "    IncCoord RC\n"),
            -1);
  const CompileDef& def = *c.config.compileDefs[0];
  EXPECT_EQ(def.options.incCoord, 7);
  EXPECT_EQ(def.overrides.incAddr,
            (std::vector<AddressPattern>{{2, 2410, -1, -1}, {2, 2411, 1, -1}}));
  EXPECT_EQ(def.lists[0]->options.incCoord, 3);  // HC before ExcAddr stays
  EXPECT_EQ(def.lists[0]->overrides.excAddr, (std::vector<AddressPattern>{{2, 2410, 5, -1}}));
  EXPECT_EQ(def.lists[1]->options.incCoord, 5);  // RC after ExcAddr wins
}

// These addresses need a zone, so "610/204" is refused here although MsgToNode accepts it. Flags
// takes only certain digits, and the first bad one is named before the line is shown.
TEST(NodeOverrides, MalformedOverrideLines) {
  struct Case {
    const char* line;
    const char* console;
  } cases[] = {
      {"Phone 610/204 1-2-3", "Error in line 5: \"Phone 610/204 1-2-3\"\n"},
      {"Phone 9:610/204", "Error in line 5: \"Phone 9:610/204\"\n"},
      {"NodeFlags 9:610/204", "Error in line 5: \"NodeFlags 9:610/204\"\n"},
      {"Cost 9:610/204", "Error in line 5: \"Cost 9:610/204\"\n"},
      {"Cost", "Error in line 5: \"Cost\"\n"},
      {"Flags 9:610", "Error in line 5: \"Flags 9:610\"\n"},
      {"Flags 9:610/204 5C", "Invalid flag 'C'\nError in line 5: \"Flags 9:610/204 5C\"\n"},
      {"Flags 9:610/204 4", "Invalid flag '4'\nError in line 5: \"Flags 9:610/204 4\"\n"},
      // A password is never shown in the clear.
      {"Password 9:610/204", "Error in line 5: \"Password 9:610/204\"\n"},
      {"Password 610/204 Secret", "Error in line 5: \"Password 610/204 ******\"\n"},
      {"password   Secret", "Error in line 5: \"password   ******\"\n"},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    EXPECT_EQ(readBlock(c, std::string(k.line) + "\n"), kConfigError) << k.line;
    EXPECT_EQ(c.console(), k.console) << k.line;
  }
}

TEST(NodeOverrides, PasswordFileEntriesShareTheListInReadingOrder) {
  ConfigRun c;
  // The leading Password keyword is optional in the file. Comment lines are skipped, and both line
  // endings are accepted.
  c.dir.write("pw/PASS.TXT",
              "; passwords of the segment\r\n"
              "Password 9:610/204 FromFile\r\n"
              "\t9:610/205.1  \"Quoted\" ignored\r\n"
              "password 2:2410/110 Third\n");
  // A fixed modification time lets the test compare the recorded value exactly.
  test::setMTime(c.full("pw/PASS.TXT"), 1000000000);
  ASSERT_EQ(readBlock(c, "  NodeList L.TXT\n"
                         "    Password 9:610/204 FromLine\n"
                         "    PasswordFile pw\\PASS.TXT\n"
                         "    Password 9:610/206 After\n"),
            -1)
      << c.console();
  const ListDef& list = *c.config.compileDefs[0]->lists[0];
  const auto& pw = list.overrides.passwords;
  // The file's three entries are inserted where the PasswordFile line stands, between the two
  // Password lines.
  ASSERT_EQ(pw.size(), 5u);
  EXPECT_EQ(pw[0].password, "FromLine");
  EXPECT_EQ(pw[1].password, "FromFile");
  EXPECT_EQ(pw[1].address, (FidoAddress{9, 610, 204, 0}));
  EXPECT_EQ(pw[2].address, (FidoAddress{9, 610, 205, 1}));
  // Quotes are not delimiters in a password; they are kept as part of it.
  EXPECT_EQ(pw[2].password, "\"Quoted\"");
  EXPECT_EQ(pw[3].address, (FidoAddress{2, 2410, 110, 0}));
  EXPECT_EQ(pw[4].password, "After");
  EXPECT_TRUE(list.overrides.hasPasswordFile);
  EXPECT_EQ(list.passwordFileTime, 1000000000);
  // The time is stored only at the level that named the file, so the definition keeps 0.
  EXPECT_EQ(c.config.compileDefs[0]->passwordFileTime, 0);
}

TEST(NodeOverrides, PasswordFileIsLoggedWithTheNameOfItsLevel) {
  ConfigRun c;
  c.dir.write("DEF.PW", "9:610/204 x\n");
  test::setMTime(c.full("DEF.PW"), 1200000000);
  ASSERT_EQ(c.read("statuslog k.log\n" + kDial + "Version7 db N\n  PasswordFile DEF.PW\n"), -1);
  EXPECT_EQ(c.config.compileDefs[0]->passwordFileTime, 1200000000);
  EXPECT_EQ(c.console(), "");
  closeStatusLog();
  std::string log = c.dir.read("k.log");
  // For a definition the log names the full path of its output, built from "db" and "N".
  std::string including = "KRVN Including Password File \"" + c.full("DEF.PW") + "\" for \"" +
                          c.full("db/N") + "\"\r\n";
  EXPECT_NE(log.find(including), std::string::npos) << log;
  EXPECT_NE(log.find("KRVN Include End\r\n"), std::string::npos);
}

TEST(NodeOverrides, PasswordFileErrors) {
  {
    ConfigRun c;
    c.dir.write("A.PW", "9:610/204 x\n");
    // The limit is one file per level, and naming the same file twice does not get around it.
    EXPECT_EQ(readBlock(c, "PasswordFile A.PW\nPasswordFile A.PW\n"), kConfigError);
    EXPECT_EQ(c.console(),
              "Only one PasswordFile per Input/Output Nodelist allowed !\n"
              "Error in line 6: \"PasswordFile A.PW\"\n");
  }
  {
    ConfigRun c;  // one at each level is fine
    c.dir.write("A.PW", "9:610/204 x\n");
    EXPECT_EQ(readBlock(c, "PasswordFile A.PW\nNodeList L.TXT\nPasswordFile A.PW\n"), -1);
  }
  {
    ConfigRun c;
    EXPECT_EQ(readBlock(c, "PasswordFile\n"), kConfigError);
    EXPECT_EQ(c.console(), "Error in line 5: \"PasswordFile\"\n");
  }
  {
    ConfigRun c;
    // A file that cannot be opened returns kCannotOpenConfig, while a missing argument is a plain
    // kConfigError. The reason in parentheses separates a missing file, a directory and a locked
    // file.
    EXPECT_EQ(readBlock(c, "PasswordFile NOSUCH.PW\n"), kCannotOpenConfig);
    EXPECT_EQ(c.console(), "Cannot open PasswordFile \"" + c.full("NOSUCH.PW") + "\" (No such file or directory)\n");
  }
  {
    ConfigRun c;
    platform().makeDirectory(c.full("PWDIR"));
    EXPECT_EQ(readBlock(c, "PasswordFile PWDIR\n"), kCannotOpenConfig);
    EXPECT_EQ(c.console(), "Cannot open PasswordFile \"" + c.full("PWDIR") + "\" (Is a directory)\n");
  }
  {
    // Held by another program that denies readers.
    ConfigRun c;
    c.dir.write("LOCKED.PW", "9:610/204 x\n");
    test::FaultPlatform faults;
    faults.lockedPath = "LOCKED.PW";
    // Declared after faults, so it is destroyed first and never outlives the platform object it
    // was given. The file is written before the lock is simulated.
    test::ScopedPlatform scoped(faults);
    EXPECT_EQ(readBlock(c, "PasswordFile LOCKED.PW\n"), kCannotOpenConfig);
    EXPECT_EQ(c.console(), "Cannot open PasswordFile \"" + c.full("LOCKED.PW") + "\" (locked by another program)\n");
  }
}

TEST(NodeOverrides, MalformedPasswordFileLinesShowTheirOwnLineWithoutThePassword) {
  struct Case {
    const char* content;
    const char* console;
  } cases[] = {
      {"9:610/204 ok\n\n610/204 TopSecret\n", "Error in line 3: \"610/204 *********\"\n"},
      {"Password 9:610/204\n", "Error in line 1: \"Password 9:610/204\"\n"},
      {"; c\nPassword TopSecret\n", "Error in line 2: \"Password *********\"\n"},
      {"TopSecret\n", "Error in line 1: \"*********\"\n"},
      {"Password 9:610 Top Secret\n", "Error in line 1: \"Password 9:610 *** ******\"\n"},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    c.dir.write("P.PW", k.content);
    EXPECT_EQ(readBlock(c, "; line 5\nPasswordFile P.PW\n"), kConfigError) << k.content;
    EXPECT_EQ(c.console(), k.console) << k.content;
  }
}

// Type names are stored in upper case and cut to 9 characters, so LONGFLAGNAME becomes LONGFLAGN.
// Values keep 8 bits, 300 - 256 = 44, and a missing value is 0.
TEST(NodeOverrides, TypedefTable) {
  ConfigRun c;
  ASSERT_EQ(c.read(kDial +
                   "typedef\n"
                   "  v32b 3\n"
                   "  LONGFLAGNAME 300\n"
                   "  HST\n"
                   "end\n"
                   "typedef\n"
                   "end\n"),  // an empty table leaves the one before
            -1);
  const auto& types = c.config.global.typeTable;
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].name, "V32B");
  EXPECT_EQ(types[0].value, 3);
  EXPECT_EQ(types[1].name, "LONGFLAGN");
  EXPECT_EQ(types[1].value, 44);  // 300 in 8 bits
  EXPECT_EQ(types[2].value, 0);

  // A table left open runs to the end of the file, taking the dial lines along.
  ConfigRun d;
  // The second table has entries and replaces the first, so A is gone. Because kDial's opening
  // lines were consumed as type names, no dial table exists and the read fails, yet the type table
  // can still be inspected.
  EXPECT_EQ(d.read("typedef\nA 1\nend\ntypedef\nB 2\n" + kDial), kConfigError);
  ASSERT_EQ(d.config.global.typeTable.size(), 3u);
  EXPECT_EQ(d.config.global.typeTable[0].name, "B");
  EXPECT_EQ(d.config.global.typeTable[1].name, "DIAL");
  EXPECT_EQ(d.config.global.typeTable[2].name, "-");
  EXPECT_EQ(d.console(), "Dial table MUST be defined !\n");
}

}  // namespace
}  // namespace korvane
