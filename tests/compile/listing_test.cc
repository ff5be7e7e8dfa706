/*
 * Compiles lists through CompileSetup and compares the listings written on the way, and the text
 * of the comments message, with exact expected bytes. A test creates a CapturedRun, sets the start
 * time of the run, adds a list, points fidoTxt or fidoPrn into the temporary directory, and
 * compiles. The start time and the old file from leaveOldFile belong together: they decide whether
 * a listing is begun afresh or continued. The real list is held against golden files, and the
 * small lists spell out their output.
 */
#include "compile/listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "compile/compile_fixture.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::CompileSetup;
using test::crlf;

std::string goldenPath(const std::string& name) {
  return test::sourcePath("tests/compile/golden/" + name);
}

// A listing left from an earlier run, so that this run empties it.
void leaveOldFile(const std::string& path) {
  test::writeFile(path, "left from last week\r\n");
  // The time has to lie before the startTime that the tests set to now; a file as new as the run
  // would be continued, as the test of two lists in one run shows.
  test::setMTime(path, 1000000000u);
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa". An empty search text matches at each position and at the end, which gives the size plus
// one.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Listing, BothListingsOfTheRealList) {
  NEEDS_REAL_FIXTURES();
  CapturedRun run;
  runState().startTime = platform().now();
  CompileSetup setup;
  ListDef& list = setup.addList("NODELIST.122", test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  list.options.fidoTxt = setup.dir.file("NODELIST.TXT");
  list.options.fidoPrn = setup.dir.file("NODELIST.PRN");
  leaveOldFile(list.options.fidoTxt);
  leaveOldFile(list.options.fidoPrn);
  ASSERT_TRUE(setup.compile(list));
  std::string txt = setup.dir.read("NODELIST.TXT");
  std::string prn = setup.dir.read("NODELIST.PRN");
  // The golden files are rewritten before the comparison below reads them, so a run with this
  // variable set passes that comparison whatever the output was. Binary mode keeps the CR LF pairs
  // as they are.
  if (std::getenv("KORVANE_UPDATE_GOLDEN")) {  // after checking the new output by hand
    std::ofstream(goldenPath("NODELIST.TXT"), std::ios::binary) << txt;
    std::ofstream(goldenPath("NODELIST.PRN"), std::ios::binary) << prn;
  }
  // Compared inside EXPECT_TRUE, so a difference does not print two whole listings.
  EXPECT_TRUE(txt == test::readFile(goldenPath("NODELIST.TXT"))) << "FidoTxt differs from the golden file";
  EXPECT_TRUE(prn == test::readFile(goldenPath("NODELIST.PRN"))) << "FidoPrn differs from the golden file";
  const char* header = "FidoNet Nodelist for Friday, May 2, 2014 -- Day number 122 - P 1   \r\n\r\n";
  // rfind with position 0 can match at the start alone, so this is a test for a prefix. It holds
  // the heading fixed even when the golden files have just been rewritten.
  EXPECT_EQ(txt.rfind(header, 0), 0u);
  EXPECT_EQ(prn.rfind(header, 0), 0u);
  // Both listings break their pages at the same entries, whatever the width of their lines.
  EXPECT_EQ(countOf(txt, "\f"), countOf(prn, "\f"));
}

TEST(Listing, PageBreaksAtSixtyLinesAndAtFortyForHosts) {
  CapturedRun run;
  runState().startTime = platform().now();
  CompileSetup setup;
  std::string text;
  for (int i = 1; i <= 57 + 38; ++i) text += "," + std::to_string(i) + ",N,L,O,1-1,300,\r\n";
  text += "Host,5,H,L,O,1-1,300,\r\n";
  // The list has no Zone or Host line before its first entries, so zone 1 and net 1 are given as
  // the starting address; -1 leaves a part open.
  ListDef& list = setup.addList("PRIVATE.LST", text, {1, 1, -1, -1});
  list.options.fidoTxt = setup.dir.file("NODELIST.TXT");
  leaveOldFile(list.options.fidoTxt);
  ASSERT_TRUE(setup.compile(list));
  std::string txt = setup.dir.read("NODELIST.TXT");
  std::size_t first = txt.find('\f'), second = txt.find('\f', first + 1);
  // Covers a missing first form feed too: npos + 1 wraps to 0, and the second search then finds
  // nothing either.
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(countOf(txt, "\f"), 2u);
  // Page 1: 57 entries; the 58th starts page 2 (and is not counted there),
  // 37 more bring the count to 39, and the host makes it 40: page 3.
  EXPECT_EQ(countOf(txt.substr(0, first), "\r\n"), 2u + 57u);
  EXPECT_EQ(txt.substr(first + 1, 25), "Private List - P 2   \r\n\r\n");
  // The heading is 25 characters long, and the node number is set right-aligned in the 12 after
  // it.
  EXPECT_EQ(txt.substr(first + 1 + 25, 12), "          58");
  EXPECT_EQ(countOf(txt.substr(first, second - first), "\r\n"), 2u + 38u);
  // Taken to the end of the text, so the comparison also shows that nothing follows the host line.
  EXPECT_EQ(txt.substr(second + 1), "Private List - P 3   \r\n\r\nHOST       5 H                   "
                                    "1-1                  L                     300\r\n");
}

// A letter counts as a kind when text follows it after a blank. Thus ";F" and the bare ";S" fall
// under the kind ";", together with plain and empty comments, while "S Sysop note" is of kind S.
// The lines keep the order of the list: "ES" still gives the S line first.
TEST(Listing, CommentKindsForTheCommentsMessage) {
  const std::string text = crlf({";A Nodelist for Day number 005 : 00000", ";S Sysop note",
                                 ";E Error note", "; plain note", ";Unlisted", ";", ";A second",
                                 ";F", ";U Users", ";S"});
  struct Case {
    std::optional<std::string> msgRem;
    std::string expected;
  } cases[] = {
      {std::nullopt, ""},
      {"", "S Sysop note\rE Error note\r plain note\rUnlisted\r\rA second\rF\rU Users\rS\r"},
      {"S", "S Sysop note\r"},
      {";", " plain note\rUnlisted\r\rF\rS\r"},
      {"ES", "S Sysop note\rE Error note\r"},
  };
  for (const Case& c : cases) {
    CapturedRun run;
    CompileSetup setup;
    ListDef& list = setup.addList("L.005", text);
    // The number in the header is not the CRC of this body, and a failed check would make compile
    // return false.
    setup.runOf(list).flags.verifyCrc = false;
    list.options.msgRem = c.msgRem;
    ASSERT_TRUE(setup.compile(list));
    // An absent msgRem gives no heading at all, which differs from an empty one that selects all
    // kinds.
    std::string heading = c.msgRem ? "\r\rComments in \"" + list.name + "\"\r\r" : "";
    EXPECT_EQ(setup.commentsSink.text, heading + c.expected) << (c.msgRem ? *c.msgRem : "absent");
  }
}

TEST(Listing, CommentLinesInTheListings) {
  CapturedRun run;
  runState().startTime = platform().now();
  CompileSetup setup;
  // Here the first character alone decides, unlike in the comments message: ";Unlisted" and ";Fax"
  // are taken as kinds U and F and lose that letter. S and the lower-case u are left out, and a
  // bare ";A" becomes an empty line.
  ListDef& list = setup.addList(
      "L.005", crlf({";A Nodelist for Day number 005 : 00000", ";A", ";A second", ";S not listed",
                     ";Unlisted", ";Fax", ";u lower case", ",1,Sys,L,O,1-1,300,"}),
      {1, 1, -1, -1});
  setup.runOf(list).flags.verifyCrc = false;
  list.options.fidoTxt = setup.dir.file("NODELIST.TXT");
  leaveOldFile(list.options.fidoTxt);
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(setup.dir.read("NODELIST.TXT"),
            "Nodelist for Day number 005 - P 1   \r\n\r\n"
            "\r\n second\r\nnlisted\r\nax\r\n"
            "           1 Sys                 1-1                  L                     300\r\n");
}

TEST(Listing, EntriesUnderBossAndNodeLinesAreNotListed) {
  CapturedRun run;
  runState().startTime = platform().now();
  CompileSetup setup;
  // The Boss and Node lines switch the listing off for what follows, and the Host line switches it
  // on again. System names are cut to 19 characters, as the name of host 242 shows.
  ListDef& list = setup.addList(
      "POINTS.LST",
      crlf({"Point,1,Own_Point,Essen,P,1-1,300,", ",2,Plain_Point,Essen,P,1-1,300,",
            "Boss,2:241/5", ",1,Boss_Point,Essen,P,1-1,300,", "Node,2:241/6",
            ",7,Node_Seven,Essen,P,1-1,300,", "Host,242,A_very_long_system_name,Essen,H,1-1,300,",
            "Pvt,3,Private,Essen,P,-Unpublished-,300,"}),
      {2, 241, 5, -1});
  list.options.fidoTxt = setup.dir.file("NODELIST.TXT");
  leaveOldFile(list.options.fidoTxt);
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(setup.dir.read("NODELIST.TXT"),
            "Private List - P 1   \r\n\r\n"
            "POINT      1 Own_Point           1-1                  Essen                 300\r\n"
            "           2 Plain_Point         1-1                  Essen                 300\r\n"
            "HOST     242 A_very_long_system_ 1-1                  Essen                 300\r\n"
            "           3 Private             -Unpublished-        Essen                 300\r\n");
  auto records = setup.records();
  // The listing leaves entries out, the data file does not: all seven are compiled, the one made
  // by the Node line itself included. The Boss line makes no record.
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].address, (FidoAddress{2, 241, 5, 1}));
  EXPECT_EQ(records[1].address, (FidoAddress{2, 241, 2, 0}));  // a plain line under no boss
  EXPECT_EQ(records[2].address, (FidoAddress{2, 241, 5, 1}));
  EXPECT_EQ(records[3].address, (FidoAddress{2, 241, 6, 0}));
  EXPECT_EQ(records[4].address, (FidoAddress{2, 241, 7, 0}));
}

TEST(Listing, SecondListOfTheRunFollowsAFormFeed) {
  CapturedRun run;
  runState().startTime = platform().now();
  CompileSetup setup;
  // Both references are used after the second addList, so adding a list must leave the earlier
  // ones in place.
  ListDef& first = setup.addList("A.LST", crlf({",1,First,L,O,1-1,300,"}), {1, 1, -1, -1});
  ListDef& second = setup.addList("B.LST", crlf({",2,Second,L,O,1-1,300,"}), {1, 1, -1, -1});
  for (ListDef* list : {&first, &second}) list->options.fidoPrn = setup.dir.file("NODELIST.PRN");
  // Done once, before the first compile. The second compile finds a file written in this run and
  // adds to it after a form feed, with the page number starting again at 1.
  leaveOldFile(first.options.fidoPrn);
  ASSERT_TRUE(setup.compile(first));
  ASSERT_TRUE(setup.compile(second));
  std::string prn = setup.dir.read("NODELIST.PRN");
  EXPECT_EQ(prn,
            "Private List - P 1   \r\n\r\n"
            "           1 First               1-1                  L                   O      "
            "                300                               \r\n"
            "\f"
            "Private List - P 1   \r\n\r\n"
            "           2 Second              1-1                  L                   O      "
            "                300                               \r\n");
}

}  // namespace
}  // namespace korvane
