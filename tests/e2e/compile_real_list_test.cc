// The real FidoNet nodelist of day 122 compiled by the binary and read back
// through an independent Version 7 reader, entry by entry.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/binary_runner.h"
#include "support/test_support.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

// Ends with a newline so that a test can append a further NodeList line, as the text buffer test
// does for LONG.LST.
const char* const kConfig =
    "statuslog korvane.log\n"
    "dial\n"
    "  -  /\n"
    "end\n"
    "Version7 db NODEX SYSOP\n"
    "  FidoUserLst db/USERS.LST\n"
    "  SysOpLst\n"
    "  NodeList NODELIST.122 2\n";

// What the packed text of a record gives back: upper case, and every
// character outside the base-40 alphabet as a blank.
std::string packed(const std::string& text) {
  // Only membership counts here, so the order of the characters has no effect on the result.
  static const std::string alphabet = " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789";
  std::string out;
  for (char c : text) {
    // Only a to z are raised, without regard to the locale. Each byte outside the alphabet gives
    // exactly one blank, so the length stays the same: "Zone_Three" becomes "ZONE THREE".
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    out += alphabet.find(u) == std::string::npos ? ' ' : u;
  }
  return out;
}

// Gives exactly seven fields, so callers may index 0 to 6 without a check. Missing fields are
// empty, and whatever follows the seventh comma is dropped.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  for (int i = 0; i < 7 && std::getline(in, field, ','); ++i) fields.push_back(field);
  while (fields.size() < 7) fields.push_back("");
  return fields;
}

// The values one record must show. The phone is either the entry's own number, empty, or the word
// "route", a marker for a redirected entry that is never compared as a number.
struct Expected {
  std::string systemName, sysopName, location, phone;
  uint8_t baudCode = 0;
};

// An independent walk of the list: the address context of zone, host and
// hub lines, and which private or held entries go to their coordinator.
std::map<std::string, Expected> walkList(const std::string& text, unsigned* downCount) {
  // NODELIST.122 has no Boss or point lines.
  std::map<std::string, Expected> entries;
  // The context carried from line to line: an ordinary entry names only its node number, so zone,
  // net and the route come from the coordinator lines above it.
  int zone = 2, net = 0;
  bool routeDialable = false;
  uint8_t routeBaud = 0;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line is skipped whatever it holds, before any test of its content.
    if (first) { first = false; continue; }
    if (line.empty() || line[0] == ';') continue;
    // The DOS end-of-file character ends the list; nothing after it is parsed.
    if (line[0] == '\x1a') break;
    std::vector<std::string> f = splitFields(line);
    std::string keyword = f[0];
    for (char& c : keyword) c = static_cast<char>(toupper(c));
    int number = std::stoi(f[1]);
    int node = number;
    // Assumed true and cleared only by the last branch, which also takes Hold, Pvt and entries
    // without a keyword. A hub keeps its own number as node, while zone, region and host lines
    // become node 0. A Down line leaves the loop here, so it yields no entry and does not change
    // the current route.
    bool coordinator = true;
    if (keyword == "ZONE") { zone = number; net = number; node = 0; }
    else if (keyword == "REGION" || keyword == "HOST") { net = number; node = 0; }
    else if (keyword == "HUB") {}
    else if (keyword == "DOWN") { ++*downCount; continue; }
    else coordinator = false;
    // A number is dialable when it begins with a digit, so "-Unpublished-" is not.
    bool dialable = !f[5].empty() && f[5][0] >= '0' && f[5][0] <= '9';
    bool held = keyword == "HOLD";
    Expected e;
    e.systemName = packed(f[2]);
    e.location = packed(f[3]);
    e.sysopName = packed(f[4]);
    // The code is the speed divided by 300, rounded down: 300 gives 1 and 9600 gives 32. An empty
    // field counts as 0.
    e.baudCode = static_cast<uint8_t>(std::stoul(f[6].empty() ? "0" : f[6]) / 300);
    // A held entry is redirected even if it lists a number. A coordinator without a number, or an
    // entry whose coordinator has none, falls through both branches and keeps its own name and an
    // empty phone.
    if (dialable && !held) {
      e.phone = f[5];
    } else if (!coordinator && routeDialable) {
      e.systemName = "-R-" + e.systemName;  // redirected to the coordinator
      e.phone = "route";
      e.baudCode = routeBaud;  // a redirected entry dials its coordinator
    }
    // Done after the entry itself is settled, so that a coordinator sets the route for the lines
    // below it and is not judged by its own. One without a number switches redirection off until
    // the next coordinator.
    if (coordinator) {
      routeDialable = dialable;
      routeBaud = e.baudCode;
    }
    // A repeated address overwrites the earlier entry, so the size of the map is the number of
    // unique addresses.
    entries[formatAddress({static_cast<int16_t>(zone), static_cast<int16_t>(net),
                           static_cast<int16_t>(node), 0})] = e;
  }
  return entries;
}

TEST(CompileRealList, EveryEntryIsFoundByAddressAndSysopName) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  dir.copyFixture("fidonet/NODELIST.122", "NODELIST.122");
  dir.write("KORVANE.CFG", kConfig);
  BinaryRun run = runKorvaneBinary(dir.path(), {"-f"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Processing \"" + dir.file("NODELIST.122") + "\""), std::string::npos);
  EXPECT_NE(run.out.find("Nodelist Input Completed."), std::string::npos);
  EXPECT_NE(run.out.find("Compilation of \"" + dir.file("db/NODEX") + "\" Completed."),
            std::string::npos);
  EXPECT_EQ(run.out.find("CRC ERROR"), std::string::npos);

  unsigned down = 0;
  std::map<std::string, Expected> expected = walkList(dir.read("NODELIST.122"), &down);
  // Keeps the loop below from passing on a list that was hardly parsed.
  ASSERT_GT(expected.size(), 2000u);

  std::string data = dir.read("db/NODEX.DAT");
  V7IndexReader byAddress;
  ASSERT_TRUE(byAddress.open(dir.file("db/NODEX.NDX"), V7KeyType::Address));
  EXPECT_EQ(byAddress.check(), "");
  EXPECT_TRUE(byAddress.control().parityOk);
  // With equal counts, and each expected address found below, the index can hold no address beyond
  // the expected ones.
  EXPECT_EQ(byAddress.leafKeys().size(), expected.size());
  V7IndexReader byName;
  ASSERT_TRUE(byName.open(dir.file("db/SYSOP.NDX"), V7KeyType::Name));
  EXPECT_EQ(byName.check(), "");

  for (const auto& [text, want] : expected) {
    std::string_view cursor = text;
    FidoAddress address;
    ASSERT_TRUE(parseAddress(cursor, address));
    std::optional<uint32_t> offset = byAddress.findAddress(address);
    ASSERT_TRUE(offset) << text;
    std::optional<V7Record> record = decodeV7Record(data, *offset);
    ASSERT_TRUE(record) << text;
    EXPECT_EQ(record->address, address) << text;
    EXPECT_EQ(record->systemName, want.systemName) << text;
    EXPECT_EQ(record->sysopName, want.sysopName) << text;
    EXPECT_EQ(record->location, want.location) << text;
    EXPECT_EQ(record->baudCode, want.baudCode) << text;
    // The walk does not keep the coordinator's number, so for a redirected entry it is only
    // checked that there is one.
    if (want.phone != "route") EXPECT_EQ(record->phone, want.phone) << text;
    else EXPECT_FALSE(record->phone.empty()) << text;

  }

  char box[64];
  std::snprintf(box, sizeof box, "│Address Index Entries      = %6zu│", expected.size());
  EXPECT_NE(run.out.find(box), std::string::npos) << run.out;
  EXPECT_NE(dir.read("korvane.log").find("Unique Addresses"), std::string::npos);
}

// A reader unpacks a record's texts into 160 bytes: the texts of every
// record, the real list's and those of entries far longer, unpack within
// 159 characters; what had to go is the location first, then the system
// name (after its "-R-"), then the sysop name.
TEST(CompileRealList, EveryRecordFitsTheReadersTextBuffer) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  dir.copyFixture("fidonet/NODELIST.122", "NODELIST.122");
  // Each text is a run of one capital letter from the packing alphabet, so packing leaves it
  // unchanged and a cut shows as a plain difference in length.
  auto entry = [](const char* keyword, int node, std::size_t system, std::size_t location,
                  std::size_t sysop, const char* phone) {
    return std::string(keyword) + "," + std::to_string(node) + "," + std::string(system, 'S') + "," +
           std::string(location, 'L') + "," + std::string(sysop, 'O') + "," + phone + ",300,\r\n";
  };
  // The order of the lines gives the addresses: nodes 1 to 3 follow the zone line and become 3:3/1
  // to 3:3/3, while the Pvt entry follows Host 10 and becomes 3:10/4. The host has a number, so
  // that entry is redirected and gets "-R-".
  dir.write("LONG.LST", "Zone,3,Zone_Three,Somewhere,Zc_Sysop,1-555-0000,300,CM\r\n" +
                            entry("", 1, 70, 70, 60, "1-555-0001") +
                            entry("", 2, 127, 127, 127, "1-555-0002") +
                            entry("", 3, 150, 150, 150, "1-555-0003") +
                            entry("Host", 10, 5, 5, 5, "1-555-0010") +
                            entry("Pvt", 4, 100, 40, 100, "-Unpublished-"));
  dir.write("KORVANE.CFG", std::string(kConfig) + "  NodeList LONG.LST 3\n");
  BinaryRun run = runKorvaneBinary(dir.path(), {"-f"});
  ASSERT_EQ(run.status, 0) << run.out;

  struct Cut {
    FidoAddress address;
    std::string system, sysop, location;
  };
  // Each row adds up to 159. For 3:3/1, 70 + 60 leaves 29 of the 70 location characters. For 3:3/2
  // the sysop's 127 leave 32 for the system name and none for the location; for 3:3/3, 150 leave
  // 9. For 3:10/4 the prefix takes 3, so 3 + 56 + 100.
  const Cut cuts[] = {
      {{3, 3, 1, 0}, std::string(70, 'S'), std::string(60, 'O'), std::string(29, 'L')},
      {{3, 3, 2, 0}, std::string(32, 'S'), std::string(127, 'O'), ""},
      {{3, 3, 3, 0}, std::string(9, 'S'), std::string(150, 'O'), ""},
      {{3, 10, 4, 0}, "-R-" + std::string(56, 'S'), std::string(100, 'O'), ""},
  };
  std::map<std::string, V7Record> byAddress;
  const std::vector<V7Record> records = decodeV7DataFile(dir.read("db/NODEX.DAT"));
  ASSERT_GT(records.size(), 2000u);
  for (const V7Record& r : records) {
    EXPECT_LE(r.unpackedLength + 1, kReaderTextBuffer) << formatAddress(r.address);
    byAddress[formatAddress(r.address)] = r;
  }
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(formatAddress(cut.address));
    // Must come before the lookup, since the map's operator[] would insert an empty record for a
    // missing address.
    ASSERT_TRUE(byAddress.count(formatAddress(cut.address)));
    const V7Record& r = byAddress[formatAddress(cut.address)];
    EXPECT_EQ(r.systemName, cut.system);
    EXPECT_EQ(r.sysopName, cut.sysop);
    EXPECT_EQ(r.location, cut.location);
  }
}

TEST(CompileRealList, SysopIndexFindsEveryUserListName) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  dir.copyFixture("fidonet/NODELIST.122", "NODELIST.122");
  dir.write("KORVANE.CFG", kConfig);
  ASSERT_EQ(runKorvaneBinary(dir.path(), {"-f"}).status, 0);
  std::string data = dir.read("db/NODEX.DAT");
  V7IndexReader byName;
  ASSERT_TRUE(byName.open(dir.file("db/SYSOP.NDX"), V7KeyType::Name));
  std::istringstream users(dir.read("db/USERS.LST"));
  std::string line;
  unsigned lines = 0;
  while (std::getline(users, line)) {
    ASSERT_EQ(line.size(), 61u) << line;  // 60 characters and the CR
    ++lines;
    // Names contain blanks themselves, so the address is taken from after the last one. The CR
    // that getline leaves at the end is then removed.
    std::string addressText = line.substr(line.rfind(' ') + 1);
    addressText.pop_back();
    std::string name = line.substr(0, line.rfind(' '));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::vector<uint32_t> offsets = byName.findName(name);
    ASSERT_FALSE(offsets.empty()) << name;
    bool atThisAddress = false;
    // One name may lead to several records, as when a sysop runs more than one node. It is enough
    // that one of them has the address of this line.
    for (uint32_t offset : offsets) {
      std::optional<V7Record> r = decodeV7Record(data, offset);
      ASSERT_TRUE(r);
      std::string shown = std::to_string(r->address.zone) + ":" + std::to_string(r->address.net) +
                          "/" + std::to_string(r->address.node);
      if (r->address.point) shown += "." + std::to_string(r->address.point);
      if (shown == addressText) atThisAddress = true;
    }
    EXPECT_TRUE(atThisAddress) << line;
  }
  EXPECT_GT(lines, 1000u);
  // Each line has been found by name above; equal counts show that the index has no keys beyond
  // the list.
  EXPECT_EQ(byName.leafKeys().size(), lines);
}

TEST(CompileRealList, CrcMismatchAbortsUnlessToldToGoOn) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  std::string list = readFile(fixturePath("fidonet/NODELIST.122"));
  std::size_t at = list.find("MATTER ...");
  ASSERT_NE(at, std::string::npos);
  // Replaces a byte in place, so the length and the first line stay as they were and only the
  // computed CRC changes. The test therefore looks for the expected value, 22374, and leaves the
  // actual one open.
  list[at] = 'a';  // one changed byte in the body
  dir.write("NODELIST.122", list);
  dir.write("KORVANE.CFG", kConfig);
  BinaryRun run = runKorvaneBinary(dir.path(), {"-f"});
  EXPECT_EQ(run.status, 10) << run.out;
  EXPECT_NE(run.out.find("\n\nCRC ERROR: actual/expected CRC: "), std::string::npos);
  EXPECT_NE(run.out.find("/22374 !\n\n"), std::string::npos);
  EXPECT_NE(run.out.find("Processing of \"" + dir.file("db/NODEX") + "\" aborted\n\n"),
            std::string::npos);
  // Checked before the second run, which writes these files in the same directory.
  EXPECT_FALSE(dir.exists("db/NODEX.DAT"));

  // With -r the mismatch still shows in the exit status, 10 as before, but the database is
  // written.
  BinaryRun anyway = runKorvaneBinary(dir.path(), {"-f", "-r"});
  EXPECT_EQ(anyway.status, 10) << anyway.out;
  EXPECT_NE(anyway.out.find("Compilation of"), std::string::npos);
  EXPECT_TRUE(dir.exists("db/NODEX.DAT"));
  EXPECT_TRUE(dir.exists("db/NODEX.NDX"));
}

TEST(CompileRealList, FileModeGivesTheSameDatabase) {
  NEEDS_REAL_FIXTURES();
  ScratchDir memory, file;
  for (ScratchDir* d : {&memory, &file}) {
    d->copyFixture("fidonet/NODELIST.122", "NODELIST.122");
    d->write("KORVANE.CFG", kConfig);
  }
  ASSERT_EQ(runKorvaneBinary(memory.path(), {"-f"}).status, 0);
  // TEMP points into the scratch directory, so that temporary files left behind would show up in
  // the listing at the end.
  BinaryRun run = runKorvaneBinary(file.path(), {"-f", "-t"}, {.env = {"TEMP=" + file.path()}});
  ASSERT_EQ(run.status, 0) << run.out;
  // Compared byte for byte, so the order of records and the layout of the index pages must agree
  // too, not just the entries.
  for (const char* f : {"db/NODEX.DAT", "db/NODEX.NDX", "db/SYSOP.NDX", "db/USERS.LST"}) {
    EXPECT_EQ(memory.read(f), file.read(f)) << f;
  }
  for (const std::string& name : file.list()) EXPECT_EQ(name.find(".$$"), std::string::npos) << name;
}

}  // namespace
}  // namespace korvane::test
