// The database reader on databases the compiler writes: every entry found
// with its data (compared with the tests' own reader and with the list
// itself), absent addresses absent, sysops by name, nets along the leaves,
// and --check on whole and damaged databases.
#include "index/v7_reader.h"

#include "index/v7_check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "common/encoding.h"
#include "index/driver_test_util.h"
#include "support/v7_reader.h"

namespace korvane {
namespace {

using test::DriverSetup;
using test::kAddressSanitizer;

// The parts are cast to unsigned because FidoAddress takes them as int16_t: a zone given as 65535
// is stored as -1 and would otherwise print as "-1". A zero point is left out, so node 101 reads
// "2:240/101" and its first point "2:240/101.1". The tests compare addresses in this form, also
// against the user list.
std::string addressText(const FidoAddress& a) {
  std::string text = std::to_string(static_cast<uint16_t>(a.zone)) + ":" +
                     std::to_string(static_cast<uint16_t>(a.net)) + "/" +
                     std::to_string(static_cast<uint16_t>(a.node));
  if (a.point != 0) text += "." + std::to_string(static_cast<uint16_t>(a.point));
  return text;
}

// The captured run is made together with the struct, before a setup is assigned, and as the first
// member it is destroyed last, so it spans the whole life of the setup. The path methods read
// setup->def, so they may be called once setup is filled in.
struct Compiled {
  std::unique_ptr<test::CapturedRun> run = std::make_unique<test::CapturedRun>();
  std::unique_ptr<DriverSetup> setup;
  std::string dat() const { return setup->def->databasePath + ".DAT"; }
  std::string ndx() const { return setup->def->databasePath + ".NDX"; }
  std::string sysop() const { return setup->def->sysopIndexPath + ".NDX"; }
};

// Compiles one list text into a fresh setup. The expectation is an EXPECT because ASSERT returns
// without a value and cannot stand in a function that returns one; a failed compile therefore
// still hands back its Compiled, with the console text in the failure message.
std::unique_ptr<Compiled> compile(const std::string& list, bool memoryMode, bool bugFix = false) {
  auto c = std::make_unique<Compiled>();
  c->setup = std::make_unique<DriverSetup>(memoryMode);
  // The switch has to be set before compile() runs below, as it changes the index blocks that get
  // written.
  c->setup->config.global.v7BugFix = bugFix;
  c->setup->addList("LIST.005", list);
  EXPECT_EQ(c->setup->compile(), -1) << c->run->console();
  return c;
}

std::unique_ptr<Compiled> compileRealList() {
  auto c = std::make_unique<Compiled>();
  c->setup = std::make_unique<DriverSetup>(true);
  c->setup->addExistingList(test::fixturePath("fidonet/NODELIST.122"), 122);
  EXPECT_EQ(c->setup->compile(), -1) << c->run->console();
  return c;
}

// Opens the data file with its address index first and the sysop index second. A failure is
// reported here with the database's own error text, but the caller still receives the object.
V7Database open(const Compiled& c) {
  V7Database db;
  EXPECT_TRUE(db.open(c.dat(), c.ndx())) << db.error();
  EXPECT_TRUE(db.openSysopIndex(c.sysop())) << db.error();
  return db;
}

// The records a question finds, gathered.
V7Answer findNet(V7Database& db, uint16_t zone, uint16_t net, std::vector<V7Record>& out) {
  out.clear();
  // Returning true asks for the next record, so the vector ends up with the whole net in the order
  // the reader delivers it. It is cleared first, so a caller can use one vector for several
  // questions.
  return db.findNet(zone, net, [&](const V7Record& r) {
    out.push_back(r);
    return true;
  });
}
V7Answer findSysop(V7Database& db, std::string_view name, bool prefix,
                   std::vector<std::pair<std::string, V7Record>>& out) {
  out.clear();
  return db.findSysop(name, prefix, [&](const std::string& key, const V7Record& r) {
    out.emplace_back(key, r);
    return true;
  });
}

// Takes plain ints so that tests can write 65535 or a part plus one without casts; the narrowing
// turns 65535 into -1, which addressText shows as 65535 again.
FidoAddress addr(int zone, int net, int node, int point = 0) {
  return {static_cast<int16_t>(zone), static_cast<int16_t>(net), static_cast<int16_t>(node),
          static_cast<int16_t>(point)};
}

// Joins the names with single spaces, without one at either end: a host with the CM flag gives
// "host CM", a record without flags an empty string.
std::string flagNames(uint16_t flags) {
  std::string out;
  for (const std::string& n : v7FlagNames(flags)) out += (out.empty() ? "" : " ") + n;
  return out;
}

// The order of lines carries meaning: nodes 101 and 102 stand below hub 100 and so belong to it,
// and the point belongs to node 101 just above it. The zone line is its own host, with address
// 2:2/0.
const char* const kSmallList =
    "Zone,2,Zone_Two,Europe,Zone_Coord,49-30-111,9600,CM,XA\r\n"
    "Host,240,Net_240,Berlin,Host_Sysop,49-30-222,33600,CM\r\n"
    "Hub,100,Hub_100,Berlin,Hub_Sysop,49-30-333,2400,XA\r\n"
    ",101,Node_101,Potsdam,John_Q_Public,49-30-444,14400,V34\r\n"
    "Point,1,Point_One,Potsdam,John_Q_Public,49-30-555,9600\r\n"
    "Pvt,102,Private,Berlin,Jane_Doe,-Unpublished-,300\r\n";

TEST(V7Reader, FindsEachEntryOfASmallListWithItsData) {
  auto c = compile(test::withCrcHeader(kSmallList), true);
  V7Database db = open(*c);
  // The expected hubOrPoint is the hub's number for the hub itself and the nodes below it, the
  // point's number for a point, and 0 for the zone and host lines.
  struct Case {
    FidoAddress address;
    const char *system, *sysop, *location, *flags;
    unsigned baud;
    int hubOrPoint;
    bool redirected;
  } cases[] = {
      {addr(2, 2, 0), "ZONE TWO", "ZONE COORD", "EUROPE", "zone CM", 9600, 0, false},
      {addr(2, 240, 0), "NET 240", "HOST SYSOP", "BERLIN", "host CM", 33600, 0, false},
      {addr(2, 240, 100), "HUB 100", "HUB SYSOP", "BERLIN", "hub", 2400, 100, false},
      {addr(2, 240, 101), "NODE 101", "JOHN Q PUBLIC", "POTSDAM", "", 14400, 100, false},
      {addr(2, 240, 101, 1), "POINT ONE", "JOHN Q PUBLIC", "POTSDAM", "point", 9600, 1, false},
      // A private node is reached through its hub, at the hub's speed.
      {addr(2, 240, 102), "PRIVATE", "JANE DOE", "BERLIN", "", 2400, 100, true},
  };
  // The hub is looked up first because the redirected node 102 is expected to carry the hub's
  // phone, whatever form the compiler gave that number.
  V7Record hub;
  ASSERT_EQ(db.findAddress(addr(2, 240, 100), hub), V7Answer::Found);
  for (const Case& k : cases) {
    SCOPED_TRACE(addressText(k.address));
    V7Record r;
    ASSERT_EQ(db.findAddress(k.address, r), V7Answer::Found) << db.error();
    EXPECT_EQ(r.address, k.address);
    EXPECT_EQ(r.systemName, k.system);
    EXPECT_EQ(r.sysopName, k.sysop);
    EXPECT_EQ(r.location, k.location);
    EXPECT_EQ(flagNames(r.nodeFlags), k.flags);
    // The record holds the speed in units of 300 baud: 33600 is stored as 112 and 2400 as 8.
    EXPECT_EQ(r.baudCode * 300u, k.baud);
    EXPECT_EQ(r.hubOrPoint, k.hubOrPoint);
    EXPECT_EQ(r.redirected, k.redirected);
    EXPECT_EQ(r.fault, "");
    // Node 102 is listed with "-Unpublished-", so its phone has to be the hub's. For the others it
    // is enough here that there is a number.
    if (k.redirected) EXPECT_EQ(r.phone, hub.phone);
    else EXPECT_FALSE(r.phone.empty());
  }
  // The probes cover different places in the key order: gaps within the net, a point beside a
  // listed one, a listed net and node under the wrong zone, a zone past the last, and addresses
  // below and above all keys. The last one is -1 in each signed part and tests that parts are
  // compared as unsigned.
  for (FidoAddress absent : {addr(2, 240, 103), addr(2, 240, 101, 2), addr(2, 240, 1),
                             addr(1, 240, 101), addr(3, 2, 0), addr(0, 0, 0), addr(65535, 65535, 65535)}) {
    V7Record r;
    EXPECT_EQ(db.findAddress(absent, r), V7Answer::Absent) << addressText(absent);
  }

  std::vector<V7Record> net;
  ASSERT_EQ(findNet(db, 2, 240, net), V7Answer::Found);
  std::vector<std::string> shown;
  for (const V7Record& r : net) shown.push_back(addressText(r.address));
  // The order is part of the expectation: a point comes directly after its node and before the
  // next node.
  EXPECT_EQ(shown, (std::vector<std::string>{"2:240/0", "2:240/100", "2:240/101", "2:240/101.1",
                                             "2:240/102"}));
  // Net 2 holds just the zone's own entry 2:2/0, so a net question must stop at the net's end and
  // not run on into net 240.
  ASSERT_EQ(findNet(db, 2, 2, net), V7Answer::Found);
  EXPECT_EQ(net.size(), 1u);
  EXPECT_EQ(findNet(db, 2, 241, net), V7Answer::Absent);

  // Keys are stored with the last name first, so the question has to use that form. The prefix
  // "Sysop, H" meets "Sysop, Host" before "Sysop, Hub", which is why 2:240/0 is expected ahead of
  // 2:240/100.
  struct SysopCase {
    const char* name;
    bool prefix;
    std::vector<std::string> addresses;
  } sysops[] = {
      {"Public, John Q", false, {"2:240/101", "2:240/101.1"}},
      {"PUBLIC, john q", false, {"2:240/101", "2:240/101.1"}},  // letter case ignored
      {"Public, John", false, {}},                             // a prefix is no match
      {"Public, John", true, {"2:240/101", "2:240/101.1"}},
      {"Doe, Jane", false, {"2:240/102"}},
      {"Hub_Sysop", false, {}},
      {"Hub", true, {}},  // stored as "Sysop, Hub"
      {"Sysop, H", true, {"2:240/0", "2:240/100"}},
  };
  for (const SysopCase& k : sysops) {
    std::vector<std::pair<std::string, V7Record>> found;
    V7Answer a = findSysop(db, k.name, k.prefix, found);
    // An empty address list in the table stands for Absent; a question that finds nothing must not
    // be reported as Found with no records.
    EXPECT_EQ(a, k.addresses.empty() ? V7Answer::Absent : V7Answer::Found) << k.name;
    std::vector<std::string> got;
    for (const auto& [key, r] : found) got.push_back(addressText(r.address));
    EXPECT_EQ(got, k.addresses) << k.name << (k.prefix ? " (prefix)" : "");
  }

  V7CheckReport report = checkV7Database(c->dat(), c->ndx(), c->sysop());
  EXPECT_EQ(report.faults, std::vector<std::string>{});
}

// The record of every address of the data file (the last one written for
// an address listed twice) as the tests' own reader decodes it.
// In address order: the parts as unsigned numbers.
using AddressOrder = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;
// The file is decoded from front to back and each record is assigned to its address, so a later
// record replaces an earlier one. The unsigned parts make the map sort like the index: zone 40000
// comes after zone 2, whereas as int16_t it would be negative and come first.
std::map<AddressOrder, test::V7Record> lastRecords(const std::string& dataPath) {
  std::map<AddressOrder, test::V7Record> last;
  for (const test::V7Record& r : test::decodeV7DataFile(test::readFile(dataPath))) {
    const FidoAddress& a = r.address;
    last[{static_cast<uint16_t>(a.zone), static_cast<uint16_t>(a.net), static_cast<uint16_t>(a.node),
          static_cast<uint16_t>(a.point)}] = r;
  }
  return last;
}

// Checks one compiled database from several sides: each address against the tests' own decoder,
// the unlisted neighbours, each net as a whole, the sysop index, and finally the checker. An
// ASSERT in here leaves this helper but not the test that called it.
void expectEveryEntryFound(const Compiled& c) {
  V7Database db = open(c);
  const std::map<AddressOrder, test::V7Record> last = lastRecords(c.dat());
  // Without this an empty data file would let all the loops below pass without checking anything.
  ASSERT_FALSE(last.empty());
  std::set<std::string> present;
  // Filled while walking the sorted map, so each net's addresses are already in the order in which
  // findNet is expected to deliver them.
  std::map<std::pair<uint16_t, uint16_t>, std::vector<std::string>> nets;
  for (const auto& [order, want] : last) {
    const std::string text = addressText(want.address);
    present.insert(text);
    nets[{static_cast<uint16_t>(want.address.zone), static_cast<uint16_t>(want.address.net)}].push_back(text);
  }
  for (const auto& [order, want] : last) {
    const std::string text = addressText(want.address);
    V7Record r;
    ASSERT_EQ(db.findAddress(want.address, r), V7Answer::Found) << text << ": " << db.error();
    // Comparing offsets shows that the index leads to the last record written for the address;
    // equal texts alone would not tell two records of the same address apart.
    EXPECT_EQ(r.offset, want.offset) << text;
    // The tests' reader leaves the marker "-R-" at the front of the system name, while V7Database
    // takes it off and sets redirected. Putting it back makes the two comparable.
    EXPECT_EQ((r.redirected ? "-R-" : "") + r.systemName, want.systemName) << text;
    EXPECT_EQ(r.sysopName, want.sysopName) << text;
    EXPECT_EQ(r.location, want.location) << text;
    EXPECT_EQ(r.phone, want.phone) << text;
    EXPECT_EQ(r.nodeFlags, want.nodeFlags) << text;
    EXPECT_EQ(r.hubOrPoint, want.hubOrPoint) << text;
    EXPECT_EQ(r.baudCode, want.baudCode) << text;
    EXPECT_EQ(r.callCost, want.callCost) << text;
    EXPECT_EQ(r.messageFee, want.messageFee) << text;
    EXPECT_EQ(r.modemType, want.modemType) << text;
    // The neighbours that are not listed are absent.
    for (FidoAddress probe : {addr(want.address.zone, want.address.net, want.address.node + 1),
                              addr(want.address.zone, want.address.net, want.address.node,
                                   want.address.point + 1)}) {
      // A neighbour that is itself listed is skipped. After 2:240/101 the probes are 2:240/102 and
      // 2:240/101.1; in the small list both are present, so neither would be asked for.
      if (present.count(addressText(probe))) continue;
      EXPECT_EQ(db.findAddress(probe, r), V7Answer::Absent) << addressText(probe);
    }
  }
  for (const auto& [net, addresses] : nets) {
    std::vector<V7Record> records;
    ASSERT_EQ(findNet(db, net.first, net.second, records), V7Answer::Found);
    std::vector<std::string> got;
    for (const V7Record& r : records) got.push_back(addressText(r.address));
    EXPECT_EQ(got, addresses);
  }
  // Every key of the sysop index leads back to its own record.
  test::V7IndexReader names;
  ASSERT_TRUE(names.open(c.sysop(), test::V7KeyType::Name));
  for (const test::V7Key& k : names.leafKeys()) {
    std::vector<std::pair<std::string, V7Record>> found;
    ASSERT_EQ(findSysop(db, k.key, false, found), V7Answer::Found) << k.key;
    bool here = false;
    // Several systems can share one sysop name, so the question may find more than one record; the
    // key passes if its own data offset is among them.
    for (const auto& [key, r] : found) here = here || r.offset == k.dataOffset;
    EXPECT_TRUE(here) << k.key;
  }
  V7CheckReport report = checkV7Database(c.dat(), c.ndx(), c.sysop());
  EXPECT_EQ(report.faults, std::vector<std::string>{});
}

// A zone, a host and plain nodes: every key 6 bytes long, so that 35 keys
// fill a leaf and 27 an index node.
std::string plainList(int nodes) {
  // The zone and host lines add two entries to the count, so plainList(998) gives 1,000 keys. A
  // block has 496 bytes after its 16-byte header, and a leaf key takes 8 bytes of entry and 6 of
  // key: 35 keys need 490 bytes, 36 would need 504.
  std::string body = "Zone,2,Zone_Two,Europe,Zed,49-1-1,9600,CM\r\nHost,240,Net,Berlin,Host,49-2-2,9600\r\n";
  for (int n = 1; n <= nodes; ++n) {
    body += "," + std::to_string(n) + ",Sys_" + std::to_string(n) + ",Berlin,Op_" + std::to_string(n % 97) +
            ",49-3-" + std::to_string(n) + ",9600,CM\r\n";
  }
  return test::withCrcHeader(body);
}

// 1,000 keys make 29 leaves, and the 28 keys pushed up from them overflow
// the first index node with the very last one: without V7BugFix the
// second index node has no keys, with it that key once more.
TEST(V7Reader, FindsEveryEntryWhereTheLastKeyOfALevelOverflows) {
  for (bool bugFix : {false, true}) {
    SCOPED_TRACE(bugFix ? "V7BugFix" : "without V7BugFix");
    auto c = compile(plainList(998), true, bugFix);
    test::V7IndexReader index;
    ASSERT_TRUE(index.open(c->ndx(), test::V7KeyType::Address));
    // 28 full leaves hold 980 keys and the 29th the remaining 20. If this count is off, the block
    // number used below no longer means the second index node.
    ASSERT_EQ(index.control().lastLeaf, 29u);
    // Block 0 is the control block and blocks 1 to 29 are the leaves, so the first index node is
    // block 30 and the second block 31.
    const test::V7Node second = index.node(31);
    EXPECT_EQ(second.entries.size(), bugFix ? 1u : 0u);
    expectEveryEntryFound(*c);
  }
}

// Sizes around one full leaf and enough for three levels; file mode, and
// V7BugFix (which only matters where a level's last key overflows).
TEST(V7Reader, FindsEveryEntryOfSyntheticListsOfEverySize) {
  // The counts are systems, not keys; the list generator decides how many entries come of them.
  struct Case {
    int systems;
    bool memoryMode, bugFix;
  } cases[] = {{1, true, false},    {30, true, false},   {36, false, false},
               {200, true, true},   {1500, false, true}, {6000, true, false},
               {6000, false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.systems) + (k.memoryMode ? " memory" : " file") +
                 (k.bugFix ? " V7BugFix" : ""));
    auto c = compile(test::syntheticNodelist(k.systems, k.systems), k.memoryMode, k.bugFix);
    expectEveryEntryFound(*c);
  }
}

TEST(V7Reader, FindsEveryEntryAndSysopOfTheRealList) {
  NEEDS_REAL_FIXTURES();
  auto c = compileRealList();
  expectEveryEntryFound(*c);
  V7Database db = open(*c);

  // From the list itself: the zone, net and node of each line, and the
  // texts as the packing gives them back.
  auto packed = [](std::string text) {
    // Letters become capitals and a character outside the packing alphabet becomes a space, so
    // "Zone_Coord" is expected back as "ZONE COORD". The cast to unsigned char is needed because
    // toupper is undefined for negative values other than EOF, which bytes from 0x80 up can be.
    for (char& ch : text) {
      ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      if (std::string_view(" EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789").find(ch) == std::string_view::npos) ch = ' ';
    }
    return text;
  };
  std::istringstream list(test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  std::string line;
  int zone = 0, net = 0;
  unsigned entries = 0;
  while (std::getline(list, line)) {
    // getline splits at the newline, so a CR LF file leaves a CR on each line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skips comment lines and the Ctrl-Z that marks the end of a DOS text file; neither has the
    // number field that is converted below.
    if (line.empty() || line[0] == ';' || line[0] == '\x1a') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    // Splitting stops after seven fields, as the flags behind them are not compared. A line
    // without a keyword starts with a comma and gives an empty first field, so the number is still
    // in the second.
    for (std::string field; f.size() < 7 && std::getline(fields, field, ',');) f.push_back(field);
    // The fifth field, the sysop, is read below, so a shorter line has to end the test here.
    ASSERT_GE(f.size(), 5u) << line;
    const std::string keyword = toUpperAscii(f[0]);
    const int number = std::stoi(f[1]);
    int node = number;
    // Down nodes are not looked up. Leaving before the lines below also means such an entry cannot
    // change the current zone or net.
    if (keyword == "DOWN") continue;
    // A zone line sets both parts: "Zone,2" makes the current net 2 and is itself 2:2/0. A region
    // or host changes the net and keeps the zone; for the remaining keywords the number is the
    // node.
    if (keyword == "ZONE") zone = net = number, node = 0;
    if (keyword == "REGION" || keyword == "HOST") net = number, node = 0;
    V7Record r;
    const FidoAddress a = addr(zone, net, node);
    ASSERT_EQ(db.findAddress(a, r), V7Answer::Found) << line;
    EXPECT_EQ(r.systemName, packed(f[2])) << line;
    EXPECT_EQ(r.location, packed(f[3])) << line;
    EXPECT_EQ(r.sysopName, packed(f[4])) << line;
    ++entries;
  }
  // A lower bound against a loop that passes because it skipped nearly everything, for instance
  // after a change to the line filter.
  EXPECT_GT(entries, 2500u);

  // Every line of the user list by its name, at its address.
  std::istringstream users(test::readFile(c->setup->def->userListPath));
  unsigned names = 0;
  while (std::getline(users, line)) {
    // The address is what follows the last space, without the one character left before the
    // newline. In a 21-character line "Doe, Jane  2:240/102" plus that character, the last space
    // is at 10, so 21 - 10 - 2 = 9 characters are taken from 11 on.
    const std::string shownAddress = line.substr(line.rfind(' ') + 1, line.size() - line.rfind(' ') - 2);
    // What stands before the last space still has the padding between the columns, which is
    // trimmed so that the exact question matches the key.
    std::string name = line.substr(0, line.rfind(' '));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::vector<std::pair<std::string, V7Record>> found;
    ASSERT_EQ(findSysop(db, name, false, found), V7Answer::Found) << name;
    bool atAddress = false;
    // One name can stand at several addresses, so it is enough that one of the records found has
    // the address of this line.
    for (const auto& [key, r] : found) atAddress = atAddress || addressText(r.address) == shownAddress;
    EXPECT_TRUE(atAddress) << line;
    ++names;
  }
  EXPECT_GT(names, 2000u);
}

// A comment-only list still has to give files that open, so that a question answers Absent instead
// of Fault.
TEST(V7Reader, AnEmptyDatabaseIsWholeAndHoldsNothing) {
  auto c = compile(test::withCrcHeader(";S nothing but a comment\r\n"), false);
  V7Database db = open(*c);
  V7Record r;
  EXPECT_EQ(db.findAddress(addr(2, 240, 1), r), V7Answer::Absent);
  std::vector<V7Record> net;
  EXPECT_EQ(findNet(db, 2, 240, net), V7Answer::Absent);
  std::vector<std::pair<std::string, V7Record>> found;
  // An empty prefix would match any key, so Absent shows that the sysop index holds none.
  EXPECT_EQ(findSysop(db, "", true, found), V7Answer::Absent);
  EXPECT_EQ(checkV7Database(c->dat(), c->ndx(), c->sysop()).faults, std::vector<std::string>{});
}

// The first two checks use fixed texts in both directions; the loop at the end sends each byte
// from 0x80 to 0xFF through UTF-8 and back, which fails if two bytes share a character or one has
// no way back.
TEST(V7Reader, TextsComeBackInUtf8ThroughTheCodePage) {
  EXPECT_EQ(cp437ToUtf8("M\x81ller \xE1\xB3\xFF"), "Müller ß│\u00A0");
  std::string back;
  ASSERT_TRUE(utf8ToCp437("Müller, Hans ß", back));
  EXPECT_EQ(back, "M\x81ller, Hans \xE1");
  EXPECT_FALSE(utf8ToCp437("€", back));      // not in the code page
  EXPECT_FALSE(utf8ToCp437("\xC3", back));   // cut short
  // The bytes FF and FE occur in no valid UTF-8 text.
  EXPECT_FALSE(utf8ToCp437("\xFF\xFE", back));
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string one(1, static_cast<char>(b));
    ASSERT_TRUE(utf8ToCp437(cp437ToUtf8(one), back)) << b;
    EXPECT_EQ(back, one) << b;
  }
}

// --check on damaged copies of one database.

struct Damaged {
  // The strings are the damaged contents in memory; c is borrowed, gives the paths, and must
  // outlive this object. write() replaces all three files, so the damage of an earlier case does
  // not carry over into the next one.
  const Compiled* c;
  std::string dat, ndx, sysop;
  void write() const {
    test::writeFile(c->dat(), dat);
    test::writeFile(c->ndx(), ndx);
    test::writeFile(c->sysop(), sysop);
  }
  std::string faults() const {
    std::string all;
    for (const std::string& f : checkV7Database(c->dat(), c->ndx(), c->sysop()).faults) all += f + "\n";
    return all;
  }
};

// Overwrites two bytes in place and keeps the length of the string, so the offsets of everything
// behind them stay valid.
void putU16At(std::string& s, std::size_t at, uint16_t v) {
  uint8_t b[2];
  putU16(b, v);
  s.replace(at, 2, reinterpret_cast<char*>(b), 2);
}
void putU32At(std::string& s, std::size_t at, uint32_t v) {
  uint8_t b[4];
  putU32(b, v);
  s.replace(at, 4, reinterpret_cast<char*>(b), 4);
}
// Reads straight from the string's memory without looking at its length: the caller has to make
// sure that two bytes exist at this offset.
uint16_t u16At(const std::string& s, std::size_t at) {
  return getU16(reinterpret_cast<const uint8_t*>(s.data() + at));
}
uint32_t u32At(const std::string& s, std::size_t at) {
  return getU32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// The entry of a leaf's first key whose name differs from its first one.
std::size_t firstOtherName(const std::string& index, std::size_t leafAt) {
  auto key = [&](std::size_t i) {
    const std::size_t entry = leafAt + 16 + 8 * i;
    return toUpperAscii(index.substr(leafAt + u16At(index, entry), u16At(index, entry + 2)));
  };
  std::size_t i = 1;
  while (i < u16At(index, leafAt + 12) && key(i) == key(0)) ++i;
  EXPECT_LT(i, u16At(index, leafAt + 12));
  return i;
}

TEST(V7Check, NamesEachKindOfDamage) {
  // 1500 systems: three levels in both indexes.
  const std::string list = test::syntheticNodelist(1500, 7);
  auto base = compile(list, true);
  const std::string dat = test::readFile(base->dat()), ndx = test::readFile(base->ndx()),
                    sysop = test::readFile(base->sysop());
  // Offsets in the control block: the root's number at 2, the last leaf at 14, the number of
  // levels at 22 and the parity word at 24. Three levels make the root an index node above other
  // index nodes, which the cases below depend on.
  ASSERT_EQ(u16At(ndx, 22), 3);
  const uint32_t root = u32At(ndx, 2);
  // Block n starts at 512 * n, so the first two leaves, blocks 1 and 2, are at 512 and 1024.
  const std::size_t leaf1 = 512, leaf2 = 1024;
  const std::size_t rootAt = 512 * std::size_t{root};
  const std::size_t lastLeafAt = 512 * std::size_t{u32At(ndx, 14)};
  struct Case {
    const char* name;
    std::function<void(Damaged&)> damage;
    // A part of the report is enough, because one damage can bring on further faults. Where a case
    // changes a control field it also corrects the parity: going from 3 levels to 2 flips the
    // parity word by 3 ^ 2 = 1, so that the fault in the field itself is what gets tested.
    const char* expected;
  } cases[] = {
      {"parity", [](Damaged& d) { d.ndx[24] ^= 1; }, "NODEX.NDX: control block: parity"},
      {"levels", [](Damaged& d) { putU16At(d.ndx, 22, 2); putU16At(d.ndx, 24, u16At(d.ndx, 24) ^ 3 ^ 2); },
       "but the leaves stand 3 to 3 levels deep"},
      {"last leaf",
       [](Damaged& d) {
         // The parity is an XOR over 16-bit words, so the two old words of the last-leaf number
         // are taken out and the new ones, 1 and 0, put in. This has to be worked out before the
         // number is overwritten, as it reads the old words.
         const uint16_t parity = u16At(d.ndx, 24) ^ u16At(d.ndx, 14) ^ u16At(d.ndx, 16) ^ 1;
         putU32At(d.ndx, 14, 1);
         putU16At(d.ndx, 24, parity);
       },
       "the leaves end at block"},
      {"keys swapped",
       [&](Damaged& d) {
         // The first entry is at 16 and the second at 24. Only the 6 key bytes change places;
         // entries, lengths and data offsets stay, so the leaf is well formed but out of order.
         const std::size_t k1 = leaf1 + u16At(d.ndx, leaf1 + 16), k2 = leaf1 + u16At(d.ndx, leaf1 + 24);
         std::string a = d.ndx.substr(k1, 6), b = d.ndx.substr(k2, 6);
         d.ndx.replace(k1, 6, b);
         d.ndx.replace(k2, 6, a);
       },
       "follows"},
      {"data offset", [&](Damaged& d) { putU32At(d.ndx, leaf1 + 16 + 4, u32At(d.ndx, leaf1 + 20) + 1); },
       "is no record of"},
      {"record of another address",
       [&](Damaged& d) {
         // Entry 0 has its data offset at 16 + 4 and entry 1 at 16 + 8 + 4. The result points to a
         // real record, so the checker has to compare the record's address with the key to notice
         // it.
         putU32At(d.ndx, leaf1 + 16 + 4, u32At(d.ndx, leaf1 + 16 + 8 + 4));  // the next key's record
       },
       "the record at offset"},
      {"next link", [&](Damaged& d) { putU32At(d.ndx, leaf1 + 8, 3); }, "leaf block 1: next 3, not 2"},
      {"previous link", [&](Damaged& d) { putU32At(d.ndx, leaf2 + 4, 0); }, "leaf block 2: previous 0, not 1"},
      {"index key",
       [&](Damaged& d) { d.ndx[rootAt + u16At(d.ndx, rootAt + 16)] ^= 0x01; },
       "is not the first key below its child"},
      {"child twice", [&](Damaged& d) { putU32At(d.ndx, rootAt + 16 + 8, u32At(d.ndx, rootAt)); },
       "blocks are not reached from the root"},
      {"key outside the block", [&](Damaged& d) { putU16At(d.ndx, leaf1 + 16, 510); },
       "lies outside the key area"},
      {"too many keys", [&](Damaged& d) { putU16At(d.ndx, leaf1 + 12, 70); }, "do not fit the block"},
      {"stray byte", [&](Damaged& d) { d.ndx[lastLeafAt + 16 + 8 * u16At(d.ndx, lastLeafAt + 12)] = 'x'; },
       "are not zero"},
      {"first child outside", [&](Damaged& d) { putU32At(d.ndx, rootAt, 99999); }, "is no node of the file"},
      {"half a block", [](Damaged& d) { d.ndx.resize(d.ndx.size() - 100); }, "names root block"},
      {"data cut short", [](Damaged& d) { d.dat.resize(d.dat.size() - 3); }, "NODEX.DAT: record at offset"},
      {"record of another zone", [](Damaged& d) { d.dat[0] ^= 0x40; }, "is for"},
      {"sysop keys out of order",
       [&](Damaged& d) {
         // The tilde sorts after all ASCII letters, so the leaf's first key now stands behind its
         // second.
         const std::size_t k = leaf1 + u16At(d.sysop, leaf1 + 16);
         d.sysop[k] = '~';
       },
       "SYSOP.NDX: leaf block 1:"},
      {"sysop offset", [&](Damaged& d) { putU32At(d.sysop, leaf1 + 20, 3); }, "SYSOP.NDX: key"},
      {"sysop key of another record",
       [&](Damaged& d) {
         // The first key's record given to the first key of another name.
         const std::size_t other = firstOtherName(d.sysop, leaf1);
         // With other = 2 the field written is at 16 + 16 + 4 = 36 in the leaf; the one read, at
         // 20, is that of entry 0.
         putU32At(d.sysop, leaf1 + 16 + 8 * other + 4, u32At(d.sysop, leaf1 + 20));
       },
       "is for the sysop"},
      {"data file grown", [](Damaged& d) { d.dat += std::string(44, '\0'); },
       "NODEX.DAT: its indexes name no record in its last 44 bytes"},
  };
  for (const Case& k : cases) {
    // Each case starts from the undamaged contents read above, not from the files, which still
    // hold the previous case's damage.
    Damaged d{base.get(), dat, ndx, sysop};
    k.damage(d);
    d.write();
    const std::string faults = d.faults();
    EXPECT_NE(faults.find(k.expected), std::string::npos) << k.name << ":\n" << faults;
  }
}

TEST(V7Check, FindsEveryChangedByteOfTheAddressIndex) {
  auto c = compile(test::syntheticNodelist(1200, 11), true);
  const std::string ndx = test::readFile(c->ndx());
  // A fixed seed gives the same sequence of damages on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    std::string damaged = ndx;
    const std::size_t at = rng() % ndx.size();
    // The XOR value runs from 1 to 255 and is never 0, so the chosen byte does change and a fault
    // can be demanded each time.
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
    test::writeFile(c->ndx(), damaged);
    V7CheckReport report = checkV7Database(c->dat(), c->ndx(), "");
    EXPECT_FALSE(report.faults.empty()) << "byte " << at << " of block " << at / 512;
  }
}

// Random bytes of every file: the walk and the lookups end with an answer
// or a fault; they never read out of bounds (the sanitizer builds and the
// fuzz target watch for that) nor loop.
TEST(V7Check, RandomDamageGivesAnswersOrFaults) {
  auto c = compile(test::syntheticNodelist(800, 2), false);
  const std::string files[3] = {c->dat(), c->ndx(), c->sysop()};
  std::string original[3];
  for (int f = 0; f < 3; ++f) original[f] = test::readFile(files[f]);
  std::mt19937 rng(9);
  for (int i = 0; i < 150; ++i) {
    for (int f = 0; f < 3; ++f) {
      // Each round begins with the original bytes, so damage does not pile up until the files are
      // mere noise that open() turns away.
      std::string bytes = original[f];
      for (int n = 0; n < 4; ++n) bytes[rng() % bytes.size()] = static_cast<char>(rng());
      // About one round in five also cuts the file, to any length from 0 to one byte less than
      // before.
      if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
      test::writeFile(files[f], bytes);
    }
    // The report is not looked at: four random bytes may hit a place that does not matter or write
    // the value already there, so neither faults nor their absence can be demanded. The same goes
    // for the answers below.
    checkV7Database(files[0], files[1], files[2]);
    V7Database db;
    // Refusing to open is a proper outcome for a damaged file; there is nothing left to ask then.
    if (!db.open(files[0], files[1])) continue;
    V7Record r;
    std::vector<V7Record> net;
    std::vector<std::pair<std::string, V7Record>> found;
    db.findAddress(addr(1, 1010, 101), r);
    findNet(db, 1, 1010, net);
    if (db.openSysopIndex(files[2])) findSysop(db, "Sysop_", true, found);
  }
}

// A sysop key against the sysop field its record unpacks to: the key is
// the field's first 40 characters, the part after the last underscore
// first.
TEST(V7Reader, SysopKeysAreMatchedAsTheCompilerMakesThem) {
  // The expected texts follow the turn: "John_Q_Public" becomes the key "Public, John Q" and
  // unpacks to "JOHN Q PUBLIC". In the first long name the 40th character is an underscore, so the
  // part after it is empty and the key begins with ", "; one digit less leaves room for the "E" of
  // "Extra". "Smith, " stands for "_Smith", whose leading space "SMITH" lacks.
  struct Case {
    const char* key;
    const char* unpacked;
    bool names;
  } cases[] = {
      {"Public, John Q", "JOHN Q PUBLIC", true},
      {"PUBLIC, john q", "JOHN Q PUBLIC", true},
      {"Smith", "SMITH", true},  // no underscore: the field itself
      {"", "", true},
      {"M\x81ller, Hans", "HANS M LLER", true},
      {"Man\\Back\"Q, Con\x01trol", "CON TROL MAN BACK Q", true},
      {", John", "JOHN ", true},   // "John_"
      {"John, ", " JOHN", true},   // "_John"
      {"O'Neil-Smith, Ann", "ANN O'NEIL-SMITH", true},
      // Cut to 40 characters before the turn: "Abcdefghij_Klmnopqrst_Uvwxyz_0123456789_Extra"
      // and "..._012345678_Extra".
      {", Abcdefghij Klmnopqrst Uvwxyz 0123456789", "ABCDEFGHIJ KLMNOPQRST UVWXYZ 0123456789 EXTRA", true},
      {"E, Abcdefghij Klmnopqrst Uvwxyz 012345678", "ABCDEFGHIJ KLMNOPQRST UVWXYZ 012345678 EXTRA", true},
      {"Extra, Abcdefghij Klmnopqrst Uvwxyz 0123", "ABCDEFGHIJ KLMNOPQRST UVWXYZ 0123 EXTRA", true},
      {"Doe, Jane", "JOHN Q PUBLIC", false},
      {"Public, John Q", "PUBLIC JOHN Q", false},
      {"Public, John", "JOHN Q PUBLIC", false},
      {"Public, John Q", "JOHN Q PUBLI?", false},  // an undecodable word
      {"Smith", "SMITHS", false},
      {"Smith, ", "SMITH", false},
      {"", "X", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(v7SysopKeyNames(k.key, k.unpacked), k.names) << k.key << " / " << k.unpacked;
  }
}

// A database whose sysop index names the records of other sysops: the
// lookup refuses it, --check names each such key.
TEST(V7Check, CrossChecksEverySysopKeyWithItsRecord) {
  auto c = compile(test::withCrcHeader(kSmallList), true);
  std::string sysop = test::readFile(c->sysop());
  const std::size_t leaf = 512;
  // Gives the offset of the entry within the file, not its index. It looks at block 1 alone, which
  // is enough for the six entries of the small list, and compares the key exactly, including
  // letter case.
  auto entryOf = [&](const std::string& name) {
    for (std::size_t i = 0; i < u16At(sysop, leaf + 12); ++i) {
      const std::size_t entry = leaf + 16 + 8 * i;
      if (sysop.substr(leaf + u16At(sysop, entry), u16At(sysop, entry + 2)) == name) return entry;
    }
    ADD_FAILURE() << name;
    return std::size_t{0};
  };
  const std::size_t jane = entryOf("Doe, Jane"), hub = entryOf("Sysop, Hub");
  // Kept before the field is overwritten; afterwards this index no longer leads to Jane's record.
  const uint32_t janeRecord = u32At(sysop, jane + 4);
  putU32At(sysop, jane + 4, u32At(sysop, hub + 4));
  test::writeFile(c->sysop(), sysop);

  std::string faults;
  for (const std::string& f : checkV7Database(c->dat(), c->ndx(), c->sysop()).faults) faults += f + "\n";
  // Compared as a whole, not searched for a part: the changed key must give exactly one fault, and
  // the untouched keys none.
  EXPECT_EQ(faults, c->sysop() + ": key \"Doe, Jane\": the record at offset " +
                        std::to_string(u32At(sysop, hub + 4)) + " is for the sysop \"HUB SYSOP\"\n");

  // Opening succeeds, since the index is sound in itself; the mismatch shows when the key is
  // followed to its record.
  V7Database db = open(*c);
  std::vector<std::pair<std::string, V7Record>> found;
  EXPECT_EQ(findSysop(db, "Doe, Jane", false, found), V7Answer::Fault);
  EXPECT_NE(db.error().find("do not match: the key \"Doe, Jane\" names the record at offset"), std::string::npos)
      << db.error();
  // The same record asked for by its own key is still found, so the fault belongs to the pair of
  // key and record and not to the file as a whole.
  EXPECT_EQ(findSysop(db, "Sysop, Hub", false, found), V7Answer::Found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].second.sysopName, "HUB SYSOP");
  EXPECT_NE(found[0].second.offset, janeRecord);
}

// The blocks of an index a writer of the directory rearranged: links that
// lead back, up or into a hole of a sparse file. Each question ends with a
// fault after reading no block twice.
TEST(V7Reader, NoQuestionReadsABlockTwice) {
  auto c = compile(test::syntheticNodelist(1500, 7), true);
  const std::string original = test::readFile(c->sysop());
  const uint32_t root = u32At(original, 2), blocks = static_cast<uint32_t>(original.size() / 512);
  ASSERT_EQ(u16At(original, 22), 3);
  // Offset 8 of a leaf is its next link, so writing 1 into block 2 makes the chain run 1, 2, 1.
  // Offset 0 of an index node is its first child; set to the root's own number it would send the
  // descent round on the spot.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    // Block 300000 starts at byte 153,600,000, so the file must claim 256 MiB (268,435,456 bytes)
    // for the link to land inside it. Otherwise the case would merely test a block past the end of
    // the file.
    uint64_t apparentSize;  // 0: as written
    const char* expected;
  } cases[] = {
      {"leaves that link back", [](std::string& f) { putU32At(f, 2 * 512 + 8, 1); }, 0, "run in a circle"},
      {"a leaf that links to the root", [&](std::string& f) { putU32At(f, 512 + 8, root); }, 0,
       "leads past the leaves"},
      {"a child that is its node", [&](std::string& f) { putU32At(f, 512 * std::size_t{root}, root); }, 0,
       "does not lie before it"},
      {"a leaf that links into a hole", [](std::string& f) { putU32At(f, 512 + 8, 300000); },
       uint64_t{256} << 20, "leads past the leaves"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string damaged = original;
    k.damage(damaged);
    test::writeFile(c->sysop(), damaged);
    // Grows the file without writing data; the added range reads as zeros.
    if (k.apparentSize > 0) std::filesystem::resize_file(c->sysop(), k.apparentSize);
    V7IndexReader index;
    ASSERT_TRUE(index.open(c->sysop(), V7KeyKind::Name)) << index.error();
    uint64_t keys = 0;
    // The callback keeps returning true, so the scan does not end at its wish: false from scanFrom
    // means it met the fault. An empty start key begins at the first leaf, and the descent to it
    // passes the root.
    EXPECT_FALSE(index.scanFrom("", [&](const V7Key&) { return ++keys > 0; }));
    EXPECT_NE(index.error().find(k.expected), std::string::npos) << index.error();
    // The control block is not counted, which leaves blocks - 1 nodes. A reader going round in the
    // circle would pass this bound, and the bound on keys below as well.
    EXPECT_LE(index.nodesRead(), blocks - 1);
    EXPECT_LE(keys, 1500u);
  }
}

// Runs f in a child process that may map at most `headroom` bytes more
// than this one has mapped; false when f fails or an allocation goes past
// the limit.
bool withinMemory(uint64_t headroom, const std::function<bool()>& f) {
  // The first number in statm is the size of the address space in pages. It is read before the
  // fork, and the child inherits the same mappings, so the headroom counts from there.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const pid_t pid = fork();
  if (pid == 0) {
    const uint64_t bytes = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + headroom;
    // RLIMIT_AS limits address space, not memory in use, so a large buffer or file mapping fails
    // even if it is never touched.
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    // Nothing may leave the child but its status: an exception would run
    // the rest of the tests in it.
    bool held = false;
    try {
      // Failed expectations inside f would be recorded in the child and lost with it. The callers
      // therefore return their verdict as a bool, which travels back as the exit status.
      held = f();
    } catch (...) {
      _exit(2);
    }
    // _exit skips exit handlers and does not flush output buffers copied from the parent, which
    // would otherwise print their contents twice.
    _exit(held ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as a failure, just like one that exits with 1, 2 or 3.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A data file that ends in a hole of 256 MiB, and an address index whose
// leaves link to each other in a sparse file of that size: the walk keeps
// within 32 MiB, names the hole and reads each leaf once.
TEST(V7Check, WalksHostileFilesWithinBoundedMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer maps far more than any limit";
  auto c = compile(test::withCrcHeader(kSmallList), true);
  const std::string data = test::readFile(c->dat());
  // Taken before the file grows: the checker is expected to give the length of the hole, which is
  // 268,435,456 less this size.
  const uint64_t dataSize = data.size();
  std::filesystem::resize_file(c->dat(), uint64_t{256} << 20);
  EXPECT_TRUE(withinMemory(uint64_t{32} << 20, [&] {
    const V7CheckReport report = checkV7Database(c->dat(), c->ndx(), c->sysop());
    std::string all;
    for (const std::string& f : report.faults) all += f + "\n";
    const std::string tail = "its indexes name no record in its last " +
                             std::to_string((uint64_t{256} << 20) - dataSize) + " bytes";
    // The limit on the number of faults shows that the hole is reported as one stretch and not
    // record by record.
    return report.faults.size() <= 3 && all.find(tail) != std::string::npos;
  }));

  // The data file gets its old contents back, so that the second half tests the index alone.
  test::writeFile(c->dat(), data);
  std::string ndx = test::readFile(c->ndx());
  // One control block and one leaf. The code below relies on the leaf being block 1 and on its
  // copy becoming block 2.
  ASSERT_EQ(ndx.size(), 1024u);
  std::string second = ndx.substr(512);
  // Block 1 now links on to 2, and the copy back to 1 and also on to 1, so the chain is a circle
  // in which the previous links of a normal neighbour pair look right. Offsets in the copy start
  // at 0, as it was cut out at the block's beginning.
  putU32At(ndx, 512 + 8, 2);
  putU32At(second, 4, 1);
  putU32At(second, 8, 1);
  test::writeFile(c->ndx(), ndx + second);
  std::filesystem::resize_file(c->ndx(), uint64_t{256} << 20);
  EXPECT_TRUE(withinMemory(uint64_t{32} << 20, [&] {
    const V7CheckReport report = checkV7Database(c->dat(), c->ndx(), "");
    // The faults must be there but few: the circle may not be reported once per round, nor the
    // hole once for each of its half million blocks.
    return !report.faults.empty() && report.faults.size() < 20;
  }));
}

}  // namespace
}  // namespace korvane
