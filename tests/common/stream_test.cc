#include "common/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/memory_file.h"
#include "common/platform.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using test::HeldFile;

// The lines fgets reads from the bytes with a buffer of maxLength + 1
// bytes; the file position after each call gives its length, NULs and all.
std::vector<std::string> fgetsLines(std::string bytes, std::size_t maxLength) {
  std::vector<std::string> lines;
  if (bytes.empty()) return lines;
  FILE* f = fmemopen(bytes.data(), bytes.size(), "r");
  std::vector<char> buffer(maxLength + 1);
  long before = 0;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), f)) {
    long after = std::ftell(f);
    lines.emplace_back(bytes.substr(static_cast<std::size_t>(before),
                                    static_cast<std::size_t>(after - before)));
    before = after;
  }
  std::fclose(f);
  return lines;
}

std::string randomText(std::mt19937& random, std::size_t size) {
  const char bytes[] = {'a', 'b', '\n', '\r', '\0', ' ', '\x1a', ';'};
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    // Mostly letters, so that some lines are longer than the limit.
    text += random() % 8 == 0 ? bytes[random() % sizeof bytes] : 'x';
  }
  return text;
}

// Whatever the buffer, the limit and the bytes, the lines are those of
// fgets, and the lines handed out together are one piece of the file.
TEST(InputStream, LinesAreThoseOfFgets) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomText(random, random() % 3000);
    const std::size_t maxLength = 1 + random() % 40;
    const std::size_t bufferSize = maxLength + random() % 100;
    HeldFile held(text);
    held.file->readLimit = random() % 3 == 0 ? 1 + random() % 50 : 0;  // short reads too
    InputStream in(held.release(), bufferSize);
    SCOPED_TRACE("round " + std::to_string(round));

    std::vector<std::string> lines;
    std::string joined;
    while (true) {
      std::size_t count = 0;
      // Every other round the stream also says where the lines end.
      const bool withEnds = round % 2 == 1;
      std::size_t ends[5] = {};
      const std::size_t most = 1 + random() % 5;
      std::string_view run = withEnds ? in.nextLines(maxLength, most, count, ends)
                                      : in.nextLines(maxLength, most, count);
      if (count == 0) {
        EXPECT_TRUE(run.empty());
        break;
      }
      joined += run;
      std::size_t at = 0;
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = InputStream::lineLength(run.substr(at), maxLength);
        lines.emplace_back(run.substr(at, length));
        at += length;
        if (withEnds) {
          EXPECT_EQ(ends[i], at) << "line " << i;
        }
      }
      run.remove_prefix(at);
      EXPECT_TRUE(run.empty()) << "the run holds more than its lines";
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lines, fgetsLines(text, maxLength));
    EXPECT_FALSE(in.failed());
  }
}

TEST(InputStream, ReadLineCopiesLinesLongerThanTheBuffer) {
  const std::string text = std::string(40, 'a') + "\nshort\n" + std::string(70, 'b');
  HeldFile held(text);
  InputStream in(held.release(), 8);
  char line[64];
  std::vector<std::string> got;
  long n;
  while ((n = in.readLine(line, sizeof line)) > 0) got.emplace_back(line, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, fgetsLines(text, sizeof line - 1));
}

// The bytes read before a read error are handed out; then the stream
// ends, and says why.
TEST(InputStream, AReadErrorEndsTheLinesAfterWhatWasRead) {
  HeldFile held("one\ntwo\nthree\n");
  held.file->readLimit = 6;
  held.file->failReadAt = 2;
  InputStream in(held.release(), 64);
  EXPECT_EQ(in.nextLine(100), "one\n");
  EXPECT_EQ(in.nextLine(100), "tw");
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(in.nextLine(100), "");
  char line[16];
  EXPECT_EQ(in.readLine(line, sizeof line), -1);
}

TEST(InputStream, RewindStartsAgainAfterAnError) {
  HeldFile held("first\nsecond\n");
  held.file->readLimit = 3;
  held.file->failReadAt = 2;
  InputStream in(held.release(), 64);
  EXPECT_EQ(in.nextLine(100), "fir");
  EXPECT_TRUE(in.failed());
  held.file->failReadAt = 0;
  ASSERT_TRUE(in.rewind());
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(in.nextLine(100), "first\n");
}

TEST(Streams, TextOutputUsesCrLfAndLinesReadAsBytes) {
  test::ScratchDir dir;
  {
    OutputStream out(platform().open(dir.file("t.txt"), Access::Write, Share::DenyAll), 4, LineEnds::CrLf);
    out.printf("one\ntwo %d\n", 2);
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(dir.read("t.txt"), "one\r\ntwo 2\r\n");
  InputStream in(platform().open(dir.file("t.txt"), Access::Read, Share::DenyWrite), 3);
  char line[8];
  EXPECT_EQ(in.readLine(line, sizeof line), 5);
  EXPECT_STREQ(line, "one\r\n");
  EXPECT_EQ(in.readLine(line, 4), 3);  // a long line comes in pieces
  EXPECT_STREQ(line, "two");
  EXPECT_EQ(in.readLine(line, sizeof line), 4);
  EXPECT_EQ(in.readLine(line, sizeof line), 0);
}

TEST(Streams, WriterKeepsTheFirstFailure) {
  test::ScratchDir dir;
  test::FaultPlatform faults;
  faults.failWriteAt = 1;
  test::ScopedPlatform scoped(faults);
  OutputStream out(platform().open(dir.file("f"), Access::Write, Share::DenyAll), 4, LineEnds::AsWritten);
  out.write("abcdef", 6);  // the buffer fills and the first write fails
  EXPECT_TRUE(out.failed());
  EXPECT_FALSE(out.write("x", 1));
  EXPECT_FALSE(out.close());
}

}  // namespace
}  // namespace korvane
