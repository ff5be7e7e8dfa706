#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "support/test_support.h"

namespace korvane {
namespace {

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

using test::ScratchDir;
using test::writeFile;

TEST(DosWildcard, MatchesAsEightThreeScans) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"NODELIST.123", "NODELIST.???", true},
      {"nodelist.123", "NODELIST.???", true},  // case ignored
      {"NODELIST.12", "NODELIST.???", true},   // "?" matches nothing at the end
      {"NODELIST.1234", "NODELIST.???", false},
      {"NODELIST", "NODELIST.???", true},
      {"NODELIS.123", "NODELIST.???", false},
      {"tqwnet.z05", "TQWNET.Z??", true},
      {"NODELIST.ZIP", "NODELIST.*", true},
      {"NODELIST", "NODELIST.*", true},
      {"SORT0001.$$$", "SORT????.$$$", true},
      {"SORT01.$$$", "SORT????.$$$", true},
      {"X.TXT", "*", true},
      {"NODEDIFF.123", "NODELIST.???", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesDosWildcard(c.name, c.pattern), c.match) << c.name << " vs " << c.pattern;
  }
}

TEST(FullPath, FoldsDotsAndSeparators) {
  EXPECT_EQ(fullPath("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(fullPath("\\nodes\\NODELIST.???"), "/nodes/NODELIST.???");
  EXPECT_EQ(fullPath("/a/b/"), "/a/b/");
  EXPECT_EQ(fullPath("/.."), "/");
  std::string cwd = platform().currentDirectory();
  EXPECT_EQ(fullPath("x.cfg"), cwd + "/x.cfg");
  EXPECT_EQ(fullPath("C:\\NODES"), cwd + "/C:/NODES");  // no drive letters on POSIX
  EXPECT_EQ(directoryPart("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(directoryPart("c.txt"), "");
  EXPECT_EQ(fileNamePart("/a/b/c.txt"), "c.txt");
}

// A fresh work file never writes through what stands under its name.
TEST(PosixPlatform, FreshFilesReplaceLinksAndLeftoversWithoutFollowingThem) {
  ScratchDir dir;
  dir.write("outside/target", "precious");
  dir.write("work/LEFTOVER.$$$", "old");
  ASSERT_EQ(::symlink(dir.file("outside/target").c_str(), dir.file("work/LINK.$$$").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("outside/none").c_str(), dir.file("work/DANGLING.$$$").c_str()), 0);
  ASSERT_EQ(::link(dir.file("outside/target").c_str(), dir.file("work/HARD.$$$").c_str()), 0);
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {{"LINK.$$$", false}, {"DANGLING.$$$", true}, {"HARD.$$$", false},
               {"LEFTOVER.$$$", true}, {"NEW.$$$", false}};
  for (const Case& c : cases) {
    OpenOptions options;
    options.fresh = true;
    options.temporary = c.temporary;
    auto file = platform().open(dir.file(std::string("work/") + c.name), Access::Write,
                                Share::DenyAll, options);
    ASSERT_TRUE(file) << c.name;
    ASSERT_TRUE(file->write("new", 3));
    ASSERT_TRUE(file->close());
    struct stat st;
    ASSERT_EQ(::lstat(dir.file(std::string("work/") + c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.temporary ? 0600u : 0666u & ~currentUmask()) << c.name;
    EXPECT_EQ(dir.read(std::string("work/") + c.name), "new");
  }
  EXPECT_EQ(dir.read("outside/target"), "precious");
  EXPECT_FALSE(dir.exists("outside/none"));
}

TEST(PosixPlatform, AFreshFileDoesNotTakeTheNameOfALockedOne) {
  for (bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary" : "fresh");
    ScratchDir dir;
    dir.write("NODEX.DA$", "in use");
    auto holder = platform().open(dir.file("NODEX.DA$"), Access::ReadWrite, Share::DenyAll);
    ASSERT_TRUE(holder);
    OpenOptions options;
    options.fresh = !temporary;
    options.temporary = temporary;
    EXPECT_FALSE(platform().open(dir.file("NODEX.DA$"), Access::Write, Share::DenyAll, options));
    EXPECT_EQ(platform().lastError(), kSharingViolation);
    EXPECT_EQ(dir.read("NODEX.DA$"), "in use");
    holder.reset();
    EXPECT_TRUE(platform().open(dir.file("NODEX.DA$"), Access::Write, Share::DenyAll, options));
  }
}

TEST(PosixPlatform, PrivateDirectoriesAreListedAndRemovedWithoutFollowingLinks) {
  ScratchDir dir;
  dir.write("outside/keep", "precious");
  const std::string made = platform().makePrivateDirectory(dir.path(), "KRVN");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(fileNamePart(made).substr(0, 4), "KRVN");
  EXPECT_EQ(fileNamePart(made).size(), 10u);
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(platform().makePrivateDirectory(dir.path(), "KRVN"), made);

  writeFile(made + "/NODELIST.123", "list");
  writeFile(made + "/.hidden", "");
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), (made + "/link").c_str()), 0);
  ASSERT_EQ(::link(dir.file("outside/keep").c_str(), (made + "/hard").c_str()), 0);
  ASSERT_EQ(::mkdir((made + "/sub").c_str(), 0700), 0);
  writeFile(made + "/sub/deep", "x");
  ASSERT_EQ(::mkfifo((made + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((made + "/sub").c_str(), 0500), 0);

  std::map<std::string, std::pair<EntryKind, uint64_t>> seen;
  for (const DirItem& item : platform().listDirectory(made)) seen[item.name] = {item.kind, item.links};
  std::map<std::string, std::pair<EntryKind, uint64_t>> expected = {
      {"NODELIST.123", {EntryKind::Regular, 1}}, {".hidden", {EntryKind::Regular, 1}},
      {"link", {EntryKind::SymbolicLink, 1}},    {"hard", {EntryKind::Regular, 2}},
      {"sub", {EntryKind::Directory, 2}},        {"fifo", {EntryKind::Other, 1}}};
  EXPECT_EQ(seen, expected);

  EXPECT_TRUE(platform().removeTree(made));
  EXPECT_FALSE(platform().isDirectory(made));
  EXPECT_EQ(dir.read("outside/keep"), "precious");
}

TEST(PosixPlatform, FindsExistingNamesWithoutRegardToCase) {
  ScratchDir dir;
  dir.write("nodelist.122", "x");
  Platform& p = platform();
  EXPECT_TRUE(p.exists(dir.file("NODELIST.122")));
  EXPECT_NE(p.fileTime(dir.file("NodeList.122")), 0u);
  auto f = p.open(dir.file("NODELIST.122"), Access::Read, Share::DenyWrite);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path(), dir.file("nodelist.122"));
  f.reset();
  EXPECT_EQ(p.nameOnDisk(dir.file("NODELIST.122")), dir.file("nodelist.122"));
  EXPECT_EQ(p.nameOnDisk(dir.file("NODELIST.???")), dir.file("NODELIST.???"));
  EXPECT_EQ(p.nameOnDisk(dir.file("missing")), dir.file("missing"));
  // Two spellings on disk: neither is chosen.
  dir.write("NODELIST.122", "y");
  dir.write("Nodelist.122", "z");
  EXPECT_FALSE(p.exists(dir.file("nODELIST.122")));
  // Created files keep the name as built.
  auto w = p.open(dir.file("New.TXT"), Access::Write, Share::DenyAll);
  ASSERT_TRUE(w);
  w.reset();
  EXPECT_TRUE(dir.exists("New.TXT"));
  EXPECT_TRUE(p.erase(dir.file("NEW.txt")));
  EXPECT_FALSE(dir.exists("New.TXT"));
}

TEST(PosixPlatform, ShareModesConflictBetweenDescriptors) {
  ScratchDir dir;
  dir.write("db.dat", "data");
  Platform& p = platform();
  auto holder = p.open(dir.file("db.dat"), Access::Write, Share::DenyAll);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(p.open(dir.file("db.dat"), Access::Read, Share::DenyWrite));
  EXPECT_EQ(p.lastError(), kSharingViolation);
  // Deny none ignores locks, as DOS programs without share modes did.
  EXPECT_TRUE(p.open(dir.file("db.dat"), Access::Read, Share::DenyNone));
  holder.reset();
  auto reader1 = p.open(dir.file("db.dat"), Access::Read, Share::DenyWrite);
  auto reader2 = p.open(dir.file("db.dat"), Access::Read, Share::DenyWrite);
  EXPECT_TRUE(reader1 && reader2);
  EXPECT_FALSE(p.open(dir.file("db.dat"), Access::Write, Share::DenyAll));
}

TEST(PosixPlatform, FileTimesHaveTwoSecondResolution) {
  ScratchDir dir;
  dir.write("a", "x");
  Platform& p = platform();
  ASSERT_TRUE(p.setFileTime(dir.file("a"), 1000000001));
  EXPECT_EQ(p.fileTime(dir.file("a")), 1000000000u);
  test::setMTime(dir.file("a"), 1000000003);
  EXPECT_EQ(p.fileTime(dir.file("a")), 1000000002u);
  EXPECT_EQ(p.fileTime(dir.file("missing")), 0u);
  EXPECT_EQ(p.fileTime(dir.path()), 0u);  // a directory is not a file
}

TEST(PosixPlatform, ScansReturnOnlyRegularFiles) {
  ScratchDir dir;
  dir.write("NODELIST.001", "");
  dir.write("nodelist.002", "");
  dir.write(".NODELIST.003", "");
  platform().makeDirectory(dir.file("NODELIST.004"));
  auto found = platform().findFiles(dir.file("NODELIST.???"));
  std::vector<std::string> names;
  for (auto& e : found) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NODELIST.001", "nodelist.002"}));
}

TEST(PosixPlatform, SpawnReportsExitCodesAndMissingPrograms) {
  ProcessResult ok = platform().spawn({"sh", "-c", "exit 3"});
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exitCode, 3);
  ProcessResult killed = platform().spawn({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.exitCode, 128 + 15);
  ProcessResult missing = platform().spawn({"no-such-program-korvane"});
  EXPECT_FALSE(missing.started);
}

// The user "nobody": links it owns are another user's.
constexpr uid_t kOtherUser = 65534;

// Opens the fifo for writing when a second and a half has passed, so that
// an open that waits for a writer ends (with a file) instead of hanging the
// test; one that does not wait ends it sooner.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path)
      : thread_([this, path] {
          for (int i = 0; i < 150 && !done_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }) {}
  ~FifoWriter() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// No open waits on a fifo, and nothing is written through a second name of
// another file; a link is followed for reading only when it is the
// operator's (this user's or root's), never when another user planted it.
TEST(PosixPlatform, OpensNoFifoAndFollowsOnlyTheOperatorsLinks) {
  ScratchDir dir;
  Platform& p = platform();
  ASSERT_EQ(::mkfifo(dir.file("files.bbs").c_str(), 0666), 0);
  {
    FifoWriter unblock(dir.file("files.bbs"));
    EXPECT_FALSE(p.open(dir.file("files.bbs"), Access::Read, Share::DenyWrite));
    EXPECT_EQ(p.lastError(), kNotRegularFile);
    EXPECT_EQ(failureReason(kNotRegularFile), "not a regular file");
  }
  // Nobody reads the fifo: appending is refused at once; a file written
  // anew takes the name.
  EXPECT_FALSE(p.open(dir.file("files.bbs"), Access::Append, Share::DenyAll));
  EXPECT_EQ(p.lastError(), kNotRegularFile);
  ASSERT_TRUE(p.open(dir.file("files.bbs"), Access::Write, Share::DenyAll));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("files.bbs")));

  dir.write("outside/secret", "the victim's own\n");
  ASSERT_EQ(::link(dir.file("outside/secret").c_str(), dir.file("FIDO.TXT").c_str()), 0);
  EXPECT_FALSE(p.open(dir.file("FIDO.TXT"), Access::Append, Share::DenyWrite));
  EXPECT_EQ(p.lastError(), kHardLinked);
  EXPECT_FALSE(p.open(dir.file("FIDO.TXT"), Access::ReadWrite, Share::DenyAll));
  auto anew = p.open(dir.file("FIDO.TXT"), Access::Write, Share::DenyAll);
  ASSERT_TRUE(anew);
  ASSERT_TRUE(anew->write("new", 3));
  anew.reset();
  EXPECT_EQ(dir.read("FIDO.TXT"), "new");
  EXPECT_EQ(dir.read("outside/secret"), "the victim's own\n");

  ASSERT_EQ(::symlink(dir.file("outside/secret").c_str(), dir.file("mine.lnk").c_str()), 0);
  ASSERT_EQ(::symlink("outside/secret", dir.file("planted.lnk").c_str()), 0);
  ASSERT_EQ(::lchown(dir.file("planted.lnk").c_str(), kOtherUser, kOtherUser), 0);
  auto followed = p.open(dir.file("mine.lnk"), Access::Read, Share::DenyWrite);
  ASSERT_TRUE(followed);
  char text[8] = {};
  EXPECT_EQ(followed->read(text, 3), 3);
  EXPECT_STREQ(text, "the");
  EXPECT_FALSE(p.open(dir.file("planted.lnk"), Access::Read, Share::DenyWrite));
  EXPECT_EQ(p.lastError(), ELOOP);
  // The same directory as the operator's link: opened; as another's: not.
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("dir.lnk").c_str()), 0);
  EXPECT_TRUE(p.openDirectory(dir.file("dir.lnk")));
  ASSERT_EQ(::lchown(dir.file("dir.lnk").c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(p.openDirectory(dir.file("dir.lnk")));
}

// A directory opened once: its entries are examined, opened, moved and
// removed where they are, links never followed, whatever becomes of the
// directory's name.
TEST(PosixPlatform, ADirectoryWorksOnItsOwnEntriesWhateverBecomesOfItsName) {
  ScratchDir dir;
  dir.write("outside/secret", "secret");
  dir.write("in/files.bbs", "x");
  std::unique_ptr<Directory> in = platform().openDirectory(dir.file("in"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->pathOf("files.bbs"), dir.file("in/files.bbs"));
  auto made = in->makePrivateDirectory(".krvn");
  ASSERT_TRUE(made);
  const std::string name = fileNamePart(made->path());
  EXPECT_EQ(name.size(), 11u);
  EXPECT_EQ(name.substr(0, 5), ".krvn");
  struct stat st;
  ASSERT_EQ(::stat(made->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The link of root (or ours) is refused here too: this is a directory
  // others may write.
  ASSERT_EQ(::symlink(dir.file("outside/secret").c_str(), made->pathOf("NODELIST.123").c_str()), 0);
  EXPECT_FALSE(made->open("NODELIST.123", Access::Read, Share::DenyWrite));
  EXPECT_EQ(made->lastError(), ELOOP);
  EXPECT_EQ(made->examine("NODELIST.123")->kind, EntryKind::SymbolicLink);
  EXPECT_FALSE(made->open("../in/files.bbs", Access::Read, Share::DenyWrite));
  writeFile(made->pathOf("NODELIST.124"), "list");

  // Moved away and replaced by a link: the directory is still the one made.
  const std::string moved = dir.file("in/moved");
  ASSERT_EQ(::rename(made->path().c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), made->path().c_str()), 0);
  EXPECT_FALSE(sameFile(*in->examine(name), made->identity()));
  EXPECT_TRUE(sameFile(*in->examine("moved"), made->identity()));
  EXPECT_EQ(test::readFile(made->entryPath("NODELIST.124")), "list");
  std::vector<std::string> names;
  for (const DirItem& item : made->list()) names.push_back(item.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NODELIST.123", "NODELIST.124"}));
  // A rename replaces the link standing under the new name.
  ASSERT_EQ(::symlink(dir.file("outside/secret").c_str(), dir.file("in/NODELIST.124").c_str()), 0);
  EXPECT_TRUE(made->rename("NODELIST.124", *in, "NODELIST.124"));
  EXPECT_EQ(dir.read("in/NODELIST.124"), "list");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("in/NODELIST.124")));
  EXPECT_TRUE(made->removeTree("NODELIST.123"));
  EXPECT_EQ(dir.read("outside/secret"), "secret");
}

// What a killed run left is removed; what a live run holds, what another
// user made, and a link named like a leftover are not; nothing is removed
// through a link.
TEST(PosixPlatform, LeftoversAreRemovedOnlyWhenNoRunHoldsThem) {
  ScratchDir dir;
  dir.write("outside/keep", "precious");
  std::unique_ptr<Directory> tmp = platform().openDirectory(dir.path());
  ASSERT_TRUE(tmp);
  auto held = tmp->makePrivateDirectory("KRVN");
  ASSERT_TRUE(held);
  writeFile(held->pathOf("SORT0000.$$$"), "held");
  const std::string killed = dir.file("KRVNabc123");
  dir.write("KRVNabc123/SORT0001.$$$", "left");
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), (killed + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((killed + "/sub").c_str(), 0500), 0);
  dir.write("KRVNother/x", "");  // not a name of the program's
  dir.write("KRVNusers1/x", "");
  ASSERT_EQ(::chown(dir.file("KRVNusers1").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("KRVNlinked").c_str()), 0);
  // A leftover that is being removed by another run is held by it.
  dir.write("KRVNbusy00/x", "");
  const int busy = ::open(dir.file("KRVNbusy00").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  EXPECT_EQ(tmp->removeLeftovers("KRVN"), std::vector<std::string>{"KRVNabc123"});
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_EQ(test::readFile(held->pathOf("SORT0000.$$$")), "held");
  for (const char* stays : {"KRVNother", "KRVNusers1", "KRVNlinked", "KRVNbusy00"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(stays)))) << stays;
  }
  EXPECT_EQ(dir.read("outside/keep"), "precious");
  ::close(busy);

  const std::string heldName = fileNamePart(held->path());
  held.reset();
  std::vector<std::string> removed = tmp->removeLeftovers("KRVN");
  std::vector<std::string> expected = {heldName, "KRVNbusy00"};
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(dir.read("outside/keep"), "precious");
}

TEST(Streams, TextOutputUsesCrLfAndLinesReadAsBytes) {
  ScratchDir dir;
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
  ScratchDir dir;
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
