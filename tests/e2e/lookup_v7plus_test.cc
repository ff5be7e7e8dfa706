// korvane-lookup on a Version 7+ database of the real 2014 FidoNet list:
// korvane compiles the list, and the test adds NODEX.DTP and the links the
// way a compilation with V7Plus will (index/v7plus_build.h), until the
// compile side writes them itself. Then the real binary: every entry's
// line and flags as the list has them, the Internet line, --json,
// --check, and damaged DTPs within 16 MiB of address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "common/encoding.h"
#include "index/dtp_format.h"
#include "index/v7_reader.h"
#include "index/v7plus_build.h"
#include "support/binary_runner.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane::test {
namespace {

const char* const kConfig =
    "statuslog korvane.log\n"
    "dial\n"
    "  -  /\n"
    "end\n"
    "Version7 db NODEX SYSOP\n"
    "  FidoUserLst db/USERS.LST\n"
    "  SysOpLst\n"
    "  NodeList NODELIST.122 2\n";

// Offsets inside the DTP record of a node.
constexpr std::size_t kNextSameLevel = 12, kDownlinks = 18, kFirstDownlink = 20, kLineLength = 24, kLine = 26;

std::string hexText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string addressText(const FidoAddress& a) {
  std::string text = std::to_string(static_cast<uint16_t>(a.zone)) + ":" +
                     std::to_string(static_cast<uint16_t>(a.net)) + "/" +
                     std::to_string(static_cast<uint16_t>(a.node));
  if (a.point != 0) text += "." + std::to_string(static_cast<uint16_t>(a.point));
  return text;
}

// A list text as korvane-lookup prints it: control characters as "?",
// then UTF-8 through code page 437.
std::string shownText(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return cp437ToUtf8(text);
}

// The same as a JSON string.
std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : cp437ToUtf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Whether the flags name an internet protocol or an address.
bool hasInternetFlag(const std::string& flags) {
  std::size_t from = 0;
  while (from <= flags.size()) {
    const std::size_t comma = flags.find(',', from);
    std::string name = flags.substr(from, std::min(flags.find(':', from), comma) - from);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "IBN" || name == "IFC" || name == "ITN" || name == "IVM" || name == "INA") return true;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return false;
}

BinaryRun lookup(const std::string& dir, const std::vector<std::string>& args, uint64_t limit = 0) {
  BinaryOptions options{.binary = KORVANE_LOOKUP_BINARY};
  if (!kAddressSanitizer) options.addressSpaceLimit = limit;
  return runKorvaneBinary(dir, args, options);
}

constexpr uint64_t k16MiB = uint64_t{16} << 20;

// The 2014 list compiled once, and made Version 7+.
class LookupV7Plus : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (!missingRealFixtures().empty()) return;
    dir_ = new ScratchDir;
    dir_->copyFixture("fidonet/NODELIST.122", "NODELIST.122");
    dir_->write("KORVANE.CFG", kConfig);
    const BinaryRun run = runKorvaneBinary(dir_->path(), {"-f"});
    ASSERT_EQ(run.status, 0) << run.out;
    entries_ = new std::vector<ListEntry>(compiledEntries(dir_->read("NODELIST.122")));
    ASSERT_EQ(entries_->size(), 2581u);
    // The plain database stays beside it, for what must not change.
    std::filesystem::copy(dir_->file("db"), dir_->file("plain"));
    build_ = new V7PlusBuild(addV7Plus(*entries_, dir_->file("db/NODEX.DAT"), dir_->file("db/NODEX.DTP"),
                                       {dir_->file("db/NODEX.NDX"), dir_->file("db/SYSOP.NDX")}));
  }
  static void TearDownTestSuite() {
    delete build_;
    delete entries_;
    delete dir_;
  }
  void SetUp() override {
    NEEDS_REAL_FIXTURES();
    ASSERT_NE(build_, nullptr) << "the database was not built";
  }

  // The addresses of the list, each once, and for each the entry the
  // address index keeps (the one compiled last).
  static std::map<std::string, std::size_t> lastOfEachAddress() {
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < entries_->size(); ++i) last[addressText((*entries_)[i].address)] = i;
    return last;
  }
  static std::vector<std::string> addressArgs(const std::map<std::string, std::size_t>& last) {
    std::vector<std::string> args = {"-d", "db"};
    for (const auto& [address, i] : last) args.push_back(address);
    return args;
  }
  // The database copied to dir/name, its DTP changed by change.
  static void copyWithDtp(const ScratchDir& dir, const std::string& name,
                          const std::function<void(std::string&)>& change) {
    std::filesystem::create_directories(dir.file(name));
    for (const char* file : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX", "NODEX.DTP"}) {
      dir.write(name + "/" + file, dir_->read(std::string("db/") + file));
    }
    std::string dtp = dir.read(name + "/NODEX.DTP");
    change(dtp);
    dir.write(name + "/NODEX.DTP", dtp);
  }

  static ScratchDir* dir_;
  static std::vector<ListEntry>* entries_;
  static V7PlusBuild* build_;
};

ScratchDir* LookupV7Plus::dir_ = nullptr;
std::vector<ListEntry>* LookupV7Plus::entries_ = nullptr;
V7PlusBuild* LookupV7Plus::build_ = nullptr;

// Every address of the list in one run: the block of each shows the
// entry's line as the list has it (cut for the readers) and its flags
// whole, and an Internet line exactly for the entries with an internet
// flag.
TEST_F(LookupV7Plus, EveryEntryShowsItsLineAndFlags) {
  const std::map<std::string, std::size_t> last = lastOfEachAddress();
  const BinaryRun run = lookup(dir_->path(), addressArgs(last));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::size_t at = 0, blocks = 0, internet = 0;
  for (const auto& [address, i] : last) {
    const std::size_t end = run.out.find("\n\n", at);
    ASSERT_NE(end, std::string::npos) << address;
    const std::string block = run.out.substr(at, end + 1 - at);
    at = end + 2;
    ++blocks;
    const std::string& line = (*entries_)[i].line;
    EXPECT_EQ(block.rfind(address + "\n  Line        " + shownText(expectedDtpLine(line)) + "\n", 0), 0u)
        << line << "\n" << block;
    EXPECT_NE(block.find("\n  Flags       " + shownText(listFlags(line)) + "\n  Flag bits   "), std::string::npos)
        << line << "\n" << block;
    // The texts in the list's own case, where the line holds them whole.
    const NodelistEntry f = (*entries_)[i].fields();
    const std::pair<std::string_view, const char*> texts[] = {
        {f.systemName, "System  "}, {f.sysopName, "Sysop   "}, {f.location, "Location"}};
    for (const auto& [field, name] : texts) {
      if (field.empty() || field.size() > 25) continue;  // 25: the shortest cut
      std::string text(field);
      std::replace(text.begin(), text.end(), '_', ' ');
      EXPECT_NE(block.find("\n  " + std::string(name) + "    " + shownText(text) + "\n"), std::string::npos)
          << line << "\n" << block;
    }
    const bool shown = block.find("\n  Internet    ") != std::string::npos;
    EXPECT_EQ(shown, hasInternetFlag(listFlags(line))) << block;
    internet += shown;
  }
  EXPECT_EQ(blocks, last.size());
  EXPECT_EQ(at, run.out.size());
  EXPECT_GT(internet, 1206u);
}

// Internet lines of entries as the list writes them: a host and port in
// IBN, INA for ITN and IVM, the protocols' ports by default, INA's port
// for binkp, the host in the system name, and no host at all.
TEST_F(LookupV7Plus, InternetLinesOfRealEntries) {
  struct Case {
    const char* lineStart;
    const char* internet;
  };
  const Case cases[] = {
      {",1,Internet_HUB,Chile,", "binkp fidocl.no-ip.org:24555"},
      {",1041,Bier028,Hilversum,", "telnet fido.bier028.nl:60177"},
      {"Pvt,499,murphys.se,", "binkp murphys.se:200, ifcico murphys.se:199, telnet murphys.se:24"},
      {"Region,22,Finland,", "binkp rbb.dy.fi:24554, vmodem rbb.dy.fi:3141"},
      {"Host,6056,Kamyshin_Net,", "binkp 1.fido6056.int.ru:8081"},
      {"Host,420,Prague_Net,", "telnet popper.tone.cz:23"},
      {"Zone,2,Eur_(122),", "binkp port 24554 (no host)"},
  };
  const std::map<std::string, std::size_t> last = lastOfEachAddress();
  for (const Case& c : cases) {
    std::size_t found = entries_->size();
    for (std::size_t i = 0; i < entries_->size(); ++i) {
      if ((*entries_)[i].line.rfind(c.lineStart, 0) == 0) found = i;
    }
    ASSERT_LT(found, entries_->size()) << c.lineStart;
    const std::string address = addressText((*entries_)[found].address);
    ASSERT_EQ(last.at(address), found) << c.lineStart;
    const BinaryRun run = lookup(dir_->path(), {"-d", "db", address});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n  Internet    " + std::string(c.internet) + "\n"), std::string::npos)
        << c.lineStart << "\n" << run.out;
  }
}

// --json: the Version 7 fields as before, then the line and the internet
// object (null without an internet flag).
TEST_F(LookupV7Plus, JsonCarriesTheLineAndTheInternetObject) {
  const std::map<std::string, std::size_t> last = lastOfEachAddress();
  std::vector<std::string> args = addressArgs(last);
  args.insert(args.begin() + 2, "--json");
  const BinaryRun run = lookup(dir_->path(), args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t at = 0, objects = 0, nulls = 0;
  for (const auto& [address, i] : last) {
    const std::size_t end = run.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string object = run.out.substr(at, end - at);
    at = end + 1;
    ++objects;
    const std::string& line = (*entries_)[i].line;
    EXPECT_EQ(object.rfind("{\"found\":true,\"address\":\"" + address + "\",", 0), 0u) << object;
    const std::size_t lineAt = object.find(",\"line\":" + jsonText(expectedDtpLine(line)) + ",\"internet\":");
    ASSERT_NE(lineAt, std::string::npos) << line << "\n" << object;
    const std::size_t offsetAt = object.find(",\"offset\":");
    EXPECT_LT(offsetAt, lineAt) << object;
    const std::string internet = object.substr(object.find(",\"internet\":", lineAt) + 12);
    if (hasInternetFlag(listFlags(line))) {
      EXPECT_EQ(internet.rfind("{\"protocols\":[", 0), 0u) << object;
    } else {
      EXPECT_EQ(internet, "null}") << object;
      ++nulls;
    }
  }
  EXPECT_EQ(objects, last.size());
  EXPECT_GT(nulls, 0u);
  // One entry in full: IBN with host and port, INA beside it.
  std::size_t chile = 0;
  for (std::size_t i = 0; i < entries_->size(); ++i) {
    if ((*entries_)[i].line.rfind(",1,Internet_HUB,Chile,", 0) == 0) chile = i;
  }
  const BinaryRun one = lookup(dir_->path(), {"-d", "db", "--json", addressText((*entries_)[chile].address)});
  EXPECT_NE(one.out.find(",\"internet\":{\"protocols\":[{\"protocol\":\"binkp\",\"flag\":\"IBN\",\"host\":"
                         "\"fidocl.no-ip.org\",\"port\":24555,\"portGiven\":true,\"hostFrom\":\"IBN\"}],"
                         "\"address\":\"fidocl.no-ip.org\"}}\n"),
            std::string::npos)
      << one.out;
}

TEST_F(LookupV7Plus, CheckFindsNoFault) {
  const BinaryRun run = lookup(dir_->path(), {"-d", "db", "--check"}, k16MiB);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\ndb/SYSOP.NDX: "), std::string::npos) << run.out;
  const std::string tail = "db/NODEX.DTP: 2581 lines of 2581 entries\nno faults\n";
  EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), tail.size())), tail) << run.out;
}

// A DTP no data record links to (left from a compilation with V7Plus) is
// not read: every answer stays as it was, and --check says so.
TEST_F(LookupV7Plus, WithoutLinksEveryAnswerStaysAsItWas) {
  ScratchDir dir;
  std::filesystem::copy(dir_->file("plain"), dir.file("plain"));
  const std::vector<std::vector<std::string>> questions = {
      {"-d", "plain", "2:5020/1042", "2:2/0", "1:1/0"},
      {"-d", "plain", "--json", "--net", "2:5020"},
      {"-d", "plain", "--sysop", "Ward Dossche"},
  };
  std::vector<BinaryRun> before;
  for (const auto& q : questions) before.push_back(lookup(dir.path(), q));
  const BinaryRun checkBefore = lookup(dir.path(), {"-d", "plain", "--check"});
  dir.write("plain/NODEX.DTP", dir_->read("db/NODEX.DTP"));
  for (std::size_t k = 0; k < questions.size(); ++k) {
    const BinaryRun after = lookup(dir.path(), questions[k]);
    EXPECT_EQ(after.status, before[k].status);
    EXPECT_EQ(after.out, before[k].out);
    EXPECT_EQ(after.err, before[k].err);
    EXPECT_EQ(after.out.find("  Line  "), std::string::npos);
  }
  const BinaryRun checkAfter = lookup(dir.path(), {"-d", "plain", "--check"});
  EXPECT_EQ(checkAfter.status, 0);
  const std::string noFaults = "no faults\n";
  EXPECT_EQ(checkAfter.out,
            checkBefore.out.substr(0, checkBefore.out.size() - noFaults.size()) +
                "plain/NODEX.DTP: not read: no record of plain/NODEX.DAT links to it\n" + noFaults);
}

// A line as long as the reader takes them, its user flags in code page
// 437 (three bytes each in UTF-8), an escape sequence in a flag: shown
// whole on its lines, the Internet line in printable ASCII. Needs no
// fixture.
TEST(LookupV7PlusLines, LongLinesAndControlCharactersAreShownWhole) {
  ScratchDir dir;
  const std::string flags = "CM,IBN:f1.example.org:24555,ITN:\x1b[2J,U," + std::string(400, '\xB0');
  const std::string list = "Zone,2,Zone_Two,Europe,Zone_Sysop,-Unpublished-,300,CM\r\n"
                           "Host,5,Net_Five,Somewhere,Host_Sysop,000-000,300," + flags + "\r\n"
                           ",1,Node_One,Else,Node_Sysop,-Unpublished-,300,INA:n1.example.org,ITN\r\n";
  ASSERT_LT(list.find("\r\n,1"), 511u + list.find("Host,5"));
  dir.write("NODELIST.122", list);
  dir.write("KORVANE.CFG", kConfig);
  std::filesystem::create_directories(dir.file("db"));
  const BinaryRun compiled = runKorvaneBinary(dir.path(), {"-f"});
  ASSERT_EQ(compiled.status, 0) << compiled.out;
  const std::vector<ListEntry> entries = compiledEntries(list);
  ASSERT_EQ(entries.size(), 3u);
  addV7Plus(entries, dir.file("db/NODEX.DAT"), dir.file("db/NODEX.DTP"),
            {dir.file("db/NODEX.NDX"), dir.file("db/SYSOP.NDX")});
  const BinaryRun run = lookup(dir.path(), {"-d", "db", "2:5/0", "2:5/1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2:5/0\n  Line        " + shownText(entries[1].line) + "\n  System      Net Five\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  Flags       " + shownText(flags) + "\n  Flag bits   host CM\n"
                         "  Internet    binkp f1.example.org:24555, telnet (bad address \"?[2J\")\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  Internet    telnet n1.example.org:23\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

// An entry without downlinks, the only one of its address, and the entry
// whose same-level link names it.
struct LoneEntry {
  std::size_t entry = 0;
  std::size_t before = 0;
};

// Hostile and damaged DTPs (and a data file that claims more than the
// DTP holds): what --check names, within 16 MiB of address space whatever
// size the files claim, and what a lookup of the entry then answers:
// either its line as before, or its Version 7 data exactly as without a
// DTP, the fault on the standard error, and exit status 2.
TEST_F(LookupV7Plus, DamagedDtpsAreFaultsAndTheVersion7DataStay) {
  const std::map<std::string, std::size_t> last = lastOfEachAddress();
  LoneEntry lone;
  for (std::size_t i = 0; i < entries_->size() && lone.entry == 0; ++i) {
    const DtpLinks& l = build_->chains.links[i];
    if (!l.nodeLinks || l.downlinks != 0 || last.at(addressText((*entries_)[i].address)) != i) continue;
    for (std::size_t k = 0; k < entries_->size(); ++k) {
      if (build_->chains.links[k].nextSameLevel == build_->dataOffsets[i]) lone = {i, k};
    }
  }
  ASSERT_NE(lone.entry, 0u);
  const std::string address = addressText((*entries_)[lone.entry].address);
  const uint32_t record = build_->dtpOffsets[lone.entry];
  const std::string recordHex = hexText(record);
  auto at = [&](std::string& b, std::size_t entry, std::size_t field) {
    return reinterpret_cast<uint8_t*>(b.data() + build_->dtpOffsets[entry] + field);
  };
  auto mismatch = [&](const std::string& db, const std::string& why) {
    return "\"" + db + "/NODEX.DTP\" and \"" + db + "/NODEX.DAT\" do not match: the data record of " + address +
           " links to record " + recordHex + why;
  };
  const uint64_t dataSize = dir_->read("db/NODEX.DAT").size();
  const uint64_t dtpSize = dir_->read("db/NODEX.DTP").size();
  constexpr uint64_t k1GiB = uint64_t{1} << 30;

  struct Damage {
    std::string db;
    std::function<void(std::string&)> dtp;  // changes the DTP's bytes
    uint64_t dtpSize = 0;                   // else: the DTP made this long
    uint64_t dataSize = 0;                  // else: the data file made this long
    std::string checkFault;                 // after "DB/NODEX.DTP: "
    std::string lookupFault;                // after "korvane-lookup: "; "": the line is shown
  };
  const Damage damages[] = {
      {"short", [](std::string& b) { b.resize(5); }, 0, 0, "shorter than its 11-byte header",
       "\"short/NODEX.DTP\" is damaged: shorter than its 11-byte header"},
      {"version", [](std::string& b) { b[2] = 1; }, 0, 0, "no Version 7+ control block (5, 0, 18, 6)",
       "\"version/NODEX.DTP\" is damaged: no Version 7+ control block (5, 0, 18, 6)"},
      {"empty", [&](std::string& b) { putU16(at(b, lone.entry, kLineLength), 0); }, 0, 0,
       "record " + recordHex + ": a line of 0 bytes, where the record of " + address + " belongs",
       mismatch("empty", ", but record " + recordHex + ": a line of 0 bytes")},
      {"long", [&](std::string& b) { putU16(at(b, lone.entry, kLineLength), 0xFFFF); }, 0, 0,
       "record " + recordHex + ": a line of 65535 bytes, where the record of " + address + " belongs",
       mismatch("long", ", but record " + recordHex + ": a line of 65535 bytes")},
      {"unended",
       [&](std::string& b) {
         const std::size_t length = getU16(at(b, lone.entry, kLineLength));
         *at(b, lone.entry, kLine + length - 1) = 'X';
       },
       0, 0, "record " + recordHex + ": its line does not end in NUL, where the record of " + address + " belongs",
       mismatch("unended", ", but record " + recordHex + ": its line does not end in NUL")},
      {"cut", [&](std::string& b) { b.resize(record + kLine + 3); }, 0, 0,
       "record " + recordHex + " ends outside the file, where the record of " + address + " belongs",
       mismatch("cut", ", but record " + recordHex + " ends outside the file")},
      {"other",
       [&](std::string& b) {
         const std::string other = ",9,Other_System,Nowhere,No_One,-Unpublished-,300,CM";
         const std::size_t length = getU16(at(b, lone.entry, kLineLength)) - 1;
         std::string line = other.substr(0, length);
         line.resize(length, ' ');
         b.replace(record + kLine, length, line);
       },
       0, 0, "", mismatch("other", ": its number \"9\" is not that of " + address)},
      {"range", [&](std::string& b) { putU32(at(b, lone.entry, kNextSameLevel), 0xFFFFFFF0); }, 0, 0,
       address + ": its same-level link FFFFFFF0 names no data record", ""},
      {"loop",
       [&](std::string& b) {
         // Taken out of its level and made its own downlink.
         putU32(at(b, lone.before, kNextSameLevel), getU32(at(b, lone.entry, kNextSameLevel)));
         putU32(at(b, lone.entry, kNextSameLevel), kDtpNoLink);
         putU16(at(b, lone.entry, kDownlinks), 1);
         putU32(at(b, lone.entry, kFirstDownlink), build_->dataOffsets[lone.entry]);
       },
       0, 0, "1 entries are not reached from the top block (their downlinks lead round in a loop)", ""},
      {"hole", nullptr, k1GiB, 0,
       std::to_string(k1GiB - dtpSize) + " bytes after the record of the last entry", ""},
      {"datahole", nullptr, 0, uint64_t{256} << 20,
       "ends after the records of 2581 entries, but datahole/NODEX.DAT holds more (the next at offset " +
           std::to_string(dataSize) + ")",
       ""},
  };
  ScratchDir dir;
  const BinaryRun plain = lookup(dir_->path(), {"-d", "plain", address});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.db);
    copyWithDtp(dir, d.db, d.dtp ? d.dtp : [](std::string&) {});
    if (d.dtpSize != 0) std::filesystem::resize_file(dir.file(d.db + "/NODEX.DTP"), d.dtpSize);
    if (d.dataSize != 0) std::filesystem::resize_file(dir.file(d.db + "/NODEX.DAT"), d.dataSize);
    const BinaryRun check = lookup(dir.path(), {"-d", d.db, "--check"}, k16MiB);
    EXPECT_EQ(check.status, 1) << check.err;
    if (!d.checkFault.empty()) {
      EXPECT_NE(check.out.find(d.db + "/NODEX.DTP: " + d.checkFault), std::string::npos) << check.out;
    }
    const BinaryRun asked = lookup(dir.path(), {"-d", d.db, address}, k16MiB);
    if (d.lookupFault.empty()) {
      EXPECT_EQ(asked.status, 0) << asked.err;
      EXPECT_EQ(asked.err, "");
      EXPECT_NE(asked.out.find("\n  Line        "), std::string::npos) << asked.out;
    } else {
      EXPECT_EQ(asked.status, 2);
      EXPECT_EQ(asked.out, plain.out);
      EXPECT_EQ(asked.err, "korvane-lookup: " + d.lookupFault + "\nkorvane-lookup: the entries from " + address +
                               " on are shown with their Version 7 data only\n");
    }
  }
}

// A fault met in the middle of a net: the entries before it keep their
// lines, every one from it on is shown with its Version 7 data.
TEST_F(LookupV7Plus, AFaultInANetLeavesTheEntriesBeforeIt) {
  const std::size_t damaged = entries_->size() / 2;
  const FidoAddress& a = (*entries_)[damaged].address;
  ASSERT_EQ(lastOfEachAddress().at(addressText(a)), damaged);
  ScratchDir dir;
  copyWithDtp(dir, "db", [&](std::string& b) {
    putU16(reinterpret_cast<uint8_t*>(b.data() + build_->dtpOffsets[damaged] + kLineLength), 0);
  });
  const std::string net = std::to_string(a.zone) + ":" + std::to_string(a.net);
  const BinaryRun run = lookup(dir.path(), {"-d", "db", "--net", net});
  EXPECT_EQ(run.status, 2);
  bool reached = false;
  std::size_t before = 0, after = 0;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find("\n\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::size_t lineEnd = run.out.find('\n', at);
    reached = reached || run.out.substr(at, lineEnd - at) == addressText(a);
    const bool line = run.out.compare(lineEnd, 15, "\n  Line        ") == 0;
    EXPECT_EQ(line, !reached) << run.out.substr(at, end - at);
    (reached ? after : before) += 1;
    at = end + 2;
  }
  EXPECT_GT(before, 0u);
  EXPECT_GT(after, 1u);
  EXPECT_NE(run.err.find("korvane-lookup: the entries from " + addressText(a) + " on "), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace korvane::test
