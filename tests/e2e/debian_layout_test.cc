// examples/debian/korvane.cfg in its layout, moved into a scratch directory:
// the configuration directory stays as it was, the state and the serial file
// go to /var/lib/korvane, the status log to /var/log/korvane, lists and
// database to /var/spool/ftn, and the current directory of the run is left
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "e2e/debian_layout.h"
#include "report/message_base_reader.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kExample = std::string(KORVANE_SOURCE_DIR) + "/examples/debian/";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The example with its report area switched on.
std::string withReport(std::string config) {
  for (const char* keyword : {"MsgLogArea", "MsgFromNode", "MsgToNode", "MsgTo "}) {
    std::size_t at = config.find(std::string(";") + keyword);
    if (at != std::string::npos) config.erase(at, 1);
  }
  return config;
}

TEST(DebianLayout, StateLogAndDatabaseEachInTheirPlace) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  ScratchDir root, cwd;
  makeLayout(root.path(), withReport(readFile(kExample + "korvane.cfg")), readFile(kExample + "archivers.cfg"));
  const std::string etc = root.file("etc/korvane");
  const auto configuration = snapshot(etc);
  const std::vector<std::string> args = {"-c" + etc + "/korvane.cfg"};

  BinaryRun first = runKorvaneBinary(cwd.path(), args, pinnedAt("2026-01-06 06:00:00"));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(snapshot(etc), configuration);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_EQ(root.list("var/lib/korvane"), (std::vector<std::string>{"korvane.Dat", "korvane.Mid"}));
  EXPECT_EQ(firstListState(root.file("var/lib/korvane/korvane.Dat")).listDay, 5);
  EXPECT_TRUE(inOrder(root.read("var/log/korvane/korvane.log"),
                      {"KRVN Begin, Korvane 1.31 DOS 32\r\n", "KRVN End, Korvane 1.31 DOS 32\r\n"}));
  EXPECT_EQ(root.list("var/spool/ftn/nodelist"),
            (std::vector<std::string>{"FIDOUSER.LST", "NODELIST.005", "NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}));
  EXPECT_EQ(readSquishBase(root.file("var/spool/ftn/msgbase/korvane")).messages.size(), 1u);

  // The next run reads the state from its own directory: nothing is new.
  BinaryRun second = runKorvaneBinary(cwd.path(), args, pinnedAt("2026-01-06 07:00:00"));
  EXPECT_EQ(second.status, 100) << second.out;
  EXPECT_EQ(snapshot(etc), configuration);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// The words after the keyword of the first line of `text` that begins with
// it (after blanks).
std::vector<std::string> wordsAfter(const std::string& text, const std::string& keyword) {
  for (const std::string& line : linesOf(text)) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word != keyword) continue;
    std::vector<std::string> words;
    while (in >> word && word[0] != ';') words.push_back(word);
    return words;
  }
  ADD_FAILURE() << "no line " << keyword;
  return {};
}

// The Debian configuration reads binkd's inbound, and every document, example
// and unit names the one database directory of its Version7 line: the
// service may write where the run writes, the path unit watches where the
// archives arrive, and no text names another place for a database.
TEST(DebianLayout, OneInboundAndOneDatabaseDirectoryEverywhere) {
  const std::string config = readFile(kExample + "korvane.cfg");
  const std::string database = wordsAfter(config, "Version7").at(0);
  const std::string inbound = wordsAfter(config, "ArcPath").at(0);
  EXPECT_EQ(inbound, "/var/spool/ftn/inb");  // binkd's, as its package makes it
  EXPECT_EQ(wordsAfter(config, "InputPath").at(0), database);
  const std::string units = std::string(KORVANE_SOURCE_DIR) + "/dist/systemd/";
  std::vector<std::string> writable;
  for (const std::string& line : linesOf(readFile(units + "korvane.service"))) {
    if (line.rfind("ReadWritePaths=", 0) != 0) continue;
    std::istringstream in(line.substr(15));
    for (std::string word; in >> word;) writable.push_back(word);
  }
  std::sort(writable.begin(), writable.end());
  EXPECT_EQ(writable, (std::vector<std::string>{inbound, database}));
  EXPECT_NE(readFile(units + "korvane.path").find("\nPathChanged=" + inbound + "\n"), std::string::npos);

  // An absolute path whose last part is "nodelist" names a database
  // directory; the inbound is binkd's.
  const std::string root = KORVANE_SOURCE_DIR;
  std::vector<std::string> texts = {root + "/README.md", root + "/doc/korvane.1", root + "/doc/korvane16.1"};
  for (const auto& e : fs::recursive_directory_iterator(root + "/examples")) {
    if (e.is_regular_file() && e.path().filename() != "SAMPLE.005") texts.push_back(e.path().string());
  }
  for (const auto& e : fs::directory_iterator(units)) texts.push_back(e.path().string());
  auto inName = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  };
  int found = 0;
  for (const std::string& path : texts) {
    const std::string text = readFile(path);
    for (std::size_t at = text.find("/nodelist"); at != std::string::npos;
         at = text.find("/nodelist", at + 1)) {
      const std::size_t end = at + 9;
      if (end < text.size() && inName(text[end])) continue;
      std::size_t begin = at;
      while (begin > 0 && (inName(text[begin - 1]) || text[begin - 1] == '/')) --begin;
      if (text[begin] != '/' || begin == at) continue;  // relative, such as examples/nodelist
      EXPECT_EQ(text.substr(begin, end - begin), database) << path;
      ++found;
    }
    EXPECT_EQ(text.find("/var/spool/ftn/inbound"), std::string::npos) << path;
  }
  EXPECT_GT(found, 5);
}

// A state directory that is not there is not made: the run says that it
// could not save its state, ends with 14, and nothing is written beside
// the configuration.
TEST(DebianLayout, AMissingStateDirectoryIsReported) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  ScratchDir root;
  makeLayout(root.path(), readFile(kExample + "korvane.cfg"), readFile(kExample + "archivers.cfg"));
  fs::remove(root.file("var/lib/korvane"));
  const std::vector<std::string> args = {"-c" + root.file("etc/korvane/korvane.cfg")};
  BinaryRun first = runKorvaneBinary(root.path(), args, pinnedAt("2026-01-06 06:00:00"));
  EXPECT_EQ(first.status, 14) << first.out;
  EXPECT_NE(first.out.find("Cannot save data to \"" + root.file("var/lib/korvane/korvane.Dat") +
                           "\" (No such file or directory)\n"),
            std::string::npos)
      << first.out;
  EXPECT_FALSE(fs::exists(root.file("var/lib/korvane")));
  EXPECT_FALSE(fs::exists(root.file("etc/korvane/korvane.Dat")));
}


// The command of the line of korvane.cron (after its five time fields and
// the user), with the layout moved below `root` and this build's program in
// place of /usr/bin/korvane.
std::string cronCommand(const std::string& root) {
  for (const std::string& line : linesOf(readFile(kExample + "korvane.cron"))) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t at = 0;
    for (int field = 0; field < 6; ++field) {
      at = line.find_first_not_of(" \t", at);
      at = line.find_first_of(" \t", at);
    }
    std::string command = movedBelow(line.substr(line.find_first_not_of(" \t", at)), root);
    const std::string program = "/usr/bin/korvane ";
    std::size_t p = command.find(program);
    if (p != std::string::npos) command.replace(p, program.size(), std::string(KORVANE_BINARY) + " ");
    return command;
  }
  ADD_FAILURE() << "no cron line in korvane.cron";
  return "";
}

struct CronJob {
  std::string mail;  // everything the job printed: what cron mails
  int status = -1;
};

// The command as cron runs it: /bin/sh -c with cron's environment only,
// without a terminal, on a pinned clock.
CronJob runAsCron(const std::string& root, const std::string& command, const BinaryOptions& clock) {
  std::string env = "PATH=/usr/bin:/bin SHELL=/bin/sh HOME=" + shellWord(root) + " LOGNAME=ftn";
  for (const std::string& entry : clock.env) env += " " + shellWord(entry);
  // A sanitized build needs its options to run beside the preloaded clock.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env += " " + shellWord(std::string(name) + "=" + value);
  }
  const std::string full = "cd " + shellWord(root) + " && setsid -w env -i " + env + " /bin/sh -c " +
                           shellWord(command) + " </dev/null 2>&1; echo \"<$?>\"";
  std::string out = commandOutput(full);
  CronJob job;
  std::size_t mark = out.rfind('<');
  if (mark != std::string::npos) {
    job.status = std::atoi(out.c_str() + mark + 1);
    job.mail = out.substr(0, mark);
  }
  return job;
}

// -q is understood by the program of this build.
bool quietOptionKnown() {
  ScratchDir dir;
  BinaryRun probe = runKorvaneBinary(dir.path(), {"-q", "-h"});
  return probe.out.find("Can't understand") == std::string::npos;
}

class CronLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveProgram("zip") || !haveProgram("unzip") || !haveProgram("setsid")) {
      GTEST_SKIP() << "zip, unzip and setsid are needed";
    }
    std::optional<BinaryOptions> pinned = pinnedInProcess("2026-01-06 06:00:00");
    if (!pinned) GTEST_SKIP() << "libfaketime is needed";
    clock = *pinned;
    makeLayout(root.path(), readFile(kExample + "korvane.cfg"), readFile(kExample + "archivers.cfg"));
    command = cronCommand(root.path());
  }
  ScratchDir root;
  BinaryOptions clock;
  std::string command;
};

// A compilation and a run with nothing new send no mail.
TEST_F(CronLine, SuccessAndNothingNewMailNothing) {
  if (!quietOptionKnown()) GTEST_SKIP() << "this build of the program has no -q";
  CronJob first = runAsCron(root.path(), command, clock);
  EXPECT_EQ(first.status, 0) << first.mail;
  EXPECT_EQ(first.mail, "");
  EXPECT_TRUE(root.exists("var/spool/ftn/nodelist/NODEX.NDX"));
  CronJob second = runAsCron(root.path(), command, clock);
  EXPECT_EQ(second.status, 100) << second.mail;
  EXPECT_EQ(second.mail, "");
}

// A run that fails mails what went wrong.
TEST_F(CronLine, AFailureIsMailed) {
  fs::remove(root.file("etc/korvane/archivers.cfg"));
  CronJob job = runAsCron(root.path(), command, clock);
  EXPECT_EQ(job.status, 5) << job.mail;
  EXPECT_NE(job.mail.find(root.file("etc/korvane/archivers.cfg")), std::string::npos) << job.mail;
}

// While the previous run holds the lock, the next one is skipped without
// a word and without touching anything.
TEST_F(CronLine, ARunWhileThePreviousOneWorksIsSkippedSilently) {
  const std::string lock = root.file("var/lib/korvane/korvane.lock");
  CronJob job = runAsCron(root.path(), "/usr/bin/flock " + shellWord(lock) + " /bin/sh -c " + shellWord(command),
                          clock);
  EXPECT_EQ(job.status, 1) << job.mail;
  EXPECT_EQ(job.mail, "");
  EXPECT_FALSE(root.exists("var/log/korvane/korvane.log"));
}

}  // namespace
}  // namespace korvane::test
