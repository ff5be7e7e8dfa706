#include "maint/list_proof.h"

#include "compile/compile_fixture.h"
#include "maint/maint_fixtures.h"
#include "run/errorlevels.h"

namespace korvane::test {
namespace {

const std::vector<std::string> kBody = {",1,Node_One,Town,John_Sysop,1-555-0001,9600,CM",
                                        ",2,Node_Two,Town,Jane_Sysop,1-555-0002,9600,CM"};

// Overwrites the five CRC digits behind the first " : ", so the list must hold that separator, as
// makeNodelist's header does. A five-digit crc keeps the length, and the body is untouched.
std::string withHeaderCrc(const std::string& list, const char* crc) {
  std::string out = list;
  out.replace(out.find(" : ") + 3, 5, crc);
  return out;
}

// A candidate list against a current one: whether it may replace it, the
// errorlevel and what is said.
TEST(ListProof, ANewGenerationMustProveItselfAgainstACurrentOneWithACrc) {
  const std::string current = makeNodelist(116, kBody);
  const std::string sound = makeNodelist(123, {",3,Node_Three,Town,Joe_Sysop,1-555-0003,300,"});
  std::string randomBytes;
  for (int i = 0; i < 300; ++i) randomBytes += static_cast<char>((i * 7919 + 13) % 256);
  std::string damaged = sound;
  damaged[damaged.find("Three")] = 't';
  const std::string privateList = ";Private list of a point net\r\n" + kBody[0] + "\r\n";
  struct Case {
    const char* label;
    std::string current;  // empty: no current generation
    std::string candidate;
    bool continueOnCrcError;
    bool taken;
    int errorlevel;
    std::string said;  // on the console, in this order
  };
  const std::string refused = "New list \"CAND\" refused, \"CUR\" stays in use\n";
  const Case cases[] = {
      {"sound newer list", current, sound, false, true, 0, ""},
      {"sound list ending at 0x1A, junk after it", current, sound + "junk\r\n", false, true, 0, ""},
      {"random bytes", current, randomBytes, false, false, kListCrcError,
       "Error: no CRC header line in \"CAND\" !\n" + refused},
      {"NUL bytes", current, std::string(100000, '\0'), false, false, kListCrcError,
       "Error: no CRC header line in \"CAND\" !\n" + refused},
      {"private list without header", current, privateList, false, false, kListCrcError,
       "Error: no CRC header line in \"CAND\" !\n" + refused},
      {"header and nothing else", current, headerOf(sound), false, false, kListCrcError,
       "Empty Nodelist File \"CAND\"\n" + refused},
      {"empty file", current, "", false, false, kListCrcError,
       "Empty Nodelist File \"CAND\"\n" + refused},
      {"wrong CRC", current, damaged, false, false, kListCrcError,
       "\n\nCRC ERROR: actual/expected CRC: "},
      {"wrong CRC under -r", current, damaged, true, true, kListCrcError,
       "\n\nCRC ERROR: actual/expected CRC: "},
      {"no header under -r", current, privateList, true, true, kListCrcError,
       "Error: no CRC header line in \"CAND\" !\nNew list \"CAND\" taken despite the error (-r)\n"},
      {"empty under -r", current, headerOf(sound), true, false, kListCrcError,
       "Empty Nodelist File \"CAND\"\n" + refused},
      // No line of it is a system: -r takes it no more than an empty list.
      {"random bytes under -r", current, randomBytes, true, false, kListCrcError,
       "Error: no CRC header line in \"CAND\" !\nNo system in Nodelist File \"CAND\"\n" +
           refused},
      {"header and comments", current, makeNodelist(123, {";S a comment", "Down,5,x,y,z,-,300,"}),
       false, false, kListCrcError, "No system in Nodelist File \"CAND\"\n" + refused},
      {"header and the end-of-file character", current, headerOf(makeNodelist(123, {})) + "\x1A",
       true, false, kListCrcError, "No system in Nodelist File \"CAND\"\n" + refused},
      {"damaged and no system under -r", current,
       withHeaderCrc(makeNodelist(123, {";S a comment"}), "00000"), true, false, kListCrcError,
       "No system in Nodelist File \"CAND\"\n" + refused},
      {"current without header", privateList, randomBytes, false, true, 0, ""},
      {"no current generation", "", randomBytes, false, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CapturedRun run;
    runState().options.continueOnCrcError = c.continueOnCrcError;
    ScratchDir dir;
    dir.write("NODELIST.123", c.candidate);
    std::string currentName;
    if (!c.current.empty()) {
      dir.write("NODELIST.116", c.current);
      currentName = dir.file("NODELIST.116");
    }
    const std::string candidate = dir.file("NODELIST.123");
    EXPECT_EQ(valueOf(mayReplaceList(candidate, "\"" + candidate + "\"", currentName)), c.taken);
    EXPECT_EQ(runState().errorlevel, c.errorlevel);
    std::string said = c.said;
    for (auto [from, to] : {std::pair<std::string, std::string>{"CAND", candidate},
                            std::pair<std::string, std::string>{"CUR", currentName}}) {
      for (std::size_t at = said.find(from); at != std::string::npos; at = said.find(from)) {
        said.replace(at, from.size(), to);
      }
    }
    EXPECT_NE(run.console().find(said), std::string::npos) << run.console();
    if (c.errorlevel == 0) {
      EXPECT_EQ(run.console(), "");
    }
  }
}

// The CRC is the nodelist reader's: over every byte of every line after the
// header, line ends included, up to a line that begins with 0x1A; the
// expected value is the number after the header's first colon.
TEST(ListProof, ChecksTheCrcAsTheNodelistReaderDoes) {
  ScratchDir dir;
  std::string body;
  for (const std::string& line : kBody) body += line + "\r\n";
  // A 0x1A inside a line is a byte like any other; a line longer than a
  // read (511 bytes) arrives in pieces, and a piece that begins with 0x1A
  // ends the list.
  body += "; inner \x1A byte\r\n;" + std::string(510, 'x');
  uint16_t crc = updateNodelistCrc(body, 0);
  char header[96];
  std::snprintf(header, sizeof header, ";A List: %05u : 99999\r\n", crc);
  dir.write("list", header + body + "\x1A" + "ignored after the end\r\n");
  ListCheck check = valueOf(checkList(dir.file("list")));
  EXPECT_EQ(check.outcome, ListCheck::kSound);
  EXPECT_EQ(check.actual, crc);
  EXPECT_EQ(check.expected, crc);

  dir.write("lf", withHeaderCrc(makeNodelist(5, kBody), "00000"));
  check = valueOf(checkList(dir.file("lf")));
  EXPECT_EQ(check.outcome, ListCheck::kCrcMismatch);
  EXPECT_EQ(check.expected, 0);
  EXPECT_EQ(check.actual, updateNodelistCrc(kBody[0] + "\r\n" + kBody[1] + "\r\n", 0));

  EXPECT_EQ(valueOf(checkList(dir.file("missing"))).outcome, ListCheck::kUnreadable);
  EXPECT_TRUE(carriesCrcHeader(dir.file("list")));
  dir.write("nocolon", ";A header without the colon\r\n" + body);
  EXPECT_FALSE(carriesCrcHeader(dir.file("nocolon")));
  EXPECT_EQ(valueOf(checkList(dir.file("nocolon"))).outcome, ListCheck::kNoHeader);
}

// A system is a line the nodelist reader compiles: a data line whose
// keyword is a coordinator's, a node's, a point's or none, and whose number
// is not 0 in its 16 bits.
TEST(ListProof, ASystemIsALineTheReaderCompiles) {
  struct Case {
    std::string line;
    bool system;
  };
  const Case cases[] = {
      {",1,Node,Town,Sysop,-Unpublished-,300,", true},
      {"Zone,2,Zone_Two,Town,Sysop,1-555,300,CM", true},
      {"region,24,R,Town,Sysop,1-555,300,", true},
      {"HOST,241,H,Town,Sysop,1-555,300,", true},
      {"Hub,100,H,T,S,1,300,", true},
      {"Pvt,5,P,T,S,-Unpublished-,300,", true},
      {"Hold,6,P,T,S,1,300,", true},
      {"Point,1,P,T,S,1,300,", true},
      {"Node,2:241/5,N,T,S,1,300,", true},
      {",65537,wraps to 1,T,S,1,300,", true},
      {"Boss,2:241/5", false},
      {"Down,7,D,T,S,1,300,", false},
      {"Unknown,8,U,T,S,1,300,", false},
      {"Regional,9,too long a keyword,T,S,1,300,", false},
      {",0,number 0,T,S,1,300,", false},
      {",65536,number 0 in 16 bits,T,S,1,300,", false},
      {",x,no number,T,S,1,300,", false},
      {"no comma at all", false},
      {";S ,1,a comment,T,S,1,300,", false},
      {"", false},
      {std::string("\0,1,after a NUL,T,S,1,300,", 26), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string list = makeNodelist(5, {c.line});
    ListProver prover;
    prover.add(list);
    ListCheck check = prover.finish();
    EXPECT_EQ(check.hasSystem, c.system);
    EXPECT_EQ(check.outcome, c.system ? ListCheck::kSound : ListCheck::kNoSystem);
    // The reader agrees.
    CapturedRun quiet;
    CompileSetup setup;
    ListDef& compiled = setup.addList("L.005", list, {1, 1, -1, -1});
    ASSERT_TRUE(setup.compile(compiled));
    EXPECT_EQ(!setup.records().empty(), c.system);
  }
}

// The proof reads the bytes as lines of the reader, however they come: one
// at a time, as a whole, or in pieces that split lines (a line longer than
// 511 bytes is two lines, and one that begins with 0x1A ends the list).
TEST(ListProof, TheSameBytesInAnyPiecesGiveTheSameProof) {
  const std::string longComment = ";" + std::string(510, 'x');
  const std::vector<std::string> lists = {
      makeNodelist(5, kBody),
      makeNodelist(5, {";S comment", longComment}, false) + "\x1A,1,after the end,T,S,1,300,\r\n",
      makeNodelist(5, {longComment + ",1,a system in the second piece,T,S,1,300,"}),
      makeNodelist(5, kBody, false) + "\r\n,3,unterminated last line,T,S,1,300,",
      ";Private list\r\n" + kBody[0],
      headerOf(makeNodelist(5, {})),
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    ScratchDir dir;
    dir.write("list", lists[i]);
    const ListCheck read = valueOf(checkList(dir.file("list")));
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{511}, std::size_t{512}}) {
      ListProver prover;
      for (std::size_t at = 0; at < lists[i].size(); at += piece) {
        prover.add(std::string_view(lists[i]).substr(at, piece));
      }
      const ListCheck check = prover.finish();
      EXPECT_EQ(check.outcome, read.outcome) << piece;
      EXPECT_EQ(check.actual, read.actual) << piece;
      EXPECT_EQ(check.expected, read.expected) << piece;
      EXPECT_EQ(check.hasSystem, read.hasSystem) << piece;
    }
  }
  ScratchDir dir;
  const std::vector<ListCheck::Outcome> expected = {ListCheck::kSound,   ListCheck::kNoSystem,
                                                    ListCheck::kSound,   ListCheck::kCrcMismatch,
                                                    ListCheck::kNoHeader, ListCheck::kEmpty};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    dir.write("list", lists[i]);
    EXPECT_EQ(valueOf(checkList(dir.file("list"))).outcome, expected[i]) << i;
  }
}

TEST(ListProof, AUserBreakWhileAListIsCheckedEndsTheRun) {
  CapturedRun run;
  ScratchDir dir;
  std::vector<std::string> body(20000, ",1,Node,Town,Sysop,-Unpublished-,300,");
  dir.write("NODELIST.116", makeNodelist(116, kBody));
  dir.write("NODELIST.123", makeNodelist(123, body));
  runState().userBreak = true;
  EXPECT_EQ(endsRunWith([&] { return checkList(dir.file("NODELIST.123")); }), kUserBreak);
  EXPECT_EQ(endsRunWith([&] {
              valueOf(mayReplaceList(dir.file("NODELIST.123"), "x", dir.file("NODELIST.116")));
            }),
            kUserBreak);
}

}  // namespace
}  // namespace korvane::test
