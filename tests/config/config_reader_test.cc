/*
 * Tests how a configuration file is cut into lines and a line into tokens, and how the run ends
 * when the file cannot be read. After openConfigReader, repeated nextConfigLine calls give a
 * keyword and a cursor to the rest of the line; the token readers then take text from the front of
 * that cursor and advance it, so their order matters. Lower-level tests go through readLines or
 * work on a cursor directly, while the later ones read whole configurations and compare the
 * console and the errorlevel. A wrapped platform supplies read errors.
 */
#include "config/config_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/platform.h"
#include "config/config_test_helpers.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::endsRunWith;
using test::ConfigRun;
using test::InDirectory;
using test::ScratchDir;

// Owns copies of what the reader reported for one line, so it stays valid while reading goes on.
struct Line {
  int number;
  std::string keyword;
  std::string rest;
  std::string text;  // the prepared line
};

// Runs the reader over the content until it reports the end. Blank and comment lines do not appear
// in the result, but the numbers of the others show that they were counted.
std::vector<Line> readLines(const std::string& content) {
  ScratchDir dir;
  dir.write("T.CFG", content);
  ConfigReader reader;
  // An ASSERT would not compile here, because it returns without a value and this function has a
  // result.
  EXPECT_TRUE(openConfigReader(reader, dir.file("T.CFG")));
  std::vector<Line> lines;
  std::string keyword;
  std::string_view cursor;
  while (nextConfigLine(reader, keyword, cursor)) {
    // The cursor is a view that does not own its characters, so the rest is copied before the next
    // line is read.
    lines.push_back({reader.lineNumber, keyword, std::string(cursor), reader.line});
  }
  return lines;
}

// A semicolon starts a comment only outside quotes, trailing blanks are cut and a tab becomes one
// blank. Leading blanks stay in the text but not in the keyword: "\tdial\t\tx\t" turns into " dial
// x" with the keyword "dial" and the rest "x".
TEST(ConfigReader, PreparesEachLine) {
  struct Case {
    const char* input;
    const char* keyword;
    const char* rest;
    const char* text;
  } cases[] = {
      {"  InputPath   C:\\NODES   ; the nodelists\n", "InputPath", "C:\\NODES", "  InputPath   C:\\NODES"},
      {"MsgTo \"Joe; Sysop\" ; comment\n", "MsgTo", "\"Joe; Sysop\"", "MsgTo \"Joe; Sysop\""},
      // "" inside quotes is stepped over: the quotes stay open.
      {"MsgTo \"say \"\"hi;\"\" now\" ;x\n", "MsgTo", "\"say \"\"hi;\"\" now\"", "MsgTo \"say \"\"hi;\"\" now\""},
      {"\tdial\t\tx\t\n", "dial", "x", " dial  x"},
      {"nodelist a b\r\n", "nodelist", "a b", "nodelist a b"},  // CR before LF dropped
      {"last line without line feed", "last", "line without line feed", "last line without line feed"},
  };
  for (const Case& c : cases) {
    std::vector<Line> lines = readLines(c.input);
    ASSERT_EQ(lines.size(), 1u) << c.input;
    EXPECT_EQ(lines[0].keyword, c.keyword) << c.input;
    EXPECT_EQ(lines[0].rest, c.rest) << c.input;
    EXPECT_EQ(lines[0].text, c.text) << c.input;
  }
}

TEST(ConfigReader, BlankAndCommentLinesAreSkippedButCounted) {
  std::vector<Line> lines = readLines("\n   \n; only a comment\r\n\t\nNodeList x\n  ;\nend\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 5);
  EXPECT_EQ(lines[0].keyword, "NodeList");
  EXPECT_EQ(lines[1].number, 7);
}

// Pieces count as lines of their own: 600 characters give 255, 255 and 90, so the line after them
// is number 4.
TEST(ConfigReader, LongLinesAreReadInPiecesOf255) {
  std::vector<Line> lines = readLines(std::string(600, 'x') + "\nnext\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text.size(), 255u);
  EXPECT_EQ(lines[1].text.size(), 255u);
  EXPECT_EQ(lines[2].text.size(), 90u);
  EXPECT_EQ(lines[0].keyword.size(), 127u);  // readToken cuts the keyword
  EXPECT_EQ(lines[3].number, 4);
  EXPECT_EQ(lines[3].keyword, "next");
}

TEST(ConfigReader, CrLfCountsAsOneCharacterAtAPieceBoundary) {
  std::vector<Line> lines = readLines(std::string(254, 'a') + "\r\nk\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), 254u);
  EXPECT_EQ(lines[1].number, 2);
  EXPECT_EQ(lines[1].keyword, "k");
}

// Many lines, so that CR LF pairs and 255-character pieces fall on every
// place of the read-ahead buffer: a physical line of n characters is
// n / 255 + 1 counted lines, pieces of 255 and the rest (maybe empty).
TEST(ConfigReader, PiecesDoNotDependOnWhereTheBufferIsRefilled) {
  // A fixed seed gives the same content on every run, so a failure can be repeated.
  std::mt19937 random(3);
  std::string content;
  std::vector<std::pair<int, std::string>> expected;
  int number = 0;
  for (int i = 0; i < 400; ++i) {
    // About one line in four has 250 to 519 characters and so falls around the limits of 255 and
    // 510; the others have 1 to 120.
    std::size_t n = random() % 4 == 0 ? 250 + random() % 270 : 1 + random() % 120;
    std::string text(n, static_cast<char>('a' + i % 26));
    content += text + (random() % 2 ? "\r\n" : "\n");
    // Mirrors the reader's count. For n = 255 the loop runs twice: the first piece holds 255
    // characters and the second is empty.
    for (std::size_t k = 0; k <= n / 255; ++k) {
      ++number;
      std::string piece = text.substr(std::min(n, k * 255), 255);
      // An empty piece uses up a number but is not expected back, since the reader skips blank
      // lines.
      if (!piece.empty()) expected.emplace_back(number, piece);
    }
  }
  std::vector<std::pair<int, std::string>> got;
  for (const Line& line : readLines(content)) got.emplace_back(line.number, line.text);
  EXPECT_EQ(got, expected);
}

// A NUL drops the rest of its own line only, so "def ghi" is lost while the next line is read as
// usual. Ctrl-Z ends the whole file and hides what follows it.
TEST(ConfigReader, CtrlZEndsTheFileAndNulEndsTheLine) {
  // The length is passed because a string built from the bare literal would stop at its NUL. The
  // literal is split after \x1a because the 'a' of "after" would otherwise be read as a further
  // hex digit.
  std::vector<Line> lines = readLines(std::string("abc\0def ghi\nx y\n\x1a" "after\n", 22));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "abc");
  EXPECT_EQ(lines[1].text, "x y");
}

// On POSIX a directory can be opened for reading, so its refusal is tested apart from that of a
// missing file.
TEST(ConfigReader, OpenFailsForMissingFilesAndDirectories) {
  ScratchDir dir;
  ConfigReader reader;
  EXPECT_FALSE(openConfigReader(reader, dir.file("missing.cfg")));
  platform().makeDirectory(dir.file("sub"));
  EXPECT_FALSE(openConfigReader(reader, dir.file("sub")));
}

// The blanks after a token are consumed with it, which leaves the cursor at the start of the next
// one. A token over 127 characters is cut, but its remainder is skipped too and does not turn up
// as a second token.
TEST(TokenReaders, ReadTokenIsBlankDelimitedAndCut) {
  std::string_view cursor = "  abc   \"d e\"";
  EXPECT_EQ(readToken(cursor), "abc");
  EXPECT_EQ(cursor, "\"d e\"");
  EXPECT_EQ(readToken(cursor), "\"d");  // quotes are ordinary characters here
  EXPECT_EQ(readToken(cursor), "e\"");
  EXPECT_EQ(readToken(cursor), "");
  std::string long200(200, 'n');
  std::string line = long200 + " next";
  cursor = line;
  EXPECT_EQ(readToken(cursor), std::string(127, 'n'));
  EXPECT_EQ(cursor, "next");
}

// Backslashes become slashes, ".." is resolved and a relative name is completed from the base, or
// from the current directory if the base is empty. File mode drops a trailing separator; Directory
// mode makes the path end in one. "C:" has no special meaning and counts as a relative name. With
// no token the result is false and the path is the base.
TEST(TokenReaders, PathTokenModes) {
  ScratchDir dir;
  InDirectory here(dir.path());
  // Has to follow InDirectory, because the cases with an empty base are completed from the
  // directory current at that time.
  const std::string cwd = platform().currentDirectory();
  struct Case {
    const char* input;
    PathMode mode;
    const char* base;
    bool given;
    std::string path;
    const char* rest;
  } cases[] = {
      {"\"My Lists/a b.txt\" 3", PathMode::File, "/base/", true, "/base/My Lists/a b.txt", "3"},
      {"nodes\\NODELIST.???", PathMode::File, "/base/", true, "/base/nodes/NODELIST.???", ""},
      {"/abs\\x.txt y", PathMode::File, "/base/", true, "/abs/x.txt", "y"},
      {"x.txt", PathMode::File, "", true, cwd + "/x.txt", ""},
      {"../up/x.txt", PathMode::File, "/base/sub/", true, "/base/up/x.txt", ""},
      {"C:\\NODES\\", PathMode::File, "", true, cwd + "/C:/NODES", ""},  // one separator removed
      {"", PathMode::File, "/base/", false, "/base/", ""},
      {"arc", PathMode::Directory, "", true, cwd + "/arc/", ""},
      {"/", PathMode::Directory, "", true, "/", ""},
      {"made\\deep\\", PathMode::Directory, "", true, cwd + "/made/deep/", ""},
  };
  ConfigReader reader;
  for (const Case& c : cases) {
    std::string_view cursor = c.input;
    std::string path;
    EXPECT_EQ(readPathToken(reader, cursor, c.mode, c.base, path), c.given) << c.input;
    EXPECT_EQ(path, c.path) << c.input;
    EXPECT_EQ(cursor, c.rest) << c.input;
  }
  // Reading a name makes nothing.
  EXPECT_FALSE(platform().isDirectory(cwd + "/made"));
  EXPECT_FALSE(platform().isDirectory(cwd + "/arc"));

  std::string name(200, 'p');
  std::string_view cursor = name;
  std::string path;
  readPathToken(reader, cursor, PathMode::File, "/", path);
  // The name is cut to 143 characters before the base is put in front, so the slash is not
  // counted.
  EXPECT_EQ(path, "/" + std::string(143, 'p'));
}

// Quotes may open in the middle of a token. Outside them "" adds nothing, inside them it stands
// for one quote: say""s"a ""b"" c"d gives say, s, a "b" c and d joined together. The directory
// form also turns backslashes into slashes and ends in a slash, but an empty token stays empty.
TEST(TokenReaders, RestOfLineQuotedTokenAndText) {
  std::string_view cursor = "   copy a b   ";
  EXPECT_EQ(readRestOfLine(cursor), "copy a b");
  EXPECT_TRUE(cursor.empty());

  struct Case {
    const char* input;
    bool directory;
    const char* token;
    const char* rest;
  } cases[] = {
      {"\"C:\\Msg Area\\Net\" -$", true, "C:/Msg Area/Net/", "-$"},
      {"\\msg\\log\\ x", true, "/msg/log/", "x"},
      {"say\"\"s\"a \"\"b\"\" c\"d rest", false, "saysa \"b\" cd", "rest"},
      {" \t \"\" x", false, "", "x"},
      {"", true, "", ""},
  };
  for (const Case& c : cases) {
    cursor = c.input;
    EXPECT_EQ(c.directory ? readQuotedDirectory(cursor) : readQuotedToken(cursor), c.token)
        << c.input;
    EXPECT_EQ(cursor, c.rest) << c.input;
  }

  // Quoted text ends at its closing quote and drops what follows; unquoted text runs to the end of
  // the line without its outer blanks. Both keep the two blanks inside the name.
  cursor = "\"Joe  Sysop\" ignored";
  EXPECT_EQ(readText(cursor), "Joe  Sysop");
  cursor = " Joe  Sysop \t";
  EXPECT_EQ(readText(cursor), "Joe  Sysop");
}

// The skipped comment and the empty line still count, and the reported text keeps its leading
// blanks but loses the comment.
TEST(ConfigReader, LineErrorGivesThePhysicalLineNumberAndText) {
  ConfigRun c;
  EXPECT_EQ(c.read("; settings\n\n  MsgFromNode    ; no address\n" + test::kDial), kConfigError);
  EXPECT_EQ(c.console(), "Error in line 3: \"  MsgFromNode\"\n");
}

TEST(ConfigReader, BadConfigurationFilesEndWithTheirErrorlevel) {
  {
    ConfigRun c;
    EXPECT_EQ(endsRunWith([&] { return readConfiguration("NOSUCH.CFG", c.config); }), kCannotOpenConfig);
    EXPECT_EQ(c.console(), "Cannot open configuration file \"NOSUCH.CFG\" (No such file or directory)\n");
  }
  {
    ConfigRun c;
    platform().makeDirectory(c.full("DIR.CFG"));
    EXPECT_EQ(endsRunWith([&] { return readConfiguration("DIR.CFG", c.config); }), kCannotOpenConfig);
    EXPECT_EQ(c.console(), "Cannot open configuration file \"DIR.CFG\" (Is a directory)\n");
  }
  {
    // A binary file: control characters are not sent to the terminal, the
    // file ends at its Ctrl-Z, and without a dial table the run ends.
    ConfigRun c;
    // The first line ends at its NUL, so the escape sequence behind it is not shown, and the
    // control characters before it are printed as question marks. The dial table stands after the
    // Ctrl-Z and is therefore not seen. The explicit length keeps the NULs in the string.
    std::string binary("\x7f" "ELF\x02\x01\x01\0\0\0\0 \x1b[2J\xff\xfe\n\x81\x82 x\n\x1a" "dial\n- /\nend\n",
                       38);
    EXPECT_EQ(c.read(binary), kConfigError);
    EXPECT_EQ(c.console(),
              "\nUnknown or out of sequence cfg line 1:\n?ELF???\n\n"
              "\nUnknown or out of sequence cfg line 2:\n\x81\x82 x\n\n"
              "Dial table MUST be defined !\n");
  }
  {
    // 10,000 characters on one line: 40 pieces, each reported as a line.
    ConfigRun c;
    EXPECT_EQ(c.read(std::string(10000, 'x') + "\n" + test::kDial), -1);
    EXPECT_NE(c.console().find("Unknown or out of sequence cfg line 40:\n" + std::string(55, 'x') +
                               "\n\n"),
              std::string::npos);
    EXPECT_EQ(c.console().find("cfg line 41:"), std::string::npos);
    EXPECT_TRUE(c.config.global.dialTable.has_value());
  }
}

// Reads fail after the first block of the file.
class FailingReads : public PlatformWrapper {
 public:
  FailingReads() : PlatformWrapper(test::basePlatform()) {}
  std::unique_ptr<File> open(const std::string& path, Access access, Share share,
                             OpenOptions options) override {
    auto inner = target().open(path, access, share, options);
    // Other files, and a failed open, pass through unchanged; only a path containing BROKEN gets
    // the failing file.
    if (!inner || path.find("BROKEN") == std::string::npos) return inner;
    return std::make_unique<BrokenFile>(std::move(inner));
  }

 private:
  // Owns the real file and forwards the calls to it, apart from read and error.
  class BrokenFile : public File {
   public:
    explicit BrokenFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
    int64_t read(void* b, std::size_t n) override {
      // The count rises with each call, so the first read succeeds and the later ones fail;
      // seeking does not reset it.
      if (reads_++ > 0) return -1;
      // At most 16 bytes are handed out. That covers the 13 bytes of the dial table in the test
      // below but not the whole file, so a second read is needed.
      return inner_->read(b, n < 16 ? n : 16);
    }
    bool write(const void* d, std::size_t n) override { return inner_->write(d, n); }
    bool seek(int64_t o) override { return inner_->seek(o); }
    bool seekFromEnd(int64_t o) override { return inner_->seekFromEnd(o); }
    int64_t position() override { return inner_->position(); }
    int64_t size() override { return inner_->size(); }
    bool truncate(int64_t l) override { return inner_->truncate(l); }
    bool sync() override { return inner_->sync(); }
    bool close() override { return inner_->close(); }
    uint32_t modificationTime() override { return inner_->modificationTime(); }
    bool tryLockRange(int64_t o, int64_t l, LockKind k) override {
      return inner_->tryLockRange(o, l, k);
    }
    void unlockRange(int64_t o, int64_t l) override { inner_->unlockRange(o, l); }
    // On Linux 5 is EIO, which gives the text "Input/output error" expected on the console.
    int error() const override { return 5; }
    const std::string& path() const override { return inner_->path(); }

   private:
    std::unique_ptr<File> inner_;
    int reads_ = 0;
  };
};

// The part read before the failure already holds a complete dial table, so a reader that took the
// error for the end of the file would accept the configuration. The 100 semicolons only make the
// file longer than that first part.
TEST(ConfigReader, AReadErrorIsNotTakenForTheEndOfTheFile) {
  ConfigRun c;
  FailingReads failing;
  test::ScopedPlatform scoped(failing);
  c.dir.write("BROKEN.CFG", "dial\n- /\nend\n" + std::string(100, ';') + "\n");
  EXPECT_EQ(endsRunWith([&] { return readConfiguration("BROKEN.CFG", c.config); }), kCannotOpenConfig);
  EXPECT_EQ(c.console(), "Cannot open configuration file \"BROKEN.CFG\" (Input/output error)\n");
}

}  // namespace
}  // namespace korvane
