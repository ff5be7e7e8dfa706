// korvane-lookup run as a script runs it, on databases the real korvane
// compiled: answers and exit statuses, JSON lines, file names in either
// letter case, and a database replaced under it while it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <thread>

#include "config/config_test_helpers.h"
#include "e2e/e2e_setup.h"
#include "index/driver_test_util.h"
#include "run/lookup.h"
#include "support/binary_runner.h"
#include "support/test_support.h"

namespace korvane::test {
namespace {

// The paths are relative, so both programs must run with the scratch directory as their working
// directory. The Version7 line gives the names the tests look for later: db/NODEX.DAT,
// db/NODEX.NDX and db/SYSOP.NDX.
const char* const kConfig =
    "statuslog korvane.log\n"
    "dial\n"
    "  -  /\n"
    "end\n"
    "Version7 db NODEX SYSOP\n"
    "  FidoUserLst db/USERS.LST\n"
    "  SysOpLst\n"
    "  NodeList NODELIST.005 2\n";

// Six entries, hence the six records and six keys that --check counts, and five of them in net
// 240: nodes 0, 100, 101, 102 and 103. The escape \x81 ends at the "l" because that is no hex
// digit; a following digit or a letter from a to f would be swallowed into it.
const char* const kList =
    "Zone,2,Zone_Two,Europe,Zone_Coord,49-30-111,9600,CM,XA\r\n"
    "Host,240,Net_240,Berlin,Host_Sysop,49-30-222,33600,CM\r\n"
    "Hub,100,Hub_100,Berlin,Hub_Sysop,49-30-333,2400,XA\r\n"
    ",101,Node_101,Potsdam,John_Q_Public,49-30-444,14400,V34\r\n"
    "Pvt,102,Private,Berlin,Jane_Doe,-Unpublished-,300\r\n"
    ",103,Umlaut_BBS,Wien,Hans_M\x81ller,43-1-555,9600,CM\r\n";

BinaryRun lookup(const std::string& dir, const std::vector<std::string>& args) {
  return runKorvaneBinary(dir, args, {.binary = KORVANE_LOOKUP_BINARY});
}

// A database compiled by korvane in dir/db from the list body.
void compileDatabase(const ScratchDir& dir, const std::string& body) {
  // The configuration, the list and the db directory must be in place before the compiler starts.
  dir.write("KORVANE.CFG", kConfig);
  dir.write("NODELIST.005", withCrcHeader(body));
  std::filesystem::create_directories(dir.file("db"));
  BinaryRun run = runKorvaneBinary(dir.path(), {"-f"});
  // A fatal assertion leaves just this helper, which must return void for that reason. The calling
  // test goes on and its lookups then fail as well.
  ASSERT_EQ(run.status, 0) << run.out;
}

TEST(Lookup, AnswersWithExitStatusesScriptsCanTest) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  BinaryRun found = lookup(dir.path(), {"-d", "db", "2:240/101", "2:240/102"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("2:240/101\n  System      NODE 101\n  Sysop       JOHN Q PUBLIC\n"
                           "  Location    POTSDAM\n"),
            std::string::npos)
      << found.out;
  EXPECT_NE(found.out.find("  Baud        14400\n  Flags       \n  Modem type  0\n"), std::string::npos);
  EXPECT_NE(found.out.find("  Hub         100\n  Redirected  no\n\n2:240/102\n"), std::string::npos);
  EXPECT_NE(found.out.find("  Redirected  yes\n"), std::string::npos);
  EXPECT_EQ(found.err, "");

  BinaryRun some = lookup(dir.file("db"), {"-d", ".", "2:240/999", "2:240/0"});
  EXPECT_EQ(some.status, 1);
  EXPECT_EQ(some.out.rfind("address 2:240/999 not found\n2:240/0\n  System      NET 240\n", 0), 0u)
      << some.out;

  BinaryRun net = lookup(dir.path(), {"-ddb", "--net", "2:240"});
  EXPECT_EQ(net.status, 0);
  EXPECT_LT(net.out.find("\n2:240/100\n"), net.out.find("\n2:240/103\n"));
  EXPECT_EQ(lookup(dir.path(), {"--dir=db", "--net=2:240"}).out, net.out);
  BinaryRun sysop = lookup(dir.path(), {"-d", "db", "--sysop", "PUBLIC, JOHN Q"});
  EXPECT_EQ(sysop.status, 0);
  EXPECT_NE(sysop.out.find("  Listed as   Public, John Q\n"), std::string::npos) << sysop.out;
  EXPECT_EQ(lookup(dir.path(), {"-d", "db", "--sysop", "Nobody"}).status, 1);

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"-d", "db", "2:240"}, "\"2:240\" is no address (zone:net/node[.point])\n"},
      {{"-d", "db", "2:240/70000"}, "\"2:240/70000\" is no address"},
      {{"-d", "db"}, "nothing to look up\n"},
      {{"-d", "db", "--frobnicate"}, "unknown option --frobnicate\n"},
      {{"-d", "db", "--net"}, "--net needs a value\n"},
      {{"-d", "db", "--net=2"}, "\"2\" is no net (ZONE:NET)\n"},
      {{"-d", "db", "--check", "2:240/1"}, "--check takes no addresses"},
      {{"-d", "nowhere", "2:240/1"}, "Cannot read \"nowhere/NODEX.NDX\": No such file or directory\n"},
      {{"-d", "db", "-s", "NOPE", "--sysop", "Doe, Jane"},
       "Cannot read \"db/NOPE.NDX\": No such file or directory\n"},
  };
  for (const Bad& b : bad) {
    BinaryRun run = lookup(dir.path(), b.args);
    EXPECT_EQ(run.status, 2) << b.message;
    EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
  }
  BinaryRun help = lookup(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: korvane-lookup", 0), 0u);
}

TEST(Lookup, CheckTellsAWholeDatabaseFromADamagedOne) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  BinaryRun whole = lookup(dir.path(), {"-d", "db", "--check"});
  EXPECT_EQ(whole.status, 0) << whole.out;
  // The size comes from the file itself, so the test does not depend on record lengths. The text
  // is compared whole, so a further line would fail it.
  EXPECT_EQ(whole.out,
            "db/NODEX.DAT: 6 records, " + std::to_string(dir.read("db/NODEX.DAT").size()) +
                " bytes\n"
                "db/NODEX.NDX: 6 keys in 2 blocks, 1 levels\n"
                "db/SYSOP.NDX: 6 keys in 2 blocks, 1 levels\n"
                "no faults\n");

  // The zone of the third record changed: the index key of that address
  // now names a record of another address.
  std::string data = dir.read("db/NODEX.DAT");
  // A record is 22 bytes plus the two lengths held in its bytes 15 and 20; lengths of 8 and 30
  // would put the next record 60 bytes on. Starting from offset 0, this gives the start of the
  // second record, and the next statement steps over that one to the third. The casts keep a
  // length above 127 from turning negative where char is signed.
  const std::size_t third = 22 + static_cast<uint8_t>(data[15]) + static_cast<uint8_t>(data[20]);
  const std::size_t offset = third + 22 + static_cast<uint8_t>(data[third + 15]) +
                             static_cast<uint8_t>(data[third + 20]);
  // The third record is the hub, 2:240/100, which now reads as 7:240/100. The file keeps its size,
  // so the offsets of the other records still hold.
  data[offset] = 7;
  dir.write("db/NODEX.DAT", data);
  BinaryRun damaged = lookup(dir.path(), {"-d", "db", "--check"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("db/NODEX.NDX: key 2:240/100: the record at offset " +
                             std::to_string(offset) + " is for 7:240/100\n"),
            std::string::npos)
      << damaged.out;
  // The newline in front makes sure that the count is exactly 1 and not the end of a larger number
  // such as 11.
  EXPECT_NE(damaged.out.find("\n1 fault\n"), std::string::npos);

  // A question that meets the damage names both files; other questions
  // are still answered.
  BinaryRun asked = lookup(dir.path(), {"-d", "db", "2:240/100"});
  // Damage gives 2 and not 1: a script must not take a mismatched database for an absent address.
  EXPECT_EQ(asked.status, 2);
  EXPECT_NE(asked.err.find("\"db/NODEX.NDX\" and \"db/NODEX.DAT\" do not match: the key 2:240/100 "
                           "names the record at offset"),
            std::string::npos)
      << asked.err;
  EXPECT_EQ(lookup(dir.path(), {"-d", "db", "2:240/101"}).status, 0);

  // Five bytes, the number the message below repeats.
  dir.write("db/NODEX.NDX", "short");
  BinaryRun unreadable = lookup(dir.path(), {"-d", "db", "2:240/101"});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_NE(unreadable.err.find("Cannot read \"db/NODEX.NDX\": 5 bytes are fewer than a control block "
                                "and one node\n"),
            std::string::npos)
      << unreadable.err;
}

// Without -d the database is where $KORVANE_DB says, else where the first
// Version7 line of the configuration puts it, as korvane reads that line:
// keywords in any letter case, "\" or "/", relative names from the current
// directory, the sysop index of the line. The messages say where the
// program looked and why.
TEST(Lookup, FindsTheDatabaseWhereTheConfigurationPutsIt) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  ScratchDir elsewhere;
  const std::vector<std::string> questions = {"2:240/101", "--sysop", "Doe, Jane"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), questions.begin(), questions.end());
    return args;
  };
  const BinaryRun expected = lookup(dir.path(), with({"-d", "db"}));
  ASSERT_EQ(expected.status, 0) << expected.err;

  BinaryRun here = lookup(dir.path(), with({"-c", "KORVANE.CFG"}));
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.out, expected.out);
  EXPECT_EQ(here.err, "");
  // "Version7 db" is the db below the current directory, wherever the
  // configuration is.
  BinaryRun there = lookup(elsewhere.path(), with({"-c" + dir.file("KORVANE.CFG")}));
  EXPECT_EQ(there.status, 2);
  EXPECT_EQ(there.err, "korvane-lookup: Cannot read \"" + elsewhere.file("db/NODEX.NDX") +
                           "\": No such file or directory\n"
                           "korvane-lookup: the database is the one the Version7 line 5 of \"" +
                           dir.file("KORVANE.CFG") + "\" names (no -d, no KORVANE_DB)\n");

  std::string backslashed = dir.file("db");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  elsewhere.write("LOOKUP.CFG", "dial\n  Version7 wrong WRONG\n  -  /\nend\n"
                                "VERSION7 " + backslashed + "\\ nodex \"" + dir.file("db") +
                                "/SysOp\"  ; the compiled one\n"
                                "Version7 second SECOND\n");
  BinaryRun absolute = lookup(elsewhere.path(), with({"--config=LOOKUP.CFG"}));
  EXPECT_EQ(absolute.status, 0) << absolute.err;
  EXPECT_EQ(absolute.out, expected.out);
  BinaryRun checked = lookup(elsewhere.path(), {"-c", "LOOKUP.CFG", "--check"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(checked.out.find(dir.file("db/SysOp.NDX") + ": 6 keys"), std::string::npos) << checked.out;

  // $KORVANE_DB comes before the configuration, -d before both.
  BinaryRun variable = runKorvaneBinary(elsewhere.path(), with({"-c", "missing.cfg"}),
                                        {.binary = KORVANE_LOOKUP_BINARY,
                                         .env = {"KORVANE_DB=" + dir.file("db")}});
  EXPECT_EQ(variable.status, 0) << variable.err;
  EXPECT_EQ(variable.out, expected.out);
  BinaryRun nowhere = runKorvaneBinary(elsewhere.path(), {"2:240/101"},
                                       {.binary = KORVANE_LOOKUP_BINARY, .env = {"KORVANE_DB=/nowhere"}});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_EQ(nowhere.err, "korvane-lookup: Cannot read \"/nowhere/NODEX.NDX\": No such file or directory\n"
                         "korvane-lookup: the database directory is the one KORVANE_DB names (no -d)\n");
  BinaryRun given = runKorvaneBinary(elsewhere.path(), {"-d", "nowhere", "2:240/101"},
                                     {.binary = KORVANE_LOOKUP_BINARY,
                                      .env = {"KORVANE_DB=" + dir.file("db")}});
  EXPECT_EQ(given.err, "korvane-lookup: Cannot read \"nowhere/NODEX.NDX\": No such file or directory\n");

  // A Version7 line without a sysop index: there is none to ask or check,
  // whatever else lies in the directory.
  dir.write("NOSYSOP.CFG", "Version7 db NODEX\n");
  BinaryRun noIndex = lookup(dir.path(), {"-c", "NOSYSOP.CFG", "--sysop", "Doe, Jane"});
  EXPECT_EQ(noIndex.status, 2);
  EXPECT_EQ(noIndex.err, "korvane-lookup: the Version7 line 1 of \"NOSYSOP.CFG\" names no sysop index\n");
  BinaryRun checkedAlone = lookup(dir.path(), {"-c", "NOSYSOP.CFG", "--check"});
  EXPECT_EQ(checkedAlone.status, 0);
  EXPECT_NE(checkedAlone.out.find("\nno sysop index\nno faults\n"), std::string::npos) << checkedAlone.out;
  EXPECT_EQ(lookup(dir.path(), {"-c", "NOSYSOP.CFG", "-s", "SYSOP", "--sysop", "Doe, Jane"}).status, 0);

  // A configuration that -c names must name the database.
  dir.write("GLOBAL.CFG", "dial\n- /\nend\n");
  dir.write("SHORT.CFG", "Version7 db\n");
  struct Bad {
    const char* config;
    std::string message;
  } bad[] = {
      {"missing.cfg", "Cannot open configuration file \"missing.cfg\" (No such file or directory)\n"},
      {"GLOBAL.CFG", "\"GLOBAL.CFG\" has no Version7 line\n"},
      {"SHORT.CFG", "SHORT.CFG:1: Error in line 1: \"Version7 db\"\n"
                    "korvane-lookup: the Version7 line 1 of \"SHORT.CFG\" names no database\n"},
  };
  for (const Bad& b : bad) {
    BinaryRun run = lookup(dir.path(), {"-c", b.config, "2:240/101"});
    EXPECT_EQ(run.status, 2) << b.config;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "korvane-lookup: " + b.message);
  }
}

// In the program itself, with the configuration read by default and
// $KORVANE_DB given: the default configuration found, or else, as before
// there was one, the current directory, and where a database cannot be
// read the message names that directory and why it was taken.
TEST(Lookup, WithoutAConfigurationLooksInTheCurrentDirectory) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  std::string expected, none;
  ASSERT_EQ(runLookup({"-d", dir.file("db"), "2:240/101"}, expected, none), 0) << none;
  auto ask = [](const LookupEnvironment& environment, std::string& err) {
    std::string out;
    err.clear();
    runLookup({"2:240/101"}, environment, out, err);
    return out;
  };
  std::string err;
  const LookupEnvironment missing{"", dir.file("missing.cfg")};
  {
    test::InDirectory in(dir.file("db"));
    EXPECT_EQ(ask(missing, err), expected);
    EXPECT_EQ(err, "");
  }
  test::InDirectory in(dir.path());
  EXPECT_EQ(ask(missing, err), "");
  EXPECT_EQ(err, "korvane-lookup: Cannot read \"NODEX.NDX\": No such file or directory\n"
                 "korvane-lookup: looked in the current directory \"" + dir.path() +
                 "\": no -d, no KORVANE_DB, and \"" + dir.file("missing.cfg") +
                 "\" cannot be read (No such file or directory)\n");
  dir.write("GLOBAL.CFG", "dial\n- /\nend\n");
  EXPECT_EQ(ask({"", dir.file("GLOBAL.CFG")}, err), "");
  EXPECT_NE(err.find(": no -d, no KORVANE_DB, and \"" + dir.file("GLOBAL.CFG") +
                     "\" has no Version7 line\n"),
            std::string::npos)
      << err;

  EXPECT_EQ(ask({"", dir.file("KORVANE.CFG")}, err), expected);
  EXPECT_EQ(err, "");
  EXPECT_EQ(ask({dir.file("db"), dir.file("missing.cfg")}, err), expected);
  EXPECT_EQ(err, "");
}

TEST(Lookup, TheDefaultConfigurationIsTheOneOfTheInstallation) {
  const struct {
    const char* program;
    const char* configuration;
  } cases[] = {
      {"/usr/bin/korvane-lookup", "/etc/korvane/korvane.cfg"},
      {"/bin/korvane-lookup", "/etc/korvane/korvane.cfg"},
      {"/usr/local/bin/korvane-lookup", "/usr/local/etc/korvane/korvane.cfg"},
      {"/opt/kv/bin/korvane-lookup", "/opt/kv/etc/korvane/korvane.cfg"},
      {"/home/op/src/korvane/build/korvane-lookup", "/etc/korvane/korvane.cfg"},
      {"", "/etc/korvane/korvane.cfg"},
  };
  for (const auto& c : cases) EXPECT_EQ(installedConfiguration(c.program), c.configuration) << c.program;
  // The build tree's program reads the system's configuration and says so.
  ScratchDir dir;
  BinaryRun help = lookup(dir.path(), {"--help"});
  EXPECT_NE(help.out.find("(default: /etc/korvane/korvane.cfg)\n"), std::string::npos) << help.out;
}

// A sysop named as the nodelist writes the name, "First Last" or
// First_Last, is found under the index's "Last, First"; the name as given
// is asked first, so that what was found before is found as before.
TEST(Lookup, FindsASysopByTheNameAsTheNodelistWritesIt) {
  ScratchDir dir;
  compileDatabase(dir, std::string(kList) +
                           ",104,Solo,Here,Nobody,49-30-666,9600\r\n"
                           ",105,Dutch,Utrecht,Jan_van_der_Berg,31-30-777,9600\r\n"
                           ",106,Real,Here,Bjorn_Felten,46-8-888,9600\r\n"
                           ",107,Spaced,Here,Bjorn Felten,46-8-999,9600\r\n");
  const struct {
    std::vector<std::string> args;
    const char* listedAs;  // nullptr: not found
    const char* address;
  } cases[] = {
      {{"John Q Public"}, "Public, John Q", "2:240/101"},
      {{"  jane   DOE "}, "Doe, Jane", "2:240/102"},
      {{"Jane_Doe"}, "Doe, Jane", "2:240/102"},
      {{"Hans M\xc3\xbcller"}, "M\xc3\xbcller, Hans", "2:240/103"},
      {{"Doe, Jane"}, "Doe, Jane", "2:240/102"},
      {{"Nobody"}, "Nobody", "2:240/104"},
      {{"Jan van der Berg"}, "Berg, Jan van der", "2:240/105"},
      {{"Bjorn_Felten"}, "Felten, Bjorn", "2:240/106"},
      // A list that writes a blank keeps it in the index, and the name as
      // given is found first.
      {{"Bjorn Felten"}, "Bjorn Felten", "2:240/107"},
      {{"Jane Doe", "--prefix"}, "Doe, Jane", "2:240/102"},
      // One word is a name as it stands; of several, the last is the
      // surname.
      {{"Jane"}, nullptr, nullptr},
      {{"Doe Jane"}, nullptr, nullptr},
      {{"Jane Do", "--prefix"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-d", "db", "--sysop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    BinaryRun run = lookup(dir.path(), args);
    if (!c.listedAs) {
      EXPECT_EQ(run.status, 1) << c.args[0];
      EXPECT_EQ(run.out, "sysop \"" + c.args[0] + "\" not found\n");
      continue;
    }
    EXPECT_EQ(run.status, 0) << c.args[0] << run.err;
    EXPECT_EQ(run.out.rfind(std::string(c.address) + "\n", 0), 0u) << c.args[0] << run.out;
    EXPECT_NE(run.out.find("  Listed as   " + std::string(c.listedAs) + "\n"), std::string::npos)
        << c.args[0] << run.out;
    EXPECT_EQ(run.out.find("Listed as", run.out.find("Listed as") + 1), std::string::npos) << run.out;
  }
}

TEST(Lookup, VersionIsPrintedAsKorvanePrintsIt) {
  ScratchDir dir;
  BinaryRun version = lookup(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korvane-lookup of Korvane 1.31 DOS 32 (large-memory build)\n");
  EXPECT_EQ(version.out, "korvane-lookup of " + runKorvaneBinary(dir.path(), {"--version"}).out);
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(dir.list().empty());
}

// A strict reader of one JSON value, enough to tell valid lines.
class Json {
 public:
  // Keeps a reference, so the text must outlive the object. A temporary is good enough when
  // valid() is called in the same expression, as the tests do.
  explicit Json(const std::string& text) : s_(text) {}
  // The value must reach to the end of the text: two objects on one line, or anything else after
  // the first value, make it invalid.
  bool valid() {
    skip();
    if (!value()) return false;
    skip();
    return i_ == s_.size();
  }

 private:
  // Line breaks are not skipped, since a value has to fit on one line.
  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Near the end of the text compare() takes the shorter rest, which then differs from the word,
  // so "tru" fails without reading past the end.
  bool literal(const char* word) {
    const std::string w = word;
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  // The first character chooses the parser. Each parser starts on that character and, on success,
  // leaves i_ just behind what it took; after a failure i_ has no meaning, as the whole parse is
  // given up.
  bool value() {
    skip();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }
  bool object() {
    ++i_;
    skip();
    // The comma operator steps over the closing brace and then returns true.
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      skip();
      if (!string()) return false;
      skip();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      if (!value()) return false;
      skip();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') return ++i_, true;
      // After a comma the loop demands another key, so {"a":1,} is refused.
      if (s_[i_++] != ',') return false;
    }
  }
  // Works like object() without keys. In [1,] the bracket after the comma reaches number(), which
  // finds no digit and fails.
  bool array() {
    ++i_;
    skip();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      if (!value()) return false;
      skip();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  bool string() {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          // i_ stands on the "u" and the four digits are at i_ + 1 to i_ + 4, so the last of these
          // must still lie inside the text. Adding 5 then moves past the "u" and its digits.
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k) {
            if (!isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          }
          i_ += 5;
          continue;
        }
        if (std::string("\"\\/bfnrt").find(e) == std::string::npos) return false;
        ++i_;
        continue;
      }
      if (c >= 0x80) {
        // One whole UTF-8 sequence.
        const int length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The lead byte gives the length: 0xC3, which begins "ü", gives 2. A continuation byte in
        // this place gives 0, so a name passed on in the list's own encoding, with a bare 0x81, is
        // caught here.
        if (length == 0 || i_ + length > s_.size()) return false;
        for (int k = 1; k < length; ++k) {
          if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) return false;
        }
        i_ += length;
        continue;
      }
      ++i_;
    }
    return false;
  }
  // Takes whole numbers with an optional minus. The last character taken must be a digit, which
  // refuses a lone "-" and an empty match. In 1.5 it stops at the point, and the caller then fails
  // on that.
  bool number() {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    return i_ > start && isdigit(static_cast<unsigned char>(s_[i_ - 1]));
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

// A newline at the end adds no empty line: "a\nb\n" gives two. A last line without a newline is
// kept, because substr cuts the oversized count down to the rest of the text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(Lookup, JsonGivesOneValidObjectPerLineInUtf8) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  BinaryRun run = lookup(dir.path(), {"-d", "db", "--json", "2:240/103", "2:240/999", "--net",
                                      "2:240", "--sysop", "Müller, Hans", "--sysop", "m", "--prefix"});
  // The one absent address makes the status 1 although the other questions are answered.
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> objects = lines(run.out);
  // 2:240/103, the absent address, the five entries of the net, the one
  // Müller; no sysop begins with "M" but Müller ("Public, John Q" does not).
  ASSERT_EQ(objects.size(), 9u) << run.out;
  for (const std::string& line : objects) EXPECT_TRUE(Json(line).valid()) << line;
  // The tail after the last colon is copied from the output, so the value of the offset is left
  // open while the fields before it are compared exactly. The record shows a blank for the byte
  // 0x81; the sysop key, checked further down, keeps the "ü".
  EXPECT_EQ(objects[0],
            "{\"found\":true,\"address\":\"2:240/103\",\"zone\":2,\"net\":240,\"node\":103,"
            "\"point\":0,\"system\":\"UMLAUT BBS\",\"sysop\":\"HANS M LLER\",\"location\":\"WIEN\","
            "\"phone\":\"43-1-555\",\"baud\":9600,\"flags\":[\"CM\"],\"flagsWord\":16,"
            "\"modemType\":0,\"cost\":65535,\"fee\":65535,\"hub\":100,\"redirected\":false,"
            "\"offset\":" +
                objects[0].substr(objects[0].rfind(':') + 1));
  EXPECT_EQ(objects[1], "{\"found\":false,\"address\":\"2:240/999\"}");
  EXPECT_NE(objects[2].find("\"address\":\"2:240/0\""), std::string::npos);
  EXPECT_NE(objects[2].find("\"flags\":[\"host\",\"CM\"]"), std::string::npos);
  // Answers come in the order of the questions: 0 and 1 are the addresses, 2 to 6 the net, 7 the
  // full name and 8 the prefix.
  EXPECT_NE(objects[7].find("\"sysopKey\":\"Müller, Hans\""), std::string::npos) << objects[7];
  EXPECT_NE(objects[8].find("\"sysopKey\":\"Müller, Hans\""), std::string::npos) << objects[8];
}

// A sysop field may hold any byte of the line: quotes, backslashes and
// control characters are escaped, in the plain output shown as "?".
TEST(Lookup, JsonEscapesWhatTheStoredNamesHold) {
  ScratchDir dir;
  // The last word of the field, Man\Back"Q, becomes the front of the key, which is why the prefix
  // "man" finds it.
  compileDatabase(dir, "Zone,2,Zone_Two,Europe,Zed,49-30-111,9600,CM\r\n"
                       "Host,240,Net_240,Berlin,Host,49-30-222,33600,CM\r\n"
                       ",104,Odd,Here,Con\x01trol_Man\\Back\"Q,49-30-9,9600\r\n");
  BinaryRun json = lookup(dir.path(), {"-d", "db", "--json", "--sysop", "man", "--prefix"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Json(lines(json.out)[0]).valid()) << json.out;
  EXPECT_NE(json.out.find("\"sysopKey\":\"Man\\\\Back\\\"Q, Con\\u0001trol\""), std::string::npos)
      << json.out;
  BinaryRun plain = lookup(dir.path(), {"-d", "db", "--sysop", "Man\\Back\"Q, Con\x01trol"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("  Listed as   Man\\Back\"Q, Con?trol\n"), std::string::npos) << plain.out;
}

TEST(Lookup, FindsTheFilesInEitherLetterCase) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  for (const char* name : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::filesystem::rename(dir.file(std::string("db/") + name), dir.file("db/" + lower));
  }
  ASSERT_TRUE(dir.exists("db/nodex.dat"));
  // An address and a sysop together need both indexes and the data file.
  EXPECT_EQ(lookup(dir.path(), {"-d", "db", "2:240/101", "--sysop", "Doe, Jane"}).status, 0);
  // Names given in mixed case match neither the upper-case form nor the files on disk, and must
  // still be found.
  EXPECT_EQ(lookup(dir.path(), {"-d", "db", "-b", "Nodex", "-s", "SysOp", "--check"}).status, 0);
}

// The compiler moves a new database into place file by file; a lookup in
// between may meet the new index over the old data file. The two
// generations here differ in every record's length, so such a mix never
// matches by chance.
TEST(Lookup, ADatabaseReplacedWhileItReadsNeverCrashesIt) {
  ScratchDir older, newer, live;
  std::string oldList, newList;
  for (int n = 1; n <= 400; ++n) {
    oldList += "," + std::to_string(n) + ",Old_" + std::to_string(n) + ",Here,Op,49-1-" + std::to_string(n) + ",9600\r\n";
    newList += "," + std::to_string(n) + ",Newer_System_" + std::to_string(n) + ",There,Op,49-1-" +
               std::to_string(n) + ",9600\r\n";
  }
  const std::string header = "Zone,2,Zone,Here,Zed,49-1-1,9600\r\nHost,240,Net,Here,Host,49-2-2,9600\r\n";
  compileDatabase(older, header + oldList);
  compileDatabase(newer, header + newList);
  // The live directory gets neither a configuration nor a sysop index: address questions do
  // without them. It starts with a complete older generation, so the first lookup has something to
  // read.
  std::filesystem::create_directories(live.file("db"));
  for (const char* name : {"NODEX.DAT", "NODEX.NDX"}) {
    live.write(std::string("db/") + name, older.read(std::string("db/") + name));
  }

  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    // Both generations are read into memory once, so that the loop does nothing but write and
    // rename.
    const std::string files[2][2] = {{older.read("db/NODEX.DAT"), older.read("db/NODEX.NDX")},
                                     {newer.read("db/NODEX.DAT"), newer.read("db/NODEX.NDX")}};
    for (int i = 0; !stop; ++i) {
      const int g = i % 2;
      // Written under other names first: a rename within one directory swaps a file as a whole, so
      // a lookup does not open a half-written one.
      writeFile(live.file("db/NODEX.DA$"), files[g][0]);
      writeFile(live.file("db/NODEX.ND$"), files[g][1]);
      // Each rename is atomic but the pair is not. Between the two, the index of one generation
      // stands beside the data of the other, which is the mix this test is after.
      std::filesystem::rename(live.file("db/NODEX.DA$"), live.file("db/NODEX.DAT"));
      std::filesystem::rename(live.file("db/NODEX.ND$"), live.file("db/NODEX.NDX"));
      // The pause leaves a matching pair in place for a while, so that lookups can succeed between
      // replacements.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    // Evaluated as (i * 7) % 400, this runs from 1 to 204. These nodes exist in both generations,
    // so status 1, not found, would be a wrong answer.
    const int node = 1 + i * 7 % 400;
    BinaryRun run = lookup(live.path(), {"-d", "db", "2:240/" + std::to_string(node)});
    ASSERT_TRUE(run.status == 0 || run.status == 2) << run.status << run.err;
    if (run.status == 2) {
      EXPECT_EQ(run.err.rfind("korvane-lookup: ", 0), 0u) << run.err;
      continue;
    }
    ++answered;
    // The newline after the number keeps node 1 from matching the line of node 10.
    const bool old = run.out.find("  System      OLD " + std::to_string(node) + "\n") != std::string::npos;
    const bool fresh =
        run.out.find("  System      NEWER SYSTEM " + std::to_string(node) + "\n") != std::string::npos;
    EXPECT_TRUE(old || fresh) << run.out;
  }
  // Must come before the join, since the thread loops until it sees the flag.
  stop = true;
  replacer.join();
  // Giving up each time would satisfy the checks in the loop, so more than half of the 30 lookups
  // must be answered.
  EXPECT_GT(answered, 15);
}

// Between erasing the old address index and renaming the new one into
// place korvane leaves a data file without its index: a lookup then waits
// for the index rather than failing at once, and fails only when none
// comes.
TEST(Lookup, ADataFileWithoutItsIndexIsWaitedFor) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  std::filesystem::rename(dir.file("db/NODEX.NDX"), dir.file("db/NODEX.ND$"));
  std::thread mover([&] {
    // Long enough for the lookup to start without the index, yet well within the time it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::rename(dir.file("db/NODEX.ND$"), dir.file("db/NODEX.NDX"));
  });
  BinaryRun waited = lookup(dir.path(), {"-d", "db", "2:240/101"});
  mover.join();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_NE(waited.out.find("NODE 101"), std::string::npos) << waited.out;

  // The same state with nobody to bring the index back: the wait runs out and the error names the
  // missing file.
  std::filesystem::rename(dir.file("db/NODEX.NDX"), dir.file("db/NODEX.ND$"));
  BinaryRun missing = lookup(dir.path(), {"-d", "db", "2:240/101"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "korvane-lookup: Cannot read \"db/NODEX.NDX\": No such file or directory\n");
}

// Without killafter korvane writes the data file over the old one and
// makes the indexes afresh under their own names. Lookups meanwhile must
// never keep a compilation from finishing, nor crash on what they meet:
// they answer, or say which file they cannot read (one being written, or
// an index not yet made again).
TEST(Lookup, LookupsDuringCompilationsInPlaceNeverBreakThem) {
  ScratchDir dir;
  // The first compilation uses list 0 and the loop starts with list 1, so the content changes from
  // one run to the next.
  const std::string lists[2] = {syntheticNodelist(6000, 1), syntheticNodelist(6000, 2)};
  dir.write("KORVANE.CFG", kConfig);
  dir.write("NODELIST.005", lists[0]);
  std::filesystem::create_directories(dir.file("db"));
  ASSERT_EQ(runKorvaneBinary(dir.path(), {"-f"}).status, 0);

  std::atomic<bool> stop{false};
  // The thread counts failures and the main thread judges them after the join.
  std::atomic<int> compilations{0}, failedCompilations{0};
  std::thread compiler([&] {
    for (int i = 1; !stop && i <= 12; ++i) {
      writeFile(dir.file("NODELIST.005"), lists[i % 2]);
      BinaryRun run = runKorvaneBinary(dir.path(), {"-f"});
      if (run.status != 0) ++failedCompilations;
      ++compilations;
    }
  });
  int runs = 0;
  // A lookup that meets a data file without its index waits a second for
  // it: lookups go on after the compilations until ten have run.
  while ((compilations < 12 || runs < 10) && runs < 400) {
    // Status 2 is accepted here, but only with a message about a file in db that cannot be read.
    // The limit of 400 runs ends the loop even if the compilations do not reach 12.
    BinaryRun run = lookup(dir.path(), {"-d", "db", "1:1/0", "1:1010/101", "--sysop", "Host_Sysop"});
    ASSERT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.status << run.err;
    if (run.status == 2) {
      EXPECT_EQ(run.err.rfind("korvane-lookup: Cannot read \"db/", 0), 0u) << run.err;
    }
    ++runs;
  }
  stop = true;
  compiler.join();
  EXPECT_EQ(failedCompilations, 0);
  EXPECT_GE(runs, 10);
  // Once the last compilation is over, the files must agree with one another again.
  EXPECT_EQ(lookup(dir.path(), {"-d", "db", "--check"}).status, 0);
}

void putU32At(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
uint16_t u16At(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t u32At(const std::string& s, std::size_t at) {
  return u16At(s, at) | static_cast<uint32_t>(u16At(s, at + 2)) << 16;
}

// The files of dir/db copied to dir/sub.
void copyDatabase(const ScratchDir& dir, const std::string& sub) {
  std::filesystem::create_directories(dir.file(sub));
  for (const char* name : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}) {
    dir.write(sub + "/" + name, dir.read(std::string("db/") + name));
  }
}

// What anyone who can write a database file can make of it: a few real
// blocks in a file of any size. The program stays small and ends with a
// message.
TEST(Lookup, StaysSmallOnFilesOfAnySize) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  // The program, its libraries and what it allocates within 16 MiB of
  // address space (the sanitizer maps far more of its own).
  BinaryOptions options{.binary = KORVANE_LOOKUP_BINARY};
  if (!kAddressSanitizer) options.addressSpaceLimit = uint64_t{16} << 20;
  const uint64_t apparent = uint64_t{1} << 30;

  // A second leaf, a copy of the only one, that links back to it.
  copyDatabase(dir, "loop");
  std::string ndx = dir.read("loop/NODEX.NDX");
  ASSERT_EQ(ndx.size(), 1024u);
  std::string second = ndx.substr(512);
  putU32At(ndx, 512 + 8, 2);
  putU32At(second, 4, 1);
  putU32At(second, 8, 1);
  dir.write("loop/NODEX.NDX", ndx + second);
  std::filesystem::resize_file(dir.file("loop/NODEX.NDX"), apparent);
  BinaryRun net = runKorvaneBinary(dir.path(), {"-d", "loop", "--net", "2:240"}, options);
  EXPECT_EQ(net.status, 2) << net.err;
  EXPECT_NE(net.err.find("\"loop/NODEX.NDX\" is damaged: block 2: its keys are out of order\n"),
            std::string::npos)
      << net.err;
  // The five entries of the net once, from the first leaf.
  std::size_t shown = 0;
  for (std::size_t at = 0; (at = net.out.find("\n  System ", at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown, 5u) << net.out;

  // The data file of the database followed by a hole (of 256 MiB: the
  // kernel fills its pages as they are read): every record walked, the
  // hole named.
  copyDatabase(dir, "hole");
  const uint64_t dataSize = dir.read("hole/NODEX.DAT").size();
  const uint64_t dataApparent = uint64_t{256} << 20;
  std::filesystem::resize_file(dir.file("hole/NODEX.DAT"), dataApparent);
  BinaryRun check = runKorvaneBinary(dir.path(), {"-d", "hole", "--check"}, options);
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_NE(check.out.find("hole/NODEX.DAT: its indexes name no record in its last " +
                           std::to_string(dataApparent - dataSize) + " bytes (from offset " +
                           std::to_string(dataSize) + " on)\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\nhole/NODEX.DAT: " + std::to_string((dataApparent - dataSize) / 22 + 6) +
                           " records, " + std::to_string(dataApparent) + " bytes\n"),
            std::string::npos)
      << check.out;
}

// A sysop index whose key names the record of another sysop (an index of
// another generation, or one a writer changed): no answer under that name.
TEST(Lookup, ASysopIsAnsweredOnlyWithRecordsOfItsName) {
  ScratchDir dir;
  compileDatabase(dir, kList);
  std::string sysop = dir.read("db/SYSOP.NDX");
  auto entryOf = [&](const std::string& name) {
    for (std::size_t i = 0; i < u16At(sysop, 512 + 12); ++i) {
      const std::size_t entry = 512 + 16 + 8 * i;
      if (sysop.substr(512 + u16At(sysop, entry), u16At(sysop, entry + 2)) == name) return entry;
    }
    ADD_FAILURE() << name;
    return std::size_t{0};
  };
  const std::size_t jane = entryOf("Doe, Jane"), john = entryOf("Public, John Q");
  const uint32_t johnsRecord = u32At(sysop, john + 4);
  putU32At(sysop, john + 4, u32At(sysop, jane + 4));
  putU32At(sysop, jane + 4, johnsRecord);
  dir.write("db/SYSOP.NDX", sysop);

  BinaryRun asked = lookup(dir.path(), {"-d", "db", "--sysop", "Doe, Jane"});
  EXPECT_EQ(asked.status, 2);
  EXPECT_EQ(asked.out, "");
  EXPECT_EQ(asked.err, "korvane-lookup: \"db/SYSOP.NDX\" and \"db/NODEX.DAT\" do not match: the key "
                       "\"Doe, Jane\" names the record at offset " + std::to_string(johnsRecord) +
                       ", which is for the sysop \"JOHN Q PUBLIC\"\n");
  EXPECT_EQ(lookup(dir.path(), {"-d", "db", "--sysop", "Sysop, Hub"}).status, 0);

  BinaryRun check = lookup(dir.path(), {"-d", "db", "--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("db/SYSOP.NDX: key \"Doe, Jane\": the record at offset " +
                           std::to_string(johnsRecord) + " is for the sysop \"JOHN Q PUBLIC\"\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n2 faults\n"), std::string::npos) << check.out;
}

// In the program itself: a long answer leaves in pieces as it is found, a
// write that fails ends it at once, and an exception ends it with 2 and a
// message.
TEST(Lookup, AnswersLeaveAsTheyAreFoundAndAnyFailureEndsIt) {
  ScratchDir dir;
  std::string body = "Zone,2,Zone,Here,Zed,49-1-1,9600\r\nHost,240,Net,Here,Host,49-2-2,9600\r\n";
  for (int n = 1; n <= 3000; ++n) {
    body += "," + std::to_string(n) + ",Sys_" + std::to_string(n) + ",There,Op_" + std::to_string(n) +
            ",49-1-" + std::to_string(n) + ",9600\r\n";
  }
  compileDatabase(dir, body);
  const std::vector<std::string> args = {"-d", dir.file("db"), "--net", "2:240"};

  struct Pieces : LookupOutput {
    std::vector<std::size_t> sizes;
    std::string all, messages;
    bool write(std::string_view answer) override {
      sizes.push_back(answer.size());
      all += answer;
      return true;
    }
    void message(std::string_view text) override { messages += text; }
  } pieces;
  EXPECT_EQ(runLookup(args, pieces), 0) << pieces.messages;
  std::string out, err;
  EXPECT_EQ(runLookup(args, out, err), 0);
  EXPECT_EQ(pieces.all, out);
  ASSERT_GT(out.size(), 500000u);
  EXPECT_GT(pieces.sizes.size(), 5u);
  EXPECT_LT(*std::max_element(pieces.sizes.begin(), pieces.sizes.end()), 70000u);

  struct Refused : Pieces {
    bool write(std::string_view answer) override {
      sizes.push_back(answer.size());
      return false;
    }
  } refused;
  EXPECT_EQ(runLookup(args, refused), 2);
  EXPECT_EQ(refused.sizes.size(), 1u);

  struct Exhausted : Pieces {
    bool write(std::string_view) override { throw std::bad_alloc(); }
  } exhausted;
  EXPECT_EQ(runLookup(args, exhausted), 2);
  EXPECT_EQ(exhausted.messages, "korvane-lookup: out of memory\n");
  EXPECT_EQ(runLookup({"-d", dir.file("db"), "--check"}, exhausted), 2);
}

TEST(Lookup, ManualPageReadsWithoutWarnings) {
  if (!haveProgram("groff")) GTEST_SKIP() << "groff is needed";
  const std::string page = shellWord(std::string(KORVANE_SOURCE_DIR) + "/doc/korvane-lookup.1");
  // -ww turns on the warnings and -z drops the formatted page, so what is captured is the
  // complaints alone, and there must be none.
  EXPECT_EQ(commandOutput("groff -man -ww -z " + page + " 2>&1"), "");
  // The -P options pass on to the output driver the wish for plain text without bold, underlining
  // or overstriking. A heading then stands alone on its line and can be found between two
  // newlines.
  const std::string text = commandOutput("MANWIDTH=80 LC_ALL=C groff -man -Tascii -P-cbou " + page + " 2>&1");
  for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "OUTPUT", "CHECK", "FILES", "EXIT STATUS"}) {
    EXPECT_NE(text.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
  }
}

}  // namespace
}  // namespace korvane::test
