// What every platform promises (platform.h), held against the POSIX platform
// in a scratch directory of the real file system and against the memory
// platform: the same cases, the same results. What only one of them does
// is tested apart (platform_test.cc for POSIX, the MemoryPlatform tests at
// the end for the memory platform).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_platform.h"
#include "common/path.h"
#include "common/platform.h"
#include "support/test_support.h"

namespace korvane {
namespace {

enum class Kind { Posix, Memory };

constexpr uint32_t kMemoryStart = 1781524800;  // 15 June 2026, 12:00 UTC

class PlatformContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Memory) {
      memory_ = std::make_unique<MemoryPlatform>(kMemoryStart);
      platform_ = memory_.get();
    } else {
      platform_ = &posixPlatform();
    }
    const std::string tmp =
        memory_ ? "/tmp" : std::filesystem::temp_directory_path().string();
    tmp_ = p().openDirectory(tmp);
    ASSERT_TRUE(tmp_) << tmp;
    std::unique_ptr<Directory> made = tmp_->makePrivateDirectory("korvane-contract-");
    ASSERT_TRUE(made);
    root_ = made->path();
    cwd_ = p().currentDirectory();
  }
  void TearDown() override {
    if (!tmp_) return;
    p().changeDirectory(cwd_);
    EXPECT_TRUE(tmp_->removeTree(fileNamePart(root_)));
  }

  Platform& p() { return *platform_; }
  std::string at(const std::string& name) const { return root_ + "/" + name; }

  void write(const std::string& name, const std::string& content) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      const std::string dir = at(name.substr(0, slash));
      if (!p().isDirectory(dir)) {
        ASSERT_TRUE(p().makeDirectory(dir)) << dir;
      }
    }
    auto file = p().open(at(name), Access::Write, Share::DenyNone);
    ASSERT_TRUE(file) << name << ": " << failureReason(p().lastError());
    ASSERT_TRUE(file->write(content.data(), content.size()));
    ASSERT_TRUE(file->close());
  }
  // The file's bytes; "<none>" when it cannot be opened.
  std::string read(const std::string& name) {
    auto file = p().open(at(name), Access::Read, Share::DenyNone);
    if (!file) return "<none>";
    return readAll(*file);
  }
  static std::string readAll(File& file) {
    std::string content;
    char buffer[256];
    int64_t n;
    while ((n = file.read(buffer, sizeof buffer)) > 0) content.append(buffer, n);
    return content;
  }
  std::optional<DirItem> examine(const std::string& name) {
    auto dir = p().openDirectory(at(directoryPart(name)));
    return dir ? dir->examine(fileNamePart(name)) : std::nullopt;
  }
  std::vector<std::string> names(Directory& dir) {
    std::vector<std::string> out;
    for (const DirItem& item : dir.list()) out.push_back(item.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  bool link(const std::string& target, const std::string& name, Owner owner = Owner::Program) {
    return test::plantSymbolicLink(target, at(name), owner, p());
  }
  uint32_t newFileMode() const {
    if (memory_) return 0666 & ~memory_->umask();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }

  std::unique_ptr<MemoryPlatform> memory_;
  Platform* platform_ = nullptr;
  std::unique_ptr<Directory> tmp_;
  std::string root_;
  std::string cwd_;
};

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformContract, ::testing::Values(Kind::Posix, Kind::Memory),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::Posix ? "Posix" : "Memory";
                         });

TEST_P(PlatformContract, FilesAreWrittenReadAppendedAndUpdatedInPlace) {
  auto file = p().open(at("a.dat"), Access::Write, Share::DenyAll);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), at("a.dat"));
  ASSERT_TRUE(file->write("hello", 5));
  EXPECT_EQ(file->position(), 5);
  ASSERT_TRUE(file->seek(8));  // beyond the end: the gap reads as zeros
  ASSERT_TRUE(file->write("!", 1));
  EXPECT_EQ(file->size(), 9);
  char byte;
  EXPECT_EQ(file->read(&byte, 1), -1);  // open for writing only
  EXPECT_TRUE(file->close());
  EXPECT_TRUE(file->close());
  EXPECT_EQ(read("a.dat"), std::string("hello\0\0\0!", 9));

  auto append = p().open(at("a.dat"), Access::Append, Share::DenyAll);
  ASSERT_TRUE(append);
  ASSERT_TRUE(append->seek(0));  // every write goes to the end all the same
  ASSERT_TRUE(append->write("+", 1));
  append.reset();
  EXPECT_EQ(read("a.dat"), std::string("hello\0\0\0!+", 10));

  auto update = p().open(at("a.dat"), Access::ReadWrite, Share::DenyAll);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->size(), 10);
  ASSERT_TRUE(update->seekFromEnd(-2));
  EXPECT_EQ(update->read(&byte, 1), 1);
  EXPECT_EQ(byte, '!');
  ASSERT_TRUE(update->seek(0));
  ASSERT_TRUE(update->write("J", 1));
  ASSERT_TRUE(update->truncate(5));
  EXPECT_EQ(update->size(), 5);
  EXPECT_FALSE(update->seek(-1));
  EXPECT_FALSE(update->seekFromEnd(-6));
  EXPECT_TRUE(update->sync());
  update.reset();
  EXPECT_EQ(read("a.dat"), "Jello");

  auto reader = p().open(at("a.dat"), Access::Read, Share::DenyWrite);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->write("x", 1));  // open for reading only
  char rest[16];
  EXPECT_EQ(reader->read(rest, sizeof rest), 5);
  EXPECT_EQ(reader->read(rest, sizeof rest), 0);
  // A file that lost its name stays what it was for whoever has it open.
  EXPECT_TRUE(p().erase(at("a.dat")));
  ASSERT_TRUE(reader->seek(1));
  EXPECT_EQ(reader->read(rest, 4), 4);
  EXPECT_EQ(std::string(rest, 4), "ello");
  reader.reset();
  EXPECT_FALSE(p().exists(at("a.dat")));

  // Written anew: what was there goes.
  write("b.txt", "long old text");
  write("b.txt", "new");
  EXPECT_EQ(read("b.txt"), "new");

  // Made by an update that is to make it (a message base), and only then.
  auto made = p().open(at("c.sqd"), Access::ReadWrite, Share::DenyNone, {.exclusiveCreate = true});
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->write("base", 4));
  ASSERT_TRUE(made->seek(0));
  char base[4];
  EXPECT_EQ(made->read(base, 4), 4);
  made.reset();
  EXPECT_FALSE(p().open(at("c.sqd"), Access::ReadWrite, Share::DenyNone, {.exclusiveCreate = true}));
  EXPECT_EQ(p().lastError(), EEXIST);
}

TEST_P(PlatformContract, MissingNamesAndEntriesOfTheWrongKindFail) {
  write("file", "x");
  ASSERT_TRUE(p().makeDirectory(at("dir")));
  struct Case {
    const char* name;
    Access access;
    OpenOptions options;
    int error;
  } cases[] = {
      {"missing", Access::Read, {}, ENOENT},
      {"missing", Access::ReadWrite, {}, ENOENT},
      {"nowhere/file", Access::Write, {}, ENOENT},
      {"file/below", Access::Read, {}, ENOTDIR},
      {"dir", Access::Read, {}, EISDIR},
      {"dir", Access::Write, {}, EISDIR},
      {"file", Access::Write, {.exclusiveCreate = true}, EEXIST},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(p().open(at(c.name), c.access, Share::DenyNone, c.options)) << c.name;
    EXPECT_EQ(p().lastError(), c.error) << c.name;
  }
  EXPECT_FALSE(p().openDirectory(at("missing")));
  EXPECT_EQ(p().lastError(), ENOENT);
  EXPECT_FALSE(p().openDirectory(at("file")));
  EXPECT_EQ(p().lastError(), ENOTDIR);
  EXPECT_FALSE(p().erase(at("missing")));
  EXPECT_EQ(p().lastError(), ENOENT);
  EXPECT_FALSE(p().erase(at("dir")));
  EXPECT_FALSE(p().rename(at("missing"), at("other")));
  EXPECT_EQ(p().lastError(), ENOENT);
  EXPECT_FALSE(p().makeDirectory(at("dir")));
  EXPECT_EQ(p().lastError(), EEXIST);
  EXPECT_FALSE(p().makeDirectory(at("nowhere/dir")));  // one level only
  EXPECT_FALSE(p().exists(at("dir")));                 // a directory is not a file
  EXPECT_FALSE(p().exists(at("missing")));
  EXPECT_EQ(p().fileTime(at("missing")), 0u);
  EXPECT_FALSE(p().setFileTime(at("missing"), 1000000000));
  EXPECT_FALSE(p().isDirectory(at("file")));
  EXPECT_FALSE(p().isSymbolicLink(at("missing")));

  auto dir = p().openDirectory(at("dir"));
  ASSERT_TRUE(dir);
  for (const char* name : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(dir->open(name, Access::Write, Share::DenyNone)) << name;
    EXPECT_FALSE(dir->examine(name)) << name;
  }
  EXPECT_FALSE(dir->examine("missing"));
  EXPECT_EQ(dir->lastError(), ENOENT);
  EXPECT_FALSE(dir->erase("missing"));
  EXPECT_FALSE(dir->setFileTime("missing", 0));
  EXPECT_FALSE(dir->adoptFile("missing"));
  EXPECT_TRUE(dir->removeTree("missing"));  // nothing to remove
}

TEST_P(PlatformContract, NamesResolveWithoutRegardToCaseWhenOnlyOneEntryMatches) {
  write("nodelist.122", "x");
  EXPECT_TRUE(p().exists(at("NODELIST.122")));
  EXPECT_NE(p().fileTime(at("NodeList.122")), 0u);
  EXPECT_TRUE(p().setFileTime(at("NODELIST.122"), 1000000000));
  EXPECT_EQ(p().fileTime(at("nodelist.122")), 1000000000u);
  auto f = p().open(at("NODELIST.122"), Access::Read, Share::DenyWrite);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path(), at("nodelist.122"));
  f.reset();
  EXPECT_EQ(p().nameOnDisk(at("NODELIST.122")), at("nodelist.122"));
  EXPECT_EQ(p().nameOnDisk(at("NODELIST.???")), at("NODELIST.???"));
  EXPECT_EQ(p().nameOnDisk(at("missing")), at("missing"));
  // Appended to, the file of the other spelling grows.
  auto append = p().open(at("NODELIST.122"), Access::Append, Share::DenyAll);
  ASSERT_TRUE(append);
  ASSERT_TRUE(append->write("y", 1));
  append.reset();
  EXPECT_EQ(read("nodelist.122"), "xy");
  // The directory part stays as given.
  write("Sub/file", "z");
  EXPECT_FALSE(p().exists(at("SUB/file")));
  EXPECT_TRUE(p().exists(at("Sub/FILE")));
  // A directory's entries are taken as they are, but opened for reading.
  auto dir = p().openDirectory(root_);
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->examine("NODELIST.122"));
  EXPECT_TRUE(dir->open("NODELIST.122", Access::Read, Share::DenyWrite));
  EXPECT_FALSE(dir->erase("NODELIST.122"));
  // A rename takes the file of the other spelling, and the new name as given.
  EXPECT_TRUE(p().rename(at("NODELIST.122"), at("NODELIST.123")));
  EXPECT_EQ(read("NODELIST.123"), "xy");
  EXPECT_FALSE(p().isSymbolicLink(at("NODELIST.123")));

  // Two spellings: neither is chosen.
  write("NODELIST.124", "a");
  write("Nodelist.124", "b");
  EXPECT_FALSE(p().exists(at("nODELIST.124")));
  EXPECT_FALSE(p().open(at("nODELIST.124"), Access::Read, Share::DenyWrite));
  EXPECT_EQ(p().nameOnDisk(at("nODELIST.124")), at("nODELIST.124"));
  // Created files keep the name as built, beside one of another spelling.
  auto w = p().open(at("New.TXT"), Access::Write, Share::DenyAll);
  ASSERT_TRUE(w);
  w.reset();
  write("NEW.TXT", "other");
  EXPECT_EQ(read("New.TXT"), "");
  EXPECT_TRUE(p().erase(at("NEW.txt")) == false);  // two spellings now
  EXPECT_TRUE(p().erase(at("NEW.TXT")));
  EXPECT_TRUE(p().erase(at("new.txt")));
  EXPECT_FALSE(p().exists(at("New.TXT")));
}

TEST_P(PlatformContract, RenamesReplaceTheTargetAndMoveDirectoriesWhole) {
  write("new", "new");
  write("old", "old");
  auto reader = p().open(at("old"), Access::Read, Share::DenyNone);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(p().rename(at("new"), at("old")));
  EXPECT_EQ(read("old"), "new");
  EXPECT_FALSE(p().exists(at("new")));
  EXPECT_EQ(readAll(*reader), "old");  // the replaced file, for whoever has it open

  write("a/x/deep", "deep");
  ASSERT_TRUE(p().makeDirectory(at("b")));
  EXPECT_TRUE(p().rename(at("a/x"), at("b/y")));
  EXPECT_EQ(read("b/y/deep"), "deep");
  EXPECT_FALSE(p().isDirectory(at("a/x")));
  // Not over a directory that has entries, not over a file, not into itself.
  write("c/z", "");
  EXPECT_FALSE(p().rename(at("b/y"), at("c")));
  EXPECT_FALSE(p().rename(at("b/y"), at("old")));
  EXPECT_FALSE(p().rename(at("old"), at("b")));
  EXPECT_FALSE(p().rename(at("b"), at("b/y/inside")));
  EXPECT_EQ(read("b/y/deep"), "deep");

  // Between directories opened once.
  auto from = p().openDirectory(at("b/y"));
  auto to = p().openDirectory(at("c"));
  ASSERT_TRUE(from && to);
  EXPECT_TRUE(from->rename("deep", *to, "z"));
  EXPECT_EQ(read("c/z"), "deep");
  EXPECT_FALSE(from->rename("deep", *to, "z"));
  EXPECT_EQ(from->lastError(), ENOENT);
  EXPECT_FALSE(from->rename("..", *to, "q"));
  EXPECT_TRUE(to->rename("z", *to, "zz"));
  EXPECT_EQ(names(*to), std::vector<std::string>{"zz"});
}

TEST_P(PlatformContract, ShareModesConflictBetweenOpenFiles) {
  write("db.dat", "data");
  auto holder = p().open(at("db.dat"), Access::ReadWrite, Share::DenyAll);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(p().open(at("db.dat"), Access::Read, Share::DenyWrite));
  EXPECT_EQ(p().lastError(), kSharingViolation);
  EXPECT_EQ(failureReason(kSharingViolation), "locked by another program");
  // Deny none ignores locks, as DOS programs without share modes did.
  EXPECT_TRUE(p().open(at("db.dat"), Access::Read, Share::DenyNone));
  holder.reset();
  auto reader1 = p().open(at("db.dat"), Access::Read, Share::DenyWrite);
  auto reader2 = p().open(at("db.dat"), Access::Read, Share::DenyWrite);
  EXPECT_TRUE(reader1 && reader2);
  EXPECT_FALSE(p().open(at("db.dat"), Access::Write, Share::DenyAll));
  EXPECT_FALSE(p().open(at("db.dat"), Access::Read, Share::DenyAll));
  EXPECT_FALSE(p().open(at("db.dat"), Access::Append, Share::DenyWrite));
  // A file written anew that cannot be locked is left as it was.
  EXPECT_EQ(read("db.dat"), "data");
  reader1.reset();
  reader2.reset();
  EXPECT_TRUE(p().open(at("db.dat"), Access::ReadWrite, Share::DenyAll));
}

TEST_P(PlatformContract, ByteRangeLocksConflictBetweenOpenFiles) {
  write("area.sqd", std::string(100, 'x'));
  auto a = p().open(at("area.sqd"), Access::ReadWrite, Share::DenyNone);
  auto b = p().open(at("area.sqd"), Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->tryLockRange(0, 1, LockKind::Exclusive));
  EXPECT_TRUE(a->tryLockRange(0, 1, LockKind::Exclusive));  // its own lock again
  EXPECT_FALSE(b->tryLockRange(0, 1, LockKind::Shared));
  EXPECT_EQ(b->error(), kSharingViolation);
  EXPECT_TRUE(b->tryLockRange(1, 10, LockKind::Exclusive));  // the bytes beside it
  EXPECT_FALSE(a->tryLockRange(5, 0, LockKind::Shared));  // to the end, over b's
  a->unlockRange(0, 1);
  EXPECT_TRUE(b->tryLockRange(0, 1, LockKind::Shared));
  EXPECT_TRUE(b->tryLockRange(50, 0, LockKind::Shared));  // shared: both may read
  EXPECT_TRUE(a->tryLockRange(60, 5, LockKind::Shared));
  EXPECT_FALSE(a->tryLockRange(60, 5, LockKind::Exclusive));
  // Closed, a file gives up every lock it held.
  b.reset();
  EXPECT_TRUE(a->tryLockRange(0, 0, LockKind::Exclusive));
  auto reader = p().open(at("area.sqd"), Access::Read, Share::DenyNone);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->tryLockRange(0, 1, LockKind::Exclusive));  // no write lock for a reader
}

TEST_P(PlatformContract, UnlockingPartOfALockKeepsTheRest) {
  write("area.sqd", std::string(100, 'x'));
  auto a = p().open(at("area.sqd"), Access::ReadWrite, Share::DenyNone);
  auto b = p().open(at("area.sqd"), Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->tryLockRange(0, 100, LockKind::Exclusive));
  a->unlockRange(40, 10);  // a hole in the middle
  EXPECT_TRUE(b->tryLockRange(40, 10, LockKind::Exclusive));
  EXPECT_FALSE(b->tryLockRange(39, 1, LockKind::Shared));
  EXPECT_FALSE(b->tryLockRange(50, 1, LockKind::Shared));
  a->unlockRange(90, 0);  // the end cut off
  EXPECT_TRUE(b->tryLockRange(95, 0, LockKind::Exclusive));
  EXPECT_FALSE(b->tryLockRange(89, 1, LockKind::Shared));
  a->unlockRange(0, 0);  // all the rest, over the hole
  EXPECT_TRUE(b->tryLockRange(0, 0, LockKind::Exclusive));
}

TEST_P(PlatformContract, FileTimesAreEvenSecondsAndFollowTheWrites) {
  write("a", "x");
  const int64_t written = p().fileTime(at("a"));
  EXPECT_LE(std::abs(written - static_cast<int64_t>(p().now())), 2);
  EXPECT_EQ(written % 2, 0);
  ASSERT_TRUE(p().setFileTime(at("a"), 1000000001));
  EXPECT_EQ(p().fileTime(at("a")), 1000000000u);
  auto file = p().open(at("a"), Access::Read, Share::DenyNone);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->modificationTime(), 1000000000u);
  ASSERT_TRUE(p().setFileTime(at("a"), 0));  // now
  EXPECT_LE(std::abs(static_cast<int64_t>(p().fileTime(at("a"))) - p().now()), 2);
  EXPECT_EQ(p().fileTime(root_), 0u);  // a directory is not a file
  EXPECT_TRUE(p().setFileTime(root_, 1000000000));

  // Set through a directory, a link's own time changes, not its target's.
  ASSERT_TRUE(p().setFileTime(at("a"), 1000000000));
  ASSERT_TRUE(link(at("a"), "link"));
  auto dir = p().openDirectory(root_);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->setFileTime("link", 1200000000));
  EXPECT_EQ(p().fileTime(at("a")), 1000000000u);
  EXPECT_TRUE(dir->setFileTime("a", 1300000001));
  EXPECT_EQ(p().fileTime(at("a")), 1300000000u);
  EXPECT_EQ(p().fileTime(at("link")), 1300000000u);  // a path follows the link

  // Broken down and put together again, a time is the same.
  for (uint32_t t : {1000000000u, 1781524800u, 1798761599u}) {
    EXPECT_EQ(p().makeLocalTime(p().localTime(t)), t) << t;
  }
}

TEST_P(PlatformContract, ListingsShowEveryEntryAsItIs) {
  write("NODELIST.001", "12345");
  write("nodelist.002", "");
  write(".NODELIST.003", "");
  ASSERT_TRUE(p().makeDirectory(at("NODELIST.004")));
  ASSERT_TRUE(link(at("NODELIST.001"), "NODELIST.005"));
  ASSERT_TRUE(link(at("NODELIST.004"), "NODELIST.006"));
  ASSERT_TRUE(link(at("none"), "NODELIST.007"));
  ASSERT_TRUE(test::plantHardLink(at("NODELIST.001"), at("hard"), p()));
  ASSERT_TRUE(test::plantFifo(at("NODELIST.008"), p()));
  ASSERT_TRUE(p().makeDirectory(at("NODELIST.004/sub")));

  // The scan: regular files (a link to one too), no hidden ones, any case.
  std::map<std::string, uint32_t> found;
  for (const DirEntry& e : p().findFiles(at("NODELIST.???"))) found[e.name] = e.time;
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(found.count("NODELIST.001") + found.count("nodelist.002") + found.count("NODELIST.005"),
            3u);
  EXPECT_EQ(found["NODELIST.005"], p().fileTime(at("NODELIST.001")));
  EXPECT_TRUE(p().findFiles(at("missing/*")).empty());

  // The entries themselves, links not followed; in no promised order.
  auto dir = p().openDirectory(root_);
  ASSERT_TRUE(dir);
  struct Seen {
    EntryKind kind;
    uint64_t links;
    bool operator==(const Seen&) const = default;
  };
  std::map<std::string, Seen> seen;
  std::map<std::string, DirItem> items;
  for (const DirItem& item : dir->list()) {
    seen[item.name] = {item.kind, item.links};
    items[item.name] = item;
  }
  const std::map<std::string, Seen> expected = {
      {"NODELIST.001", {EntryKind::Regular, 2}},     {"nodelist.002", {EntryKind::Regular, 1}},
      {".NODELIST.003", {EntryKind::Regular, 1}},    {"NODELIST.004", {EntryKind::Directory, 3}},
      {"NODELIST.005", {EntryKind::SymbolicLink, 1}}, {"NODELIST.006", {EntryKind::SymbolicLink, 1}},
      {"NODELIST.007", {EntryKind::SymbolicLink, 1}}, {"hard", {EntryKind::Regular, 2}},
      {"NODELIST.008", {EntryKind::Other, 1}}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(items["NODELIST.001"].size, 5);
  EXPECT_TRUE(sameFile(items["NODELIST.001"], items["hard"]));
  EXPECT_FALSE(sameFile(items["NODELIST.001"], items["nodelist.002"]));
  EXPECT_EQ(dir->examine("NODELIST.005")->kind, EntryKind::SymbolicLink);
  EXPECT_TRUE(p().isSymbolicLink(at("NODELIST.007")));
  EXPECT_TRUE(p().isSymbolicLink(at("nodelist.005")));
  EXPECT_FALSE(p().isSymbolicLink(at("NODELIST.001")));
  // A link to a directory is a directory to a path.
  EXPECT_TRUE(p().isDirectory(at("NODELIST.006")));
  EXPECT_TRUE(sameFile(*dir->examine("NODELIST.004"), p().openDirectory(at("NODELIST.006"))->identity()));
}

// A fresh work file never writes through what stands under its name.
TEST_P(PlatformContract, FreshFilesReplaceLinksAndLeftoversWithoutFollowingThem) {
  write("outside/target", "precious");
  write("work/LEFTOVER.$$$", "old");
  ASSERT_TRUE(link(at("outside/target"), "work/LINK.$$$"));
  ASSERT_TRUE(link(at("outside/none"), "work/DANGLING.$$$"));
  ASSERT_TRUE(test::plantHardLink(at("outside/target"), at("work/HARD.$$$"), p()));
  ASSERT_TRUE(test::plantFifo(at("work/FIFO.$$$"), p()));
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {{"LINK.$$$", false}, {"DANGLING.$$$", true}, {"HARD.$$$", false},
               {"LEFTOVER.$$$", true}, {"NEW.$$$", false},     {"FIFO.$$$", true}};
  for (const Case& c : cases) {
    OpenOptions options;
    options.fresh = true;
    options.temporary = c.temporary;
    const std::string name = std::string("work/") + c.name;
    auto file = p().open(at(name), Access::Write, Share::DenyAll, options);
    ASSERT_TRUE(file) << c.name;
    ASSERT_TRUE(file->write("new", 3));
    EXPECT_EQ(file->permissions(), c.temporary ? 0600u : newFileMode()) << c.name;
    ASSERT_TRUE(file->close());
    std::optional<DirItem> item = examine(name);
    ASSERT_TRUE(item) << c.name;
    EXPECT_EQ(item->kind, EntryKind::Regular) << c.name;
    EXPECT_EQ(item->links, 1u) << c.name;
    EXPECT_EQ(read(name), "new") << c.name;
  }
  EXPECT_EQ(read("outside/target"), "precious");
  EXPECT_FALSE(p().exists(at("outside/none")));
  // A directory under the name is no leftover.
  ASSERT_TRUE(p().makeDirectory(at("work/DIR.$$$")));
  EXPECT_FALSE(p().open(at("work/DIR.$$$"), Access::Write, Share::DenyAll, {.fresh = true}));
}

TEST_P(PlatformContract, AFreshFileDoesNotTakeTheNameOfALockedOne) {
  for (bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary" : "fresh");
    write("NODEX.DA$", "in use");
    auto holder = p().open(at("NODEX.DA$"), Access::ReadWrite, Share::DenyAll);
    ASSERT_TRUE(holder);
    OpenOptions options;
    options.fresh = !temporary;
    options.temporary = temporary;
    EXPECT_FALSE(p().open(at("NODEX.DA$"), Access::Write, Share::DenyAll, options));
    EXPECT_EQ(p().lastError(), kSharingViolation);
    EXPECT_EQ(read("NODEX.DA$"), "in use");
    holder.reset();
    EXPECT_TRUE(p().open(at("NODEX.DA$"), Access::Write, Share::DenyAll, options));
    EXPECT_EQ(read("NODEX.DA$"), "");
  }
}

// Nothing is written through a link, a fifo or a second name of another
// file; a link is followed for reading only when it is the operator's (this
// user's or root's), never when another user planted it.
TEST_P(PlatformContract, NothingIsWrittenThroughALinkAFifoOrASecondName) {
  write("outside/secret", "the victim's own\n");
  ASSERT_TRUE(test::plantFifo(at("files.bbs"), p()));
  EXPECT_FALSE(p().open(at("files.bbs"), Access::Read, Share::DenyWrite));
  EXPECT_EQ(p().lastError(), kNotRegularFile);
  EXPECT_EQ(failureReason(kNotRegularFile), "not a regular file");
  EXPECT_FALSE(p().open(at("files.bbs"), Access::Append, Share::DenyAll));
  EXPECT_EQ(p().lastError(), kNotRegularFile);
  ASSERT_TRUE(p().open(at("files.bbs"), Access::Write, Share::DenyAll));  // takes the name
  EXPECT_EQ(examine("files.bbs")->kind, EntryKind::Regular);

  ASSERT_TRUE(test::plantHardLink(at("outside/secret"), at("FIDO.TXT"), p()));
  EXPECT_FALSE(p().open(at("FIDO.TXT"), Access::Append, Share::DenyWrite));
  EXPECT_EQ(p().lastError(), kHardLinked);
  EXPECT_EQ(failureReason(kHardLinked), "a hard link stands under the name");
  EXPECT_FALSE(p().open(at("FIDO.TXT"), Access::ReadWrite, Share::DenyAll));
  EXPECT_TRUE(p().open(at("FIDO.TXT"), Access::Read, Share::DenyWrite));
  auto anew = p().open(at("FIDO.TXT"), Access::Write, Share::DenyAll);
  ASSERT_TRUE(anew);
  ASSERT_TRUE(anew->write("new", 3));
  anew.reset();
  EXPECT_EQ(read("FIDO.TXT"), "new");
  EXPECT_EQ(read("outside/secret"), "the victim's own\n");

  ASSERT_TRUE(link(at("outside/secret"), "mine.lnk"));
  ASSERT_TRUE(link("outside/secret", "relative.lnk"));
  ASSERT_TRUE(link("outside/secret", "planted.lnk", Owner::OtherUser));
  for (const char* name : {"mine.lnk", "relative.lnk"}) {
    auto followed = p().open(at(name), Access::Read, Share::DenyWrite);
    ASSERT_TRUE(followed) << name;
    EXPECT_EQ(readAll(*followed), "the victim's own\n") << name;
    EXPECT_FALSE(p().open(at(name), Access::Append, Share::DenyWrite)) << name;
    EXPECT_EQ(p().lastError(), ELOOP) << name;
    EXPECT_FALSE(p().open(at(name), Access::ReadWrite, Share::DenyWrite)) << name;
  }
  EXPECT_EQ(failureReason(ELOOP), "a symbolic link stands under the name");
  EXPECT_FALSE(p().open(at("planted.lnk"), Access::Read, Share::DenyWrite));
  EXPECT_EQ(p().lastError(), ELOOP);
  // Written anew, a link gives way to the file.
  auto overLink = p().open(at("mine.lnk"), Access::Write, Share::DenyAll);
  ASSERT_TRUE(overLink);
  overLink.reset();
  EXPECT_FALSE(p().isSymbolicLink(at("mine.lnk")));
  EXPECT_EQ(read("outside/secret"), "the victim's own\n");
  EXPECT_FALSE(p().open(at("relative.lnk"), Access::Write, Share::DenyAll, {.exclusiveCreate = true}));
  EXPECT_EQ(p().lastError(), EEXIST);

  // The same directory as the operator's link: opened; as another's: not.
  ASSERT_TRUE(link(at("outside"), "dir.lnk"));
  EXPECT_TRUE(p().openDirectory(at("dir.lnk")));
  ASSERT_TRUE(test::changeOwner(at("dir.lnk"), Owner::OtherUser, p()));
  EXPECT_FALSE(p().openDirectory(at("dir.lnk")));
  EXPECT_EQ(p().lastError(), ELOOP);
  // Links on the way to a name are the operator's, and followed.
  EXPECT_EQ(read("dir.lnk/secret"), "the victim's own\n");
}

// A directory opened once: its entries are examined, opened, moved and
// removed where they are, links never followed, whatever becomes of the
// directory's name.
TEST_P(PlatformContract, ADirectoryWorksOnItsOwnEntriesWhateverBecomesOfItsName) {
  write("outside/secret", "secret");
  write("in/files.bbs", "x");
  std::unique_ptr<Directory> in = p().openDirectory(at("in"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->path(), at("in"));
  EXPECT_EQ(in->pathOf("files.bbs"), at("in/files.bbs"));
  auto made = in->makePrivateDirectory(".krvn");
  ASSERT_TRUE(made);
  const std::string name = fileNamePart(made->path());
  EXPECT_EQ(name.size(), 11u);
  EXPECT_EQ(name.substr(0, 5), ".krvn");
  EXPECT_EQ(made->path(), at("in/" + name));
  EXPECT_NE(in->makePrivateDirectory(".krvn")->path(), made->path());
  EXPECT_TRUE(p().mayUse(made->path(), Permission::Write));

  // Even the operator's link is refused here: this is a directory others
  // may write.
  ASSERT_TRUE(link(at("outside/secret"), "in/" + name + "/NODELIST.123"));
  EXPECT_FALSE(made->open("NODELIST.123", Access::Read, Share::DenyWrite));
  EXPECT_EQ(made->lastError(), ELOOP);
  EXPECT_EQ(made->examine("NODELIST.123")->kind, EntryKind::SymbolicLink);
  EXPECT_FALSE(made->open("../in/files.bbs", Access::Read, Share::DenyWrite));
  EXPECT_EQ(made->lastError(), EINVAL);
  auto file = made->open("NODELIST.124", Access::Write, Share::DenyAll);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), made->pathOf("NODELIST.124"));
  ASSERT_TRUE(file->write("list", 4));
  file.reset();

  // Moved away and replaced by a link: the directory is still the one made.
  ASSERT_TRUE(p().rename(made->path(), at("in/moved")));
  ASSERT_TRUE(link(at("outside"), "in/" + name));
  EXPECT_FALSE(sameFile(*in->examine(name), made->identity()));
  EXPECT_TRUE(sameFile(*in->examine("moved"), made->identity()));
  auto reached = p().open(made->entryPath("NODELIST.124"), Access::Read, Share::DenyWrite);
  ASSERT_TRUE(reached);
  EXPECT_EQ(readAll(*reached), "list");
  EXPECT_EQ(names(*made), (std::vector<std::string>{"NODELIST.123", "NODELIST.124"}));
  // A rename replaces the link standing under the new name.
  ASSERT_TRUE(link(at("outside/secret"), "in/NODELIST.124"));
  EXPECT_TRUE(made->rename("NODELIST.124", *in, "NODELIST.124"));
  EXPECT_EQ(read("in/NODELIST.124"), "list");
  EXPECT_FALSE(p().isSymbolicLink(at("in/NODELIST.124")));
  EXPECT_TRUE(made->removeTree("NODELIST.123"));
  EXPECT_TRUE(made->list().empty());
  EXPECT_EQ(read("outside/secret"), "secret");

  // Entered, it is where relative names are found (and programs started
  // next run).
  EXPECT_TRUE(in->enter());
  auto relative = p().open("files.bbs", Access::Read, Share::DenyNone);
  ASSERT_TRUE(relative);
  EXPECT_EQ(readAll(*relative), "x");
}

TEST_P(PlatformContract, TreesAreRemovedWithoutFollowingLinks) {
  write("outside/keep", "precious");
  auto top = p().openDirectory(root_);
  ASSERT_TRUE(top);
  write("tree/NODELIST.123", "list");
  write("tree/.hidden", "");
  write("tree/sub/deep", "x");
  ASSERT_TRUE(link(at("outside"), "tree/link"));
  ASSERT_TRUE(link(at("outside/keep"), "tree/sub/file.lnk"));
  ASSERT_TRUE(test::plantHardLink(at("outside/keep"), at("tree/hard"), p()));
  ASSERT_TRUE(test::plantFifo(at("tree/fifo"), p()));
  EXPECT_TRUE(top->removeTree("tree"));
  EXPECT_FALSE(p().isDirectory(at("tree")));
  EXPECT_EQ(read("outside/keep"), "precious");
  EXPECT_EQ(examine("outside/keep")->links, 1u);
  // A link is removed as a link.
  ASSERT_TRUE(link(at("outside"), "dir.lnk"));
  EXPECT_TRUE(top->removeTree("dir.lnk"));
  EXPECT_EQ(read("outside/keep"), "precious");
  EXPECT_FALSE(top->erase("outside"));  // a directory is no file
  EXPECT_TRUE(top->removeTree("outside"));
  EXPECT_EQ(names(*top), std::vector<std::string>{});
}

// What a killed run left is removed; what a live run holds, what another
// user made, and a link named like a leftover are not; nothing is removed
// through a link.
TEST_P(PlatformContract, LeftoversAreRemovedOnlyWhenNoRunHoldsThem) {
  write("outside/keep", "precious");
  std::unique_ptr<Directory> tmp = p().openDirectory(root_);
  ASSERT_TRUE(tmp);
  auto held = tmp->makePrivateDirectory("KRVN");
  ASSERT_TRUE(held);
  write(fileNamePart(held->path()) + "/SORT0000.$$$", "held");
  write("KRVNabc123/SORT0001.$$$", "left");
  ASSERT_TRUE(link(at("outside"), "KRVNabc123/link"));
  ASSERT_TRUE(p().makeDirectory(at("KRVNabc123/sub")));
  write("KRVNother/x", "");  // not a name of the program's
  write("KRVNusers1/x", "");
  ASSERT_TRUE(test::changeOwner(at("KRVNusers1"), Owner::OtherUser, p()));
  ASSERT_TRUE(link(at("outside"), "KRVNlinked"));
  write("KRVNfile00", "");

  EXPECT_EQ(tmp->removeLeftovers("KRVN"), std::vector<std::string>{"KRVNabc123"});
  EXPECT_FALSE(tmp->examine("KRVNabc123"));
  EXPECT_EQ(read(fileNamePart(held->path()) + "/SORT0000.$$$"), "held");
  for (const char* stays : {"KRVNother", "KRVNusers1", "KRVNlinked", "KRVNfile00"}) {
    EXPECT_TRUE(tmp->examine(stays)) << stays;
  }
  EXPECT_EQ(read("outside/keep"), "precious");

  const std::string heldName = fileNamePart(held->path());
  held.reset();
  EXPECT_EQ(tmp->removeLeftovers("KRVN"), std::vector<std::string>{heldName});
  EXPECT_EQ(read("outside/keep"), "precious");
}

TEST_P(PlatformContract, DirectoriesAndTheCurrentDirectory) {
  ASSERT_TRUE(p().makeDirectory(at("a/")));
  ASSERT_TRUE(p().makeDirectory(at("a\\b")));
  EXPECT_TRUE(p().isDirectory(at("a/b/")));
  EXPECT_TRUE(p().syncDirectory(at("a")));
  EXPECT_FALSE(p().syncDirectory(at("missing")));
  ASSERT_TRUE(p().changeDirectory(at("a") + "/"));
  EXPECT_EQ(p().currentDirectory(), at("a"));
  // Relative names are the current directory's.
  write("a/b/x", "x");
  EXPECT_TRUE(p().exists("b/x"));
  EXPECT_TRUE(p().exists("b\\X"));
  EXPECT_TRUE(p().isDirectory("b"));
  EXPECT_TRUE(p().isDirectory(""));
  EXPECT_TRUE(p().openDirectory(""));
  EXPECT_EQ(p().findFiles("b/*").size(), 1u);
  EXPECT_TRUE(p().changeDirectory("b"));
  EXPECT_EQ(p().currentDirectory(), at("a/b"));
  EXPECT_TRUE(p().changeDirectory(".."));
  EXPECT_EQ(p().currentDirectory(), at("a"));
  EXPECT_TRUE(p().changeDirectory(""));  // stays
  EXPECT_EQ(p().currentDirectory(), at("a"));
  EXPECT_FALSE(p().changeDirectory("missing"));
  EXPECT_FALSE(p().changeDirectory("b/x"));
  EXPECT_EQ(p().currentDirectory(), at("a"));
  ASSERT_TRUE(p().changeDirectory("/"));
  EXPECT_EQ(p().currentDirectory(), "/");
}

TEST_P(PlatformContract, NewFilesTakeTheirModesAndAdoptedFilesBecomeTheProgramsOwn) {
  auto temporary = p().open(at("SORT0001.$$$"), Access::Write, Share::DenyAll, {.temporary = true});
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->permissions(), 0600u);
  auto exact = p().open(at("copy"), Access::Write, Share::DenyAll,
                        {.exclusiveCreate = true, .permissions = 0604});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->permissions(), 0604u);
  exact.reset();
  // The modes of a file that was there stay.
  auto again = p().open(at("copy"), Access::Write, Share::DenyAll, {.permissions = 0600});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->permissions(), 0604u);
  again.reset();

  auto dir = p().openDirectory(root_);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->adoptFile("copy"));
  EXPECT_EQ(p().open(at("copy"), Access::Read, Share::DenyNone)->permissions(), newFileMode());
  ASSERT_TRUE(link(at("copy"), "link"));
  EXPECT_FALSE(dir->adoptFile("link"));
  ASSERT_TRUE(p().makeDirectory(at("sub")));
  EXPECT_FALSE(dir->adoptFile("sub"));
}

TEST_P(PlatformContract, RightsAreToldForFilesAndDirectories) {
  write("tool", "#!/bin/sh\n");
  ASSERT_TRUE(test::changeMode(at("tool"), 0755, p()));
  write("text", "");
  ASSERT_TRUE(test::changeMode(at("text"), 0644, p()));
  ASSERT_TRUE(p().makeDirectory(at("dir")));
  struct Case {
    const char* name;
    bool read, write, execute;
  } cases[] = {
      {"tool", true, true, true},
      {"text", true, true, false},
      {"dir", true, true, true},
      {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p().mayUse(at(c.name), Permission::Read), c.read) << c.name;
    EXPECT_EQ(p().mayUse(at(c.name), Permission::Write), c.write) << c.name;
    EXPECT_EQ(p().mayUse(at(c.name), Permission::Execute), c.execute) << c.name;
  }
}

TEST_P(PlatformContract, TheRestOfTheSystem) {
  EXPECT_FALSE(p().getEnv("KORVANE_CONTRACT_NEVER_SET"));
  EXPECT_GT(p().freeMemory(), 0u);
  EXPECT_FALSE(p().spawn({"no-such-program-korvane"}).started);
  EXPECT_FALSE(p().spawn({}).started);
  const std::tm t = p().localTime(p().makeLocalTime(std::tm{.tm_mday = 2, .tm_mon = 4,
                                                             .tm_year = 114}));
  EXPECT_EQ(t.tm_year, 114);
  EXPECT_EQ(t.tm_mon, 4);
  EXPECT_EQ(t.tm_mday, 2);
  EXPECT_EQ(t.tm_yday, 121);  // day 122
}

// What the memory platform does where the POSIX one meets the system.

TEST(MemoryPlatform, TheClockMovesOnlyWhenSetOrWaitedFor) {
  MemoryPlatform p(kMemoryStart);
  EXPECT_EQ(p.now(), kMemoryStart);
  p.sleepSeconds(3);
  EXPECT_EQ(p.now(), kMemoryStart + 3);
  p.sleepMilliseconds(600);
  p.sleepMilliseconds(600);
  EXPECT_EQ(p.now(), kMemoryStart + 4);
  p.setNow(1000000001);
  auto file = p.open("/tmp/a", Access::Write, Share::DenyNone);
  ASSERT_TRUE(file && file->write("x", 1));
  EXPECT_EQ(p.fileTime("/tmp/a"), 1000000000u);
  const std::tm t = p.localTime(kMemoryStart);  // UTC
  EXPECT_EQ(t.tm_hour, 12);
  EXPECT_EQ(t.tm_mday, 15);
  EXPECT_EQ(t.tm_wday, 1);  // a Monday
}

TEST(MemoryPlatform, StartsNoProgramAndKeepsItsOwnEnvironment) {
  MemoryPlatform p;
  ProcessResult result = p.spawn({"sh", "-c", "exit 0"});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_FALSE(p.getEnv("PATH"));
  p.setEnv("COMSPEC", "/bin/sh");
  EXPECT_EQ(p.getEnv("COMSPEC"), "/bin/sh");
  p.setFreeMemory(12345);
  EXPECT_EQ(p.freeMemory(), 12345u);
}

// Entries come in reverse name order, the same every time: code that
// needs an order makes its own.
TEST(MemoryPlatform, ListsEntriesInReverseNameOrder) {
  MemoryPlatform p;
  for (const char* name : {"b.001", "c.001", "a.001"}) {
    ASSERT_TRUE(p.open(std::string("/tmp/") + name, Access::Write, Share::DenyNone));
  }
  std::vector<std::string> listed, found;
  for (const DirItem& item : p.openDirectory("/tmp")->list()) listed.push_back(item.name);
  for (const DirEntry& entry : p.findFiles("/tmp/*.001")) found.push_back(entry.name);
  const std::vector<std::string> expected = {"c.001", "b.001", "a.001"};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(found, expected);
}

// Its program is an ordinary user: rights that are not there are refused.
TEST(MemoryPlatform, OpensNeedTheRightsOfTheOwnersBits) {
  MemoryPlatform p;
  auto file = p.open("/tmp/f", Access::Write, Share::DenyNone);
  ASSERT_TRUE(file && file->write("x", 1));
  file.reset();
  ASSERT_TRUE(p.setMode("/tmp/f", 0444));
  EXPECT_FALSE(p.open("/tmp/f", Access::Append, Share::DenyNone));
  EXPECT_EQ(p.lastError(), EACCES);
  EXPECT_FALSE(p.mayUse("/tmp/f", Permission::Write));
  // Deny all on a file that cannot be written: a read lock instead.
  auto reader = p.open("/tmp/f", Access::Read, Share::DenyAll);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(p.open("/tmp/f", Access::Read, Share::DenyWrite));
  reader.reset();
  ASSERT_TRUE(p.setMode("/tmp/f", 0004));
  EXPECT_FALSE(p.open("/tmp/f", Access::Read, Share::DenyNone));
  ASSERT_TRUE(p.setOwner("/tmp/f", Owner::OtherUser));  // the others' bits
  EXPECT_TRUE(p.open("/tmp/f", Access::Read, Share::DenyNone));
  EXPECT_FALSE(p.mayUse("/tmp/f", Permission::Write));
}

}  // namespace
}  // namespace korvane
