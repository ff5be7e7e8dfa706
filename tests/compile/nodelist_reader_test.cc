/*
 * Compiles nodelists, the real one and small ones made for a single rule, and checks the records,
 * counters, index entries, messages and exit codes that result. Most tests go through
 * CompileSetup: add a list, adjust its options and overrides, compile, then decode the data file
 * with records(). A few call parseEntry, makeSysopName, chooseDialling or the reader directly.
 * CapturedRun comes first, because errorlevel, options and the break flag live in the shared run
 * state. Changes to a configuration have to be made before compile.
 */
#include "compile/nodelist_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "compile/address_context.h"
#include "compile/compile_fixture.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::CompileSetup;
using test::crlf;
using test::DecodedRecord;
using test::endsRunWith;
using test::FaultPlatform;
using test::ScopedPlatform;
using test::withHeader;

// ---- The real list and its CRC ----------------------------------------------

TEST(NodelistReader, RealListPassesItsCrc) {
  NEEDS_REAL_FIXTURES();
  CapturedRun run;
  CompileSetup setup;
  ListDef& list = setup.addList("NODELIST.122", test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(runState().errorlevel, 0);
  EXPECT_EQ(run.console().find("CRC ERROR"), std::string::npos);
  // The flag is still set after the compile, so the absence of a CRC error means that the check
  // took place and was not skipped.
  EXPECT_TRUE(setup.runOf(list).flags.verifyCrc);

  // 1832 plain, 115 Hold, 211 Host, 171 Hub, 215 Pvt, 33 Region, 4 Zone lines.
  EXPECT_EQ(setup.context.nodes, 2581u);
  EXPECT_EQ(setup.context.points, 0u);
  EXPECT_EQ(setup.context.down, 106u);
  EXPECT_EQ(setup.context.unknown, 0u);
  EXPECT_EQ(setup.context.zoneCoordinators, 4u);
  EXPECT_EQ(setup.context.regionalCoordinators, 33u);
  EXPECT_EQ(setup.context.networkCoordinators, 211u);
  EXPECT_EQ(setup.context.hubCoordinators, 171u);
  auto records = setup.records();
  ASSERT_EQ(records.size(), 2581u);
  EXPECT_EQ(setup.store->count(), 2581u);
  // The running offset ends at the size of the file. Index entries point into the data file by
  // such offsets, so one that drifted would send them to the wrong record.
  EXPECT_EQ(setup.context.dataOffset, setup.dir.read("NODEX.DAT").size());
  // Counted again from the decoded records, to hold the counters of the compile against what was
  // really written.
  uint32_t redirected = 0, nullPhones = 0;
  for (const DecodedRecord& r : records) {
    if (r.systemName.rfind("-R-", 0) == 0) ++redirected;
    if (r.phone.empty()) ++nullPhones;
  }
  EXPECT_EQ(redirected, setup.context.redirected);
  EXPECT_EQ(nullPhones, setup.context.nullPhone);
  EXPECT_GT(redirected, 0u);
  // A Zone line uses its number for the net as well, so zone 2 is stored as 2:2/0.
  EXPECT_EQ(records[0].address, (FidoAddress{2, 2, 0, 0}));
  EXPECT_EQ(records[0].flags, kV7FlagZone);
  EXPECT_EQ(records[0].systemName, "EUR  122 ");  // brackets pack as blanks
  EXPECT_EQ(records[0].sysopName, "WARD DOSSCHE");
  EXPECT_EQ(records[0].location, "B");
  // The code is the baud rate divided by 300: 33600 gives 112, 9600 gives 32 and 2400 gives 8.
  EXPECT_EQ(records[0].baudCode, 112);
  EXPECT_EQ(records[1].address, (FidoAddress{2, 2, 2, 0}));
  EXPECT_EQ(records[1].flags, kV7FlagCm);

  std::string path = list.name;
  EXPECT_NE(setup.reportSink.text.find("Processing \"" + path + "\"\n"), std::string::npos);
  EXPECT_NE(setup.reportSink.text.find("\"" + path + "\" processed.\r\r"), std::string::npos);
}

TEST(NodelistReader, RealListHeaderCrcIsTheCrcOfItsBody) {
  NEEDS_REAL_FIXTURES();
  std::string text = test::readFile(test::fixturePath("fidonet/NODELIST.122"));
  // The CRC covers the body alone: it starts after the line feed of the header line and stops
  // before the 0x1A byte.
  std::size_t start = text.find('\n') + 1;
  std::size_t end = text.find('\x1A');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(updateNodelistCrc(std::string_view(text).substr(start, end - start), 0), 22374);
}

TEST(NodelistReader, MemoryAndFileModeWriteTheSameDataFile) {
  NEEDS_REAL_FIXTURES();
  std::string data[2];
  for (bool memoryMode : {true, false}) {
    CapturedRun run;
    CompileSetup setup(memoryMode);
    ListDef& list =
        setup.addList("NODELIST.122", test::readFile(test::fixturePath("fidonet/NODELIST.122")));
    ASSERT_TRUE(setup.compile(list));
    setup.finish();
    // The bool is the index, so slot 0 holds the result of file mode and slot 1 that of memory
    // mode. finish() has to come before the files are read.
    data[memoryMode] = setup.dir.read("NODEX.DAT");
    if (!memoryMode) {
      // In file mode the address entries go to a work file, one entry of fixed size for each
      // record.
      EXPECT_EQ(setup.dir.read("NodexNdx.$$$").size(), 2581 * kAddressEntrySize);
    }
  }
  // Two empty files would be equal as well, so the comparison below needs this line.
  EXPECT_FALSE(data[0].empty());
  EXPECT_TRUE(data[0] == data[1]);
}

TEST(NodelistReader, CorruptedListFailsItsCrcUnlessContinuing) {
  NEEDS_REAL_FIXTURES();
  for (bool continueOnCrcError : {false, true}) {
    CapturedRun run;
    runState().options.continueOnCrcError = continueOnCrcError;
    CompileSetup setup;
    std::string text = test::readFile(test::fixturePath("fidonet/NODELIST.122"));
    std::size_t at = text.find("Host,");
    ASSERT_NE(at, std::string::npos);
    // Flips one bit in place. The length and the number of lines stay the same, so the CRC is what
    // gives the change away.
    text[at + 10] ^= 0x01;
    ListDef& list = setup.addList("NODELIST.122", text);
    // The option changes the result of the compile, and not the errorlevel, which reports the CRC
    // error in both cases.
    EXPECT_EQ(setup.compile(list), continueOnCrcError);
    EXPECT_EQ(runState().errorlevel, kListCrcError);
    EXPECT_NE(run.console().find("\n\nCRC ERROR: actual/expected CRC: "), std::string::npos);
    // The second number is the expected CRC from the header, which the change in the body leaves
    // alone.
    EXPECT_NE(run.console().find("/22374 !\n\n"), std::string::npos);
    const char* ending = continueOnCrcError ? "\" processed.\r\r" : "\" processed with ERRORS.\r\r";
    EXPECT_NE(setup.reportSink.text.find("\"" + list.name + ending), std::string::npos)
        << continueOnCrcError;
    // The CRC is known only when the whole body has been read, and by then the records have been
    // made.
    EXPECT_EQ(setup.records().size(), 2581u);  // compiled all the same
  }
}

TEST(NodelistReader, NoCrcCheckAfterNodediffsWereApplied) {
  CapturedRun run;
  CompileSetup setup;
  // The number in this header does not belong to the body, so the compile could not succeed if the
  // check still took place.
  ListDef& list = setup.addList("L.005", ";A List for Day number 005 : 12345\r\n" +
                                             crlf({",1,S,L,O,1-1,300,"}));
  setup.runOf(list).flags.verifyCrc = false;
  EXPECT_TRUE(setup.compile(list));
  EXPECT_EQ(runState().errorlevel, 0);
}

TEST(NodelistReader, EndOfFileMarkerEndsTheListOutsideTheCrc) {
  CapturedRun run;
  CompileSetup setup;
  std::string body = crlf({",1,One,L,O,1-1,300,", ",2,Two,L,O,1-2,300,"});
  // withHeader sees the body without the marker and what follows it. The CRC agrees just if the
  // reader stops counting at the same place, and nodes 3 and 4 must not become records.
  ListDef& list =
      setup.addList("L.005", withHeader(body) + "\x1A" + crlf({",3,Three,L,O,1-3,300,"}) +
                                 crlf({",4,Four,L,O,1-4,300,"}), {1, 1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(runState().errorlevel, 0);
  auto records = setup.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].systemName, "TWO");
}

TEST(NodelistReader, PrivateListHeaderWithoutColonIsAComment) {
  CapturedRun run;
  CompileSetup setup;
  ListDef& list = setup.addList("PRIVATE.LST", crlf({";A Private list, no CRC", ",1,One,L,O,1-1,300,"}),
                                {1, 1, -1, -1});
  list.options.msgRem = "";
  ASSERT_TRUE(setup.compile(list));
  // Without a colon there is no CRC to compare with, so the reader takes the check off by itself.
  // The line then passes as a comment of kind A and shows up in the message below.
  EXPECT_FALSE(setup.runOf(list).flags.verifyCrc);
  EXPECT_EQ(setup.commentsSink.text,
            "\r\rComments in \"" + list.name + "\"\r\rA Private list, no CRC\r");
  EXPECT_EQ(setup.records().size(), 1u);
}

TEST(NodelistReader, MissingEmptyAndHeaderOnlyListsEndWith13) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* message;
    const char* reason;
  } cases[] = {
      {nullptr, "Could not open Nodelist File \"", " (No such file or directory)"},
      {"", "Could not read Nodelist File \"", ""},
      {";A Nodelist for Day number 005 : 00000\r\n", "Empty Nodelist File \"", ""},
  };
  for (const Case& c : cases) {
    CapturedRun run;
    CompileSetup setup;
    ListDef& list = setup.addList("L.005", c.content ? c.content : "");
    // addList has written the file by now, so the case without a file removes it again.
    if (!c.content) platform().erase(list.name);
    // These failures end the run instead of returning false, so the exit code has to be caught
    // around the call.
    EXPECT_EQ(endsRunWith([&] { setup.compile(list); }), kListMissing) << c.message;
    EXPECT_NE(run.console().find(std::string(c.message) + list.name + "\"" + c.reason + "\n"),
              std::string::npos)
        << run.console();
  }
}

TEST(NodelistReader, SkippedAndCountedLines) {
  CapturedRun run;
  CompileSetup setup;
  std::string body = crlf({
      ",0,Zero,L,O,1-1,300,",        // number 0: skipped, not counted
      ",abc,Word,L,O,1-1,300,",      // not a number: the same
      ",65536,Wraps,L,O,1-1,300,",   // low 16 bits 0
      "Down,5,Down,L,O,1-1,300,",    // counted as down
      "Bogus,6,Bogus,L,O,1-1,300,",  // counted as unknown
      "",                            // empty line (counts for the CRC)
      ",65537,Seven,L,O,1-1,300,",   // node 1
      "pvt,  +8 ,Eight,L,O,1-1,300,",
  }) + "\n";
  // The header carries the right CRC, so errorlevel 0 below also shows that the skipped lines, the
  // empty one and the lone line feed at the end were counted in it.
  ListDef& list = setup.addList("L.005", withHeader(body), {1, 1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(runState().errorlevel, 0);
  EXPECT_EQ(setup.context.down, 1u);
  EXPECT_EQ(setup.context.unknown, 1u);
  // The two nodes are 65537, whose low 16 bits are 1, and " +8 ", where blanks and a plus sign are
  // accepted. Lines with number 0 leave no trace in any of the three counters.
  EXPECT_EQ(setup.context.nodes, 2u);
  auto records = setup.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].address, (FidoAddress{1, 1, 1, 0}));
  EXPECT_EQ(records[1].address, (FidoAddress{1, 1, 8, 0}));
}

// ---- Parse and decide -------------------------------------------------------

TEST(NodelistReader, ParseSplitsTheFieldsOfADataLine) {
  // The flags are all that follows the seventh comma, further commas included, which is why a line
  // of commas alone gives ",". Fields that a short line lacks are empty or 0.
  struct Case {
    const char* line;
    // Keywords match in any case but as a whole: "hOlD" is Hold, while "Regions" and " Zone" with
    // its blank are Unknown.
    KeywordKind kind;
    // The number is read up to the first character that does not fit and kept in 16 bits:
    // "2:241/5" gives 2, 65537 gives 1 and "abc" gives 0.
    int16_t number;
    const char* numberField;
    const char* systemName;
    const char* location;
    const char* sysopName;
    const char* phone;
    // Unsigned, so a baud field of -300 wraps around, which the table writes as 0u - 300u.
    uint32_t baud;
    const char* flags;
  } cases[] = {
      {"Hub,100,Sys_Name,Essen,John_Doe,49-201-1,9600,CM,XA,V34", KeywordKind::Hub, 100, "100",
       "Sys_Name", "Essen", "John_Doe", "49-201-1", 9600, "CM,XA,V34"},
      {"zone,2,Z", KeywordKind::Zone, 2, "2", "Z", "", "", "", 0, ""},
      {"Pvt, +8 ,S,,O,-Unpublished-,33600,", KeywordKind::Pvt, 8, " +8 ", "S", "", "O",
       "-Unpublished-", 33600, ""},
      {",65537,,,,,,,", KeywordKind::Plain, 1, "65537", "", "", "", "", 0, ","},
      {"Boss,2:241/5", KeywordKind::Boss, 2, "2:241/5", "", "", "", "", 0, ""},
      {"Host,-1,H,L,O,1,-300,x", KeywordKind::Host, -1, "-1", "H", "L", "O", "1", 0u - 300u, "x"},
      {"Regions,1,R,L,O,1,300,", KeywordKind::Unknown, 1, "1", "R", "L", "O", "1", 300, ""},
      {" Zone,1", KeywordKind::Unknown, 1, "1", "", "", "", "", 0, ""},
      {"hOlD,abc", KeywordKind::Hold, 0, "abc", "", "", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    NodelistEntry entry = parseEntry(c.line);
    EXPECT_EQ(entry.kind, c.kind) << c.line;
    EXPECT_EQ(entry.number, c.number) << c.line;
    EXPECT_EQ(entry.numberField, c.numberField) << c.line;
    EXPECT_EQ(entry.systemName, c.systemName) << c.line;
    EXPECT_EQ(entry.location, c.location) << c.line;
    EXPECT_EQ(entry.sysopName, c.sysopName) << c.line;
    EXPECT_EQ(entry.phone, c.phone) << c.line;
    EXPECT_EQ(entry.baud, c.baud) << c.line;
    EXPECT_EQ(entry.flags, c.flags) << c.line;
  }
  // A line is its view alone: the bytes after it are not read.
  const std::string_view cut = std::string_view("Hub,100,Sys,Essen,John,1-1,300,CM").substr(0, 7);
  NodelistEntry entry = parseEntry(cut);
  EXPECT_EQ(entry.number, 100);
  EXPECT_EQ(entry.numberField, "100");
  // In memory the cut line is followed by ",Sys"; a parser that ran past the end of the view would
  // find a system name here.
  EXPECT_EQ(entry.systemName, "");
  EXPECT_EQ(entry.baud, 0u);
  EXPECT_EQ(entry.flags, "");
}

// The name is searched and turned eight bytes at a time: the cases put
// underscores on both sides of the word edges and lengths just around them.
TEST(NodelistReader, SysopNameTakesTheLastWordFirst) {
  // The last underscore splits the name: what follows it goes to the front with a comma and a
  // blank, and the underscores before it become blanks. A field without one is kept as it is. In
  // the row with high bytes, 0xDF is the underscore 0x5F with its top bit set, and ^ and ` are its
  // two neighbours.
  struct Case {
    const char* field;
    const char* name;
  } cases[] = {
      {"", ""},
      {"Sysop", "Sysop"},
      {"_", ", "},
      {"John_", ", John"},
      {"_Doe", "Doe, "},
      {"John_Q_Public", "Public, John Q"},
      {"Abcdefg_Last", "Last, Abcdefg"},        // 7 bytes before the last word
      {"Abc_efgh_Last", "Last, Abc efgh"},      // 8
      {"Abcdefgh_Last", "Last, Abcdefgh"},      // 8, none to turn
      {"A_c_e_g_i_Last", "Last, A c e g i"},    // 9
      {"_bcdefg__ijklmn_p_Last", "Last,  bcdefg  ijklmn p"},  // 17, '_' at 0, 7, 8, 15
      {"ab\x80\xDF_\xFF^`_Z", "Z, ab\x80\xDF \xFF^`"},  // bytes near '_' stay
      {"Ab_d_fgh", "fgh, Ab d"},                // the later of two in one word
      {"A_Bcdefghijklmnop", "Bcdefghijklmnop, A"},  // found two words from the end
      // Cut to 40 characters before the last word is looked for.
      {"Abcdefghij_Abcdefghij_Abcdefghij_Abcdefg_Cut", "Abcdefg, Abcdefghij Abcdefghij Abcdefghij"},
      {"Abcdefghij_Abcdefghij_Abcdefghij_Abcdefgh_Cut", "Abcdefg, Abcdefghij Abcdefghij Abcdefghij"},
      {"Abcdefghij_Abcdefghij_Abcdefghij_Abcdef_Cut", ", Abcdefghij Abcdefghij Abcdefghij Abcdef"},
      {"Abcdefghijklmnopqrstu_wxyz_bcdefghijklmn_Cut", "bcdefghijklmn, Abcdefghijklmnopqrstu wxyz"},
  };
  for (const Case& c : cases) {
    // Eight bytes more than the field, filled with '#', so that writing past the terminator leaves
    // a mark instead of going unseen.
    char out[kSysopNameField + 8];
    std::memset(out, '#', sizeof out);
    const std::size_t length = makeSysopName(c.field, out);
    EXPECT_EQ(std::string(out), c.name) << c.field;
    // The returned length does not include the terminator.
    EXPECT_EQ(length, std::strlen(c.name)) << c.field;
    EXPECT_EQ(out[length + 1], '#') << c.field;  // nothing written past the terminator
  }
}

// A node dials its own phone if the number can be dialled and the line is not Hold; a phone
// override replaces the number and lifts the Hold. Otherwise it is redirected if it is no point
// and no coordinator, has no password, NoRedir is off, and the route has a dial string without a
// password. Any of these missing gives a null phone.
TEST(NodelistReader, DecideDialsNullsOrRedirects) {
  const PhoneOverride dialled{{}, "7-7"};
  // An override may also take a phone away: the line's own 49-1 could be dialled, yet the node is
  // redirected.
  const PhoneOverride undialled{{}, "-Unpublished-"};
  const PasswordOverride password{{}, "SECRET"};
  struct Case {
    const char* line;
    const PhoneOverride* phone;
    const PasswordOverride* own;
    int16_t point;
    const char* routeDial;
    const PasswordOverride* routePassword;
    bool noRedir;
    Dialling expected;
  } cases[] = {
      {",1,N,L,O,49-1,300,", nullptr, nullptr, 0, "0-1", nullptr, false, Dialling::OwnPhone},
      {",1,N,L,O,-Unpublished-,300,", nullptr, nullptr, 0, "0-1", nullptr, false,
       Dialling::Redirected},
      {",1,N,L,O,,300,", nullptr, nullptr, 0, "0-1", nullptr, false, Dialling::Redirected},
      {"Hold,1,N,L,O,49-1,300,", nullptr, nullptr, 0, "0-1", nullptr, false, Dialling::Redirected},
      {"Hold,1,N,L,O,49-1,300,", &dialled, nullptr, 0, "0-1", nullptr, false, Dialling::OwnPhone},
      {",1,N,L,O,49-1,300,", &undialled, nullptr, 0, "0-1", nullptr, false, Dialling::Redirected},
      {"Pvt,1,N,L,O,-Unpublished-,300,", nullptr, nullptr, 0, "0-1", nullptr, true,
       Dialling::NullPhone},
      {",1,N,L,O,-Unpublished-,300,", nullptr, nullptr, 1, "0-1", nullptr, false,
       Dialling::NullPhone},
      {",1,N,L,O,-Unpublished-,300,", nullptr, &password, 0, "0-1", nullptr, false,
       Dialling::NullPhone},
      {",1,N,L,O,-Unpublished-,300,", nullptr, nullptr, 0, "0-1", &password, false,
       Dialling::NullPhone},
      {",1,N,L,O,-Unpublished-,300,", nullptr, nullptr, 0, "", nullptr, false, Dialling::NullPhone},
      {"Hub,1,N,L,O,-Unpublished-,300,", nullptr, nullptr, 0, "0-1", nullptr, false,
       Dialling::NullPhone},
  };
  for (const Case& c : cases) {
    NodelistEntry entry = parseEntry(c.line);
    // Built anew for each row, so a point number or an override from one row cannot reach the
    // next.
    AddressContext address;
    address.point = c.point;
    EntryOverrides overrides;
    overrides.phone = c.phone;
    overrides.password = c.own;
    CoordinatorRoute route;
    route.dialString = c.routeDial;
    route.password = c.routePassword;
    EXPECT_EQ(chooseDialling(entry, address, overrides, route, c.noRedir), c.expected)
        << c.line << (c.phone ? " phone override" : "") << (c.own ? " password" : "")
        << " point " << c.point << " route \"" << c.routeDial << "\""
        << (c.routePassword ? " with password" : "") << (c.noRedir ? " NoRedir" : "");
  }
}

// ---- Phones, redirection and null phones ------------------------------------

struct RouteSetup : CompileSetup {
  // One dial entry with an empty prefix fits all numbers and puts a 0 in front: 49-201-1 becomes
  // 049-201-1, at cost 30 and fee 40. The flag V34 gives modem type 8. The tests below derive
  // their expected values from these.
  RouteSetup() {
    DialTable dial;
    // The costs come from the dial entry itself, so no separate cost table is set up.
    dial.carriesCosts = true;
    DialEntry all;
    all.replacement = "0";
    // The last member names flags to take off; left empty here, so CM survives.
    all.costPart = CostEntry{"", 30, 40, std::nullopt};
    dial.entries = {all};
    config.global.dialTable = dial;
    config.global.typeTable = {{"V34", 8}};
  }
};

// The host can be dialled. Below it stand a node without a phone, a held node with one, and an
// ordinary node, so the same text serves the tests with and without redirection.
const std::string kNet241 = crlf({
    "Host,241,Net_241,Essen,H_C,49-201-1,9600,CM,V34",
    "Pvt,102,My_BBS,Essen,N_2,-Unpublished-,2400,",
    "Hold,103,Held,Essen,N_3,49-5,2400,",
    ",104,Dialled,Essen,N_4,49-6,2400,XA",
});

TEST(NodelistReader, PrivateAndHeldNodesAreRedirectedToTheirHost) {
  CapturedRun run;
  RouteSetup setup;
  // Just the zone is given; the Host line sets the net for the lines after it.
  ListDef& list = setup.addList("L.005", kNet241, {2, -1, -1, -1});
  // Asks for the messages about redirected nodes, which the last check of this test looks for.
  list.options.msgLog = kLogRedirected;
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 4u);
  const DecodedRecord& host = records[0];
  EXPECT_EQ(host.phone, "049-201-1");
  EXPECT_EQ(host.cost, 30);
  EXPECT_EQ(host.modemType, 8);
  // The host has its coordinator flag and CM. A redirected node below takes over CM, since it is
  // the host that answers, but not the coordinator flag.
  EXPECT_EQ(host.flags, kV7FlagHost | kV7FlagCm);
  for (int i : {1, 2}) {
    const DecodedRecord& node = records[static_cast<std::size_t>(i)];
    EXPECT_EQ(node.phone, "049-201-1") << i;
    EXPECT_EQ(node.cost, 30) << i;
    EXPECT_EQ(node.fee, 40) << i;
    EXPECT_EQ(node.baudCode, 32) << i;  // the host's 9600
    EXPECT_EQ(node.modemType, 8) << i;
    EXPECT_EQ(node.flags, kV7FlagCm) << i;
    // The prefix marks a redirected node in the data file; the real list is counted by it too.
    EXPECT_EQ(node.systemName.substr(0, 3), "-R-") << i;
  }
  EXPECT_EQ(records[1].systemName, "-R-MY BBS");
  // Node 104 has a phone of its own and keeps its own values: 2400 baud gives code 8, and its XA
  // sets no flag.
  EXPECT_EQ(records[3].phone, "049-6");
  EXPECT_EQ(records[3].flags, 0);
  EXPECT_EQ(records[3].baudCode, 8);
  EXPECT_EQ(setup.context.redirected, 2u);
  EXPECT_EQ(setup.context.nullPhone, 0u);
  EXPECT_EQ(setup.reportSink.text.find("2:241/102.0 Redirected\r2:241/103.0 Redirected\r") !=
                std::string::npos,
            true);
}

TEST(NodelistReader, NoRedirMakesNullPhones) {
  CapturedRun run;
  RouteSetup setup;
  setup.config.global.noRedir = true;
  ListDef& list = setup.addList("L.005", kNet241, {2, -1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].phone, "");
  // A null phone is stored with the highest 16-bit cost and no fee, so it cannot be mistaken for a
  // free call.
  EXPECT_EQ(records[1].cost, 65535);
  EXPECT_EQ(records[1].fee, 0);
  EXPECT_EQ(records[1].systemName, "MY BBS");
  // Nothing is taken from the host here: the baud code is that of the node's own 2400, and CM is
  // not set.
  EXPECT_EQ(records[1].baudCode, 8);
  EXPECT_EQ(records[1].flags, 0);
  EXPECT_EQ(setup.context.redirected, 0u);
  EXPECT_EQ(setup.context.nullPhone, 2u);
}

TEST(NodelistReader, PhoneOverrideDialsAHeldNodeAndPasswordsPreventRedirection) {
  CapturedRun run;
  RouteSetup setup;
  ListDef& list = setup.addList("L.005", kNet241, {2, -1, -1, -1});
  // The override makes the held node diallable. Its number passes through the dial table as any
  // other does, so "7-7" is stored as "07-7".
  list.overrides.phones = {{{2, 241, 103, 0}, "7-7"}};
  // A password belongs to a session with that node itself, so calls for it must not go to the
  // host.
  list.overrides.passwords = {{{2, 241, 102, 0}, "SECRET"}};
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].phone, "");  // a password: null phone, not redirected
  EXPECT_EQ(records[1].password, "SECRET");
  EXPECT_EQ(records[1].cost, 65535);
  EXPECT_EQ(records[2].phone, "07-7");
  EXPECT_EQ(records[2].systemName, "HELD");
  EXPECT_EQ(setup.context.redirected, 0u);
  EXPECT_EQ(setup.context.nullPhone, 1u);
}

TEST(NodelistReader, CoordinatorPasswordOrNullPhoneStopsRedirection) {
  // Two ways for the host to be of no use as a route: it has a password of its own, or it has no
  // phone.
  for (bool hostPassword : {false, true}) {
    CapturedRun run;
    RouteSetup setup;
    std::string text = hostPassword ? kNet241
                                    : crlf({"Host,241,Net_241,Essen,H_C,-Unpublished-,9600,",
                                            "Pvt,102,My_BBS,Essen,N_2,-Unpublished-,2400,"});
    ListDef& list = setup.addList("L.005", text, {2, -1, -1, -1});
    // Set on the compile definition and not on the list, which shows that such overrides reach the
    // route as well.
    if (hostPassword) setup.compileDef->overrides.passwords = {{{2, 241, 0, 0}, "HOSTPW"}};
    ASSERT_TRUE(setup.compile(list));
    auto records = setup.records();
    EXPECT_EQ(records[1].phone, "") << hostPassword;
    EXPECT_EQ(records[1].systemName, "MY BBS") << hostPassword;
    EXPECT_EQ(setup.context.redirected, 0u) << hostPassword;
    if (hostPassword) {
      EXPECT_EQ(records[0].password, "HOSTPW");
    }
  }
}

TEST(NodelistReader, NullPhonePointsAreReportedOnlyWithPoints) {
  // The casts give both values one type, which the braced list of the loop needs.
  for (unsigned msgLog : {unsigned(kLogNullPhone), unsigned(kLogNullPhone | kLogPoints)}) {
    CapturedRun run;
    RouteSetup setup;
    ListDef& list = setup.addList(
        "POINTS.LST",
        crlf({"Boss,2:241/5", ",1,Point_One,Essen,P_1,-Unpublished-,9600,",
              ",2,Point_Two,Essen,P_2,49-1,9600,", "Host,242,Net,Essen,H,-Unpublished-,300,"}));
    list.options.msgLog = msgLog;
    ASSERT_TRUE(setup.compile(list));
    // The message for a point needs both bits. The counter further down is 2 in either case, so
    // the options change what is said and not what is counted.
    EXPECT_EQ(setup.reportSink.text.find("2:241/5.1 Null Phone\r") != std::string::npos,
              (msgLog & kLogPoints) != 0);
    EXPECT_NE(setup.reportSink.text.find("2:242/0.0 Null Phone\r"), std::string::npos);
    EXPECT_EQ(setup.context.points, 2u);
    EXPECT_EQ(setup.context.nullPhone, 2u);
    // The Boss line makes no record, so index 1 is the second point and index 2 is host 242.
    EXPECT_EQ(setup.records()[1].phone, "049-1");
  }
}

TEST(NodelistReader, OverridesOfFlagsAndCost) {
  CapturedRun run;
  RouteSetup setup;
  ListDef& list = setup.addList("L.005", kNet241, {2, -1, -1, -1});
  // Replaces the flag list of the line: XA is gone, and the new list is read like one from the
  // file, with CM for the flags and V34 for the modem type.
  setup.compileDef->overrides.nodeFlags = {{{2, 241, 104, 0}, "cm,v34"}};
  setup.compileDef->overrides.costs = {{{2, 241, 104, 0}, 5, 6}};
  // These bits are added to the flags found so far, so CM from the override above is still there
  // afterwards.
  list.overrides.flags = {{{2, 241, 104, 0}, 0x8020}};
  // Given for the host's own address. The redirected nodes have no entry here and get 1 and 2 by
  // way of their route.
  list.overrides.costs = {{{2, 241, 0, 0}, 1, 2}};
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  EXPECT_EQ(records[3].flags, kV7FlagCm | 0x8020);
  EXPECT_EQ(records[3].modemType, 8);
  EXPECT_EQ(records[3].cost, 5);
  EXPECT_EQ(records[3].fee, 6);
  // The host's cost override reaches the nodes redirected to it.
  EXPECT_EQ(records[0].cost, 1);
  EXPECT_EQ(records[1].cost, 1);
  EXPECT_EQ(records[1].fee, 2);
}

// The CM flag in any case and only as a whole flag, whether the flag list is
// upper-cased for typedefs or not, in the list's line or in a NodeFlags
// override; a cost entry that takes CM off wins.
TEST(NodelistReader, CmFlagInAnyCaseUnlessTheCostEntryTakesItOff) {
  const std::string lines = crlf({
      ",1,A,L,O,1-1,300,V34,cm",
      ",2,B,L,O,1-2,300,Cm",
      ",3,C,L,O,1-3,300,CMX,XCM",
      ",4,D,L,O,1-4,300,XA",
      ",5,E,L,O,1-5,300,INA:bbs.example.org,IBN,XA,cM",
  });
  // The three set-ups differ in what happens to the flags: nothing more, a lookup for modem types,
  // or a cost entry that removes CM.
  enum class Tables { None, TypeDefs, CostTakesCmOff };
  for (Tables tables : {Tables::None, Tables::TypeDefs, Tables::CostTakesCmOff}) {
    CapturedRun run;
    CompileSetup setup;
    if (tables == Tables::TypeDefs) setup.config.global.typeTable = {{"V34", 8}};
    if (tables == Tables::CostTakesCmOff) {
      setup.config.global.costTable = CostTable{{CostEntry{"", 1, 2, std::string("CM")}}};
    }
    ListDef& list = setup.addList("L.005", withHeader(lines), {1, 1, -1, -1});
    // Node 4 has no CM in its line, so the bit can come from this override alone.
    list.overrides.nodeFlags = {{{1, 1, 4, 0}, "xa,cm"}};
    ASSERT_TRUE(setup.compile(list));
    auto records = setup.records();
    ASSERT_EQ(records.size(), 5u);
    const uint16_t cm = tables == Tables::CostTakesCmOff ? 0 : kV7FlagCm;
    // The third value is 0 in all set-ups: CMX and XCM contain the letters but are different
    // flags.
    const uint16_t expected[] = {cm, cm, 0, cm, cm};
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].flags, expected[i]) << i << " tables " << static_cast<int>(tables);
    }
    // Node 1 is the one with V34; without a type table the type stays 0.
    EXPECT_EQ(records[0].modemType, tables == Tables::TypeDefs ? 8 : 0);
  }
}

TEST(NodelistReader, GermanPointListHostLinesNameTheBoss) {
  CapturedRun run;
  CompileSetup setup;
  ListDef& list = setup.addList("POINTS24.LST",
                                crlf({"Host,1,241/5,Essen,Boss_Sysop,49-1,9600,",
                                      ",1,Point_One,Essen,P_1,49-2,9600,",
                                      "Point,2,Point_Two,Essen,P_2,-Unpublished-,9600,"}));
  list.options.germanPointList = true;
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].address, (FidoAddress{2, 241, 5, 1}));
  EXPECT_EQ(records[0].flags, kV7FlagPoint);
  EXPECT_EQ(records[1].address, (FidoAddress{2, 241, 5, 2}));
  EXPECT_EQ(records[1].phone, "");  // a point is never redirected
  EXPECT_EQ(setup.context.networkCoordinators, 0u);
  EXPECT_EQ(setup.context.nodes, 0u);
  EXPECT_EQ(setup.context.points, 2u);
}

// ---- Filters ----------------------------------------------------------------

TEST(NodelistReader, IncCoordKeepsRejectedCoordinatorsAtOrAboveItsLevel) {
  CapturedRun run;
  CompileSetup setup;
  std::string text = crlf({"Zone,2,Z,L,O,1-1,300,", "Region,24,R,L,O,1-1,300,",
                           "Host,241,H,L,O,1-1,300,", "Hub,100,Hb,L,O,1-1,300,",
                           ",101,N,L,O,1-1,300,", "Host,242,H2,L,O,1-1,300,",
                           ",1,N2,L,O,1-1,300,"});
  ListDef& list = setup.addList("L.005", text);
  // The -1 parts fit any value, so this rejects net 241 as a whole, its host included.
  setup.compileDef->overrides.excAddr = {{2, 241, -1, -1}};
  // Brings the rejected host 241 back. Hub 100 is below that level and stays out together with
  // node 101, which makes the two excluded entries.
  list.options.incCoord = kLevelHost;
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2].address, (FidoAddress{2, 241, 0, 0}));
  EXPECT_EQ(records[3].address, (FidoAddress{2, 242, 0, 0}));
  EXPECT_EQ(setup.context.excluded, 2u);
  // Entries are counted before the filter, so all seven lines are in here though five records are
  // written.
  EXPECT_EQ(setup.context.nodes, 7u);
}

TEST(NodelistReader, IncAddrSelectsARegionByItsNumber) {
  CapturedRun run;
  CompileSetup setup;
  std::string text = crlf({"Zone,2,Z,L,O,1-1,300,", "Region,24,R,L,O,1-1,300,",
                           "Host,241,H,L,O,1-1,300,", ",1,N,L,O,1-1,300,",
                           "Region,25,R,L,O,1-1,300,", "Host,251,H,L,O,1-1,300,",
                           ",1,N,L,O,1-1,300,"});
  ListDef& list = setup.addList("L.005", text);
  // 24 is a region and no net. Host 241 and its node pass because they follow that Region line,
  // although their net number is a different one.
  list.overrides.incAddr = {{2, 24, -1, -1}};
  // No coordinator reaches this level, so none is kept against the filter. Out go the zone, region
  // 25, host 251 and its node.
  list.options.incCoord = kLevelAboveZone;
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].address, (FidoAddress{2, 241, 1, 0}));
  EXPECT_EQ(setup.context.excluded, 4u);
}

// ---- Index entries ----------------------------------------------------------

const std::string kSysops = crlf({
    "Host,241,Net,Essen,John_Q_Public,1-1,300,",
    ",1,One,Essen,Sysop,1-1,300,",
    ",2,Two,Essen,Averyveryverylongfirstname_Middlename_Surname_X,1-1,300,",
    ",3,Three,Essen,Trailing_,1-1,300,",
});

TEST(NodelistReader, SysopEntriesInMemoryMode) {
  CapturedRun run;
  CompileSetup setup;
  // Sysop names are gathered for an output that uses them, here the user list; the path is set for
  // that and the file is not looked at.
  setup.compileDef->userListPath = setup.dir.file("FIDOUSER.LST");
  setup.compileDef->sysDup = {{2, 241, 1, 0}};
  ListDef& list = setup.addList("L.005", kSysops, {2, -1, -1, -1});
  list.options.sysOpLst = true;
  // Node 3 is left out on purpose. It still gets its address entry, with an empty name.
  list.overrides.incSysOp = {{2, 241, 0, 0}, {2, 241, 1, 0}, {2, 241, 2, 0}};
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 4u);
  const auto& entries = setup.storeEntries();
  // One entry for each record, in the order of the list, so the same index serves for both in the
  // loop.
  ASSERT_EQ(entries.size(), 4u);
  struct Expected {
    FidoAddress address;
    uint8_t sysDup;
    const char* name;
  } expected[] = {
      {{2, 241, 0, 0}, 0, "Public, John Q"},
      {{2, 241, 1, 0}, 1, "Sysop"},
      // Cut to 40 characters first: "...Middlename_Su".
      {{2, 241, 2, 0}, 0, "Su, Averyveryverylongfirstname Middlename"},
      {{2, 241, 3, 0}, 0, ""},  // not selected by IncSysOp
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(EntryStore::address(entries[i]), expected[i].address) << i;
    // An entry finds its record by this offset, which is why it is compared with the offset the
    // decoder met.
    EXPECT_EQ(EntryStore::dataOffset(entries[i]), records[i].offset) << i;
    EXPECT_EQ(EntryStore::sysDup(entries[i]), expected[i].sysDup) << i;
    EXPECT_STREQ(EntryStore::name(entries[i]), expected[i].name) << i;
  }
}

TEST(NodelistReader, AddressAndSysopEntriesInFileMode) {
  CapturedRun run;
  CompileSetup setup(false);
  // The sysop index is the other output that needs the names, set in place of the user list.
  setup.compileDef->sysopIndexPath = setup.dir.file("SYSOP");
  ListDef& list = setup.addList("L.005", kSysops, {2, -1, -1, -1});
  list.options.sysOpLst = true;
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 4u);
  std::string addresses = setup.dir.read("NodexNdx.$$$");
  std::string sysops = setup.dir.read("SysOpLst.$$$");
  // Whole entries only: later steps can walk these files in fixed steps, with nothing between the
  // entries.
  ASSERT_EQ(addresses.size(), 4 * kAddressEntrySize);
  ASSERT_EQ(sysops.size(), 4 * kSysopEntrySize);
  for (std::size_t i = 0; i < 4; ++i) {
    // An address entry is the address in 8 bytes, then the offset of the record.
    auto* a = reinterpret_cast<const uint8_t*>(addresses.data()) + i * kAddressEntrySize;
    EXPECT_EQ(getAddress(a), records[i].address) << i;
    EXPECT_EQ(getU32(a + 8), records[i].offset) << i;
    // A sysop entry starts with the offset, then the address at 4, the name at 12 and the
    // duplicate mark at 54. That leaves 42 bytes for the name: the 40 characters of the cut field,
    // one more because the last underscore becomes a comma and a blank, and the terminator.
    auto* s = reinterpret_cast<const uint8_t*>(sysops.data()) + i * kSysopEntrySize;
    EXPECT_EQ(getU32(s), records[i].offset) << i;
    EXPECT_EQ(getAddress(s + 4), records[i].address) << i;
    EXPECT_EQ(s[54], 0) << i;
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(sysops.data()) + 12, "Public, John Q");
  EXPECT_STREQ(reinterpret_cast<const char*>(sysops.data()) + 3 * kSysopEntrySize + 12,
               ", Trailing");
}

TEST(NodelistReader, NoSysopEntriesWithoutSysOpLst) {
  CapturedRun run;
  CompileSetup setup;
  // An output that needs the names is asked for, but sysOpLst stays off, and the list option
  // decides.
  setup.compileDef->userListPath = setup.dir.file("FIDOUSER.LST");
  ListDef& list = setup.addList("L.005", kSysops, {2, -1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  setup.finish();
  for (const uint8_t* entry : setup.storeEntries()) EXPECT_STREQ(EntryStore::name(entry), "");
}

// ---- Odd input --------------------------------------------------------------

TEST(NodelistReader, LongLinesArriveInPieces) {
  CapturedRun run;
  CompileSetup setup;
  // 511 bytes, then the rest of the same line, which reads as a line of its own.
  std::string head = ",1,Sys,Loc,Op,1-1,300,";
  // The head is 22 bytes, so 489 X fill the first piece up to 511 and ",3,Tail" opens the next
  // one. Two lines of the file thus give three records.
  std::string body = head + std::string(511 - head.size(), 'X') + ",3,Tail,L,O,1-3,300,\r\n" +
                     crlf({",2,Two,L,O,1-2,300,"});
  ListDef& list = setup.addList("L.005", withHeader(body), {1, 1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(runState().errorlevel, 0);  // the CRC covers every piece
  auto records = setup.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].address, (FidoAddress{1, 1, 1, 0}));
  EXPECT_EQ(records[1].address, (FidoAddress{1, 1, 3, 0}));
  EXPECT_EQ(records[1].systemName, "TAIL");
  EXPECT_EQ(records[2].address, (FidoAddress{1, 1, 2, 0}));
}

TEST(NodelistReader, NulBytesEndTheLineButNotTheCrc) {
  CapturedRun run;
  CompileSetup setup;
  // Put together from parts, because a literal with a NUL in it would end there when turned into a
  // string. What follows the NUL, CM included, must not reach the record.
  std::string body = std::string(",1,Sys", 6) + '\0' + "tem,Loc,Op,1-1,300,CM\r\n" +
                     crlf({",2,Tw\x1Ao,L,O,1-2,300,"}) +  // 0x1A inside a line is a byte like others
                     // A CR two bytes before the NUL is taken for a line end: the
                     // comma after it is past the line.
                     std::string(",3,Sys\r,", 8) + '\0' + "Loc,Op,1-3,300,CM\r\n";
  ListDef& list = setup.addList("L.005", withHeader(body), {1, 1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  // withHeader counts all bytes, those after a NUL too, so a reader that stopped its CRC at the
  // NUL would end with an error here.
  EXPECT_EQ(runState().errorlevel, 0);
  auto records = setup.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].systemName, "SYS");
  EXPECT_EQ(records[0].location, "");
  EXPECT_EQ(records[0].flags, 0);
  EXPECT_EQ(records[1].systemName, "TW O");
  EXPECT_EQ(records[2].address, (FidoAddress{1, 1, 3, 0}));
  EXPECT_EQ(records[2].systemName, "SYS");
  EXPECT_EQ(records[2].location, "");

  // The lines are taken in runs of a few hundred; a NUL far down the list,
  // in a run of its own, ends its line just the same.
  CompileSetup later;
  std::string many;
  for (int node = 1; node <= 600; ++node) {
    many += "," + std::to_string(node) + ",Sys,Loc,Op,1-1,300,CM\r\n";
  }
  // Node 601 comes after 600 lines without a NUL, so a reader that looked for one in its first run
  // alone would read on to "tem" and CM.
  many += std::string(",601,Sys", 8) + '\0' + "tem,Loc,Op,1-1,300,CM\r\n";
  ListDef& longList = later.addList("M.005", withHeader(many), {1, 1, -1, -1});
  ASSERT_TRUE(later.compile(longList));
  records = later.records();
  ASSERT_EQ(records.size(), 601u);
  // The line just before is whole, so the NUL shortens its own line and no other.
  EXPECT_EQ(records[599].location, "LOC");
  EXPECT_EQ(records[600].systemName, "SYS");
  EXPECT_EQ(records[600].location, "");
  EXPECT_EQ(records[600].flags, 0);
}

TEST(NodelistReader, LineFeedLineEndsAreRemovedToo) {
  CapturedRun run;
  CompileSetup setup;
  // CM stands last on both lines. A line feed left on the first would make the flag "CM" and one
  // byte more, which is not the whole flag; the second line ends with the file and has no line end
  // to remove.
  ListDef& list = setup.addList("PRIVATE.LST", ",1,One,Loc,Op,1-1,300,XA,CM\n,2,Two,Loc,Op,1-1,300,CM",
                                {1, 1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].flags, kV7FlagCm);
  EXPECT_EQ(records[1].flags, kV7FlagCm);
}

// ---- Failures ---------------------------------------------------------------

// The reader hands back the first failure and stops there; it says nothing
// and sets no errorlevel, which the per-list driver does.
TEST(NodelistReader, FailuresAreReturnedUnsaid) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool userBreak;
    Failure error;
    // Entries counted when the reader stops.
    unsigned nodes;
  };
  const Case cases[] = {
      {"missing", nullptr, false, Failure::kListCannotOpen, 0},
      {"empty", "", false, Failure::kListCannotRead, 0},
      {"header alone", ";A List for Day number 005 : 12345\r\n", false, Failure::kListEmpty, 0},
      {"break", ",1,One,L,O,1-1,300,\r\n,2,Two,L,O,1-2,300,\r\n", true, Failure::kUserBreak, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedRun run;
    CompileSetup setup;
    ListDef& list = setup.addList("L.005", c.content ? c.content : "", {1, 1, -1, -1});
    if (!c.content) test::removeEntry(list.name);
    // compile() does this and the steps below itself; here the reader is driven by hand, so the
    // outputs have to be opened first.
    setup.open();
    auto reader = makeNodelistReader(setup.config.global, list, setup.runOf(list), setup.context,
                                     *setup.compileDef);
    // Succeeds even when the list file is missing; that failure comes from read().
    ASSERT_TRUE(reader->prepare().ok());
    // Set just around read() and cleared before close(), so the break is seen by the reading
    // alone.
    runState().userBreak = c.userBreak;
    const ListRead read = reader->read(true);
    runState().userBreak = false;
    reader->close();
    EXPECT_EQ(read.failure.failure, c.error);
    // A break is noticed after an entry has been handled, hence one node in that case and none in
    // the others.
    EXPECT_EQ(setup.context.nodes, c.nodes);
    EXPECT_EQ(run.console().find("Nodelist File"), std::string::npos) << run.console();
    EXPECT_EQ(runState().errorlevel, 0);
  }
}

TEST(NodelistReader, FullDiskCutsTheDataFileAndEndsWith4) {
  NEEDS_REAL_FIXTURES();
  CapturedRun run;
  FaultPlatform faults;
  // Faults strike files whose name has this in it, from the first write on, so the list itself and
  // the other outputs are written normally.
  faults.writeFilter = "NODEX.DAT";
  faults.failWriteAt = 1;
  // In place before CompileSetup opens its files, and destroyed after it, since locals go in
  // reverse order.
  ScopedPlatform scoped(faults);
  CompileSetup setup;
  ListDef& list = setup.addList("NODELIST.122", test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  EXPECT_EQ(endsRunWith([&] { setup.compile(list); }), kDiskFull);
  EXPECT_NE(run.console().find("\n\nDisk Full writing nodelist files !\n\n"), std::string::npos);
  setup.finish();
  // The data file is cut back to nothing, so no half-written file is left that could pass for a
  // compiled list.
  EXPECT_EQ(setup.dir.read("NODEX.DAT").size(), 0u);
}

TEST(NodelistReader, FullDiskOnSysopEntriesEndsWith4) {
  NEEDS_REAL_FIXTURES();
  CapturedRun run;
  FaultPlatform faults;
  faults.writeFilter = "SysOpLst";
  faults.failWriteAt = 1;
  ScopedPlatform scoped(faults);
  // File mode, because the work file SysOpLst.$$$ is written just there.
  CompileSetup setup(false);
  setup.compileDef->userListPath = setup.dir.file("FIDOUSER.LST");
  ListDef& list = setup.addList("NODELIST.122", test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  list.options.sysOpLst = true;
  EXPECT_EQ(endsRunWith([&] { setup.compile(list); }), kDiskFull);
  EXPECT_NE(run.console().find("\nDisk Full writing SysOpLst.$$$\n\n"), std::string::npos);
  setup.finish();
  // The write that failed was on another file, yet the data file is cut as well: without its index
  // entries it is of no use.
  EXPECT_EQ(setup.dir.read("NODEX.DAT").size(), 0u);
}

TEST(NodelistReader, UserBreakCutsTheDataFileAndEndsWith11) {
  CapturedRun run;
  CompileSetup setup;
  ListDef& list = setup.addList("L.005", crlf({",1,One,L,O,1-1,300,", ",2,Two,L,O,1-2,300,"}),
                                {1, 1, -1, -1});
  // Set before the compile starts. The reader still completes one entry before it looks at the
  // flag, which the node count below shows.
  runState().userBreak = true;
  EXPECT_EQ(endsRunWith([&] { setup.compile(list); }), kUserBreak);
  EXPECT_EQ(setup.context.nodes, 1u);  // stopped after the first record
  setup.finish();
  // The record made before the break is taken back too.
  EXPECT_EQ(setup.dir.read("NODEX.DAT").size(), 0u);
}

}  // namespace
}  // namespace korvane
