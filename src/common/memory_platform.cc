// The platform in memory (see memory_platform.h). A file system is a tree
// of nodes: a directory maps names to nodes, a file holds its bytes, a link
// the name it points at. A node lives as long as a name or an open file
// holds it, so a file that lost its names can still be read and written by
// whoever has it open, as on POSIX.
#include "common/memory_platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>

#include "common/entry_names.h"
#include "common/path.h"

namespace korvane {

namespace {

struct Node;
using NodePtr = std::shared_ptr<Node>;

constexpr uint64_t kDevice = 1;
constexpr int kMaxLinksFollowed = 40;  // then ELOOP, as Linux counts
constexpr int64_t kToTheEnd = INT64_MAX;

struct Node;

// A byte-range lock of one open file (one open file description) on the
// file's node.
struct Lock {
  const Node* node;
  const File* holder;
  int64_t start;
  int64_t end;  // kToTheEnd: every byte from start on, those still to come too
  bool exclusive;
};

struct Node {
  EntryKind kind = EntryKind::Regular;
  uint64_t inode = 0;
  uint32_t mode = 0644;
  Owner owner = Owner::Program;
  uint32_t time = 0;   // modification time
  uint64_t names = 0;  // the directory entries that name it (hard links)
  std::string data;    // a file's bytes, a link's target
  std::map<std::string, NodePtr, std::less<>> entries;  // a directory's
  std::weak_ptr<Node> parent;              // a directory's
  int holders = 0;  // a private directory's: the objects that hold it
};

// The rights of the program on a node: the owner's bits of its own, the
// others' bits of another user's ("rwx" as 4, 2, 1).
uint32_t rightsOn(const Node& node) {
  return node.owner == Owner::Program ? (node.mode >> 6) & 7 : node.mode & 7;
}

uint64_t subdirectories(const Node& dir) {
  uint64_t n = 0;
  for (const auto& [name, node] : dir.entries) n += node->kind == EntryKind::Directory;
  return n;
}

DirItem describe(const std::string& name, const Node& node) {
  DirItem item;
  item.name = name;
  item.kind = node.kind;
  item.links = node.kind == EntryKind::Directory ? 2 + subdirectories(node) : node.names;
  item.size = node.kind == EntryKind::Directory ? 0 : static_cast<int64_t>(node.data.size());
  item.device = kDevice;
  item.inode = node.inode;
  return item;
}

// A path without its final separators ("/" stays).
std::string withoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whether a link that stands under the last name of a path is followed.
enum class LastLink { Followed, Kept };

// Whether the last name of a path is resolved without regard to case
// (see platform.h).
enum class NameCase { AsGiven, Resolved };

// Where a name to open stands, as the POSIX platform tells them: a path
// the operator gave, whose own links may be followed, or one entry of a
// directory others may write, where no link is followed at all.
enum class NameScope { OperatorsPath, SharedDirectoryEntry };

// A directory opened by name, or one made private, which the object holds
// while it lives (a run's work directory).
enum class Holding { Opened, Held };

// An entry and the directory that holds it; name "" stands for the
// directory itself (a path that ends in a separator, or the root).
struct Place {
  NodePtr directory;
  std::string name;
};

}  // namespace

struct MemoryFileSystem {
  NodePtr root;
  NodePtr cwd;
  uint64_t nextInode = 1;
  uint32_t now = 0;
  unsigned milliseconds = 0;  // waited beyond the last whole second
  uint32_t umask = 022;
  int lastError = 0;
  uint64_t privateNames = 0;
  // The directories opened, by the number entryPath names them with.
  std::map<uint64_t, std::weak_ptr<Node>> opened;
  uint64_t nextOpened = 3;
  std::map<std::string, std::string> environment;
  uint64_t freeMemory = 256u << 20;
  // The locks of every open file, in one list: few files are open at once,
  // and a file opened and closed again and again needs no list of its own.
  std::vector<Lock> locks;

  bool isLocked(const Node& node) const {
    return std::any_of(locks.begin(), locks.end(),
                       [&node](const Lock& lock) { return lock.node == &node; });
  }

  bool fail(int error) {
    lastError = error;
    return false;
  }

  NodePtr make(EntryKind kind, uint32_t mode) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->inode = nextInode++;
    node->mode = mode;
    node->time = now;
    return node;
  }

  // Puts node under name, replacing what stood there.
  void link(const NodePtr& dir, const std::string& name, const NodePtr& node) {
    unlink(*dir, name);
    dir->entries[name] = node;
    ++node->names;
    if (node->kind == EntryKind::Directory) node->parent = dir;
  }

  // Takes the name away; the node lives on while others hold it.
  void unlink(Node& dir, const std::string& name) {
    auto it = dir.entries.find(name);
    if (it == dir.entries.end()) return;
    --it->second->names;
    dir.entries.erase(it);
  }

  // Removes the entry and, when it is a directory, everything below it.
  void remove(Node& dir, const std::string& name) {
    auto it = dir.entries.find(name);
    if (it == dir.entries.end()) return;
    NodePtr node = it->second;
    unlink(dir, name);
    while (node->kind == EntryKind::Directory && !node->entries.empty()) {
      remove(*node, node->entries.begin()->first);
    }
  }

  NodePtr parentOf(const NodePtr& dir) {
    NodePtr parent = dir->parent.lock();
    return parent ? parent : root;
  }

  // The name the directory stands under now; "" when it has none.
  std::string nameOf(const NodePtr& dir) {
    std::string path;
    for (NodePtr at = dir; at != root;) {
      NodePtr parent = at->parent.lock();
      if (!parent) return "";
      std::string name;
      for (const auto& [entry, node] : parent->entries) {
        if (node == at) name = entry;
      }
      if (name.empty()) return "";
      path.insert(0, name).insert(0, "/");
      at = parent;
    }
    return path.empty() ? "/" : path;
  }

  // Where a walk starts: the root, the current directory, or a directory
  // opened once (its entries reached through /proc/self/fd/<number>/).
  NodePtr startOf(std::string_view& path, const NodePtr& from) {
    constexpr std::string_view kOpened = "/proc/self/fd/";
    if (path.substr(0, kOpened.size()) != kOpened) return path[0] == '/' ? root : from;
    path.remove_prefix(kOpened.size());
    uint64_t number = 0;
    while (!path.empty() && path[0] >= '0' && path[0] <= '9') {
      number = number * 10 + static_cast<uint64_t>(path[0] - '0');
      path.remove_prefix(1);
    }
    auto it = opened.find(number);
    return it == opened.end() ? nullptr : it->second.lock();
  }

  // One step of a walk into the directory of that name; links on the way
  // are followed (relative ones from the directory that holds them).
  NodePtr step(const NodePtr& dir, std::string_view part, int depth) {
    if (part == ".") return dir;
    if (part == "..") return parentOf(dir);
    auto it = dir->entries.find(part);
    if (it == dir->entries.end()) return fail(ENOENT), nullptr;
    NodePtr node = it->second;
    if (node->kind == EntryKind::SymbolicLink) node = follow(dir, *node, depth + 1);
    if (node && node->kind != EntryKind::Directory) return fail(ENOTDIR), nullptr;
    return node;
  }

  // The directory that holds the path's last component, and the component.
  bool locate(const std::string& given, const NodePtr& from, Place& place, int depth = 0) {
    std::string normalized;
    std::string_view rest(given);
    if (given.find('\\') != std::string::npos) rest = normalized = normalizeSeparators(given);
    if (rest.empty()) return fail(ENOENT);
    NodePtr at = startOf(rest, from);
    if (!at) return fail(ENOENT);
    for (;;) {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) break;
      at = step(at, rest.substr(0, slash), depth);
      if (!at) return false;
      rest.remove_prefix(slash);
    }
    place = {at, std::string(rest)};
    return true;
  }

  NodePtr follow(const NodePtr& dir, const Node& link, int depth) {
    if (depth > kMaxLinksFollowed) return fail(ELOOP), nullptr;
    return find(link.data, dir, LastLink::Followed, depth);
  }

  // What stands in the place; nullptr when nothing does.
  NodePtr entryAt(const Place& place) {
    if (place.name.empty() || place.name == ".") return place.directory;
    if (place.name == "..") return parentOf(place.directory);
    auto it = place.directory->entries.find(place.name);
    if (it == place.directory->entries.end()) return fail(ENOENT), nullptr;
    return it->second;
  }

  // The node of a path; a link under its last name followed or not.
  NodePtr find(const std::string& path, const NodePtr& from, LastLink last, int depth = 0) {
    Place place;
    if (!locate(path, from, place, depth)) return nullptr;
    NodePtr node = entryAt(place);
    if (node && last == LastLink::Followed && node->kind == EntryKind::SymbolicLink) {
      node = follow(place.directory, *node, depth + 1);
    }
    return node;
  }

  // A path of the platform: from the current directory.
  NodePtr find(const std::string& path, LastLink last, NameCase names = NameCase::AsGiven) {
    Place place;
    if (!locate(path, cwd, place)) return nullptr;
    if (names == NameCase::Resolved) resolveCase(*place.directory, place.name);
    NodePtr node = entryAt(place);
    if (node && last == LastLink::Followed && node->kind == EntryKind::SymbolicLink) {
      node = follow(place.directory, *node, 1);
    }
    return node;
  }

  // The name as given when it exists; otherwise the one entry of its
  // directory that matches it without regard to ASCII case; otherwise the
  // name (see platform.h).
  void resolveCase(const Node& dir, std::string& name) {
    if (name.empty() || dir.entries.count(name)) return;
    const std::string* found = nullptr;
    int matches = 0;
    for (const auto& [entry, node] : dir.entries) {
      if (equalsIgnoreCase(entry, name)) {
        found = &entry;
        ++matches;
      }
    }
    if (matches == 1) name = *found;
  }

  // The place of a path whose last name is resolved as above.
  bool locateResolved(const std::string& path, Place& place) {
    if (!locate(path, cwd, place)) return false;
    resolveCase(*place.directory, place.name);
    return true;
  }

  std::string nameOnDisk(const std::string& given) {
    std::string path = normalizeSeparators(given);
    Place place;
    const int error = lastError;
    if (!locate(path, cwd, place)) {
      lastError = error;
      return path;
    }
    const std::string name = place.name;
    resolveCase(*place.directory, place.name);
    return name == place.name ? path : directoryPart(path) + place.name;
  }

  bool setTime(Node& node, uint32_t time) {
    node.time = (time == 0 ? now : time) & ~1u;
    return true;
  }

  // renameat: the entry moves, replacing what stands under the new name.
  bool move(const NodePtr& fromDir, const std::string& from, const NodePtr& toDir,
            const std::string& to) {
    if (!singleName(from) || !singleName(to)) {
      return fail(from.empty() || to.empty() ? ENOENT : EINVAL);
    }
    auto source = fromDir->entries.find(from);
    if (source == fromDir->entries.end()) return fail(ENOENT);
    const NodePtr node = source->second;
    auto target = toDir->entries.find(to);
    if (target != toDir->entries.end()) {
      const Node& there = *target->second;
      if (target->second == node) return true;
      const bool dir = node->kind == EntryKind::Directory;
      if (dir && there.kind != EntryKind::Directory) return fail(ENOTDIR);
      if (!dir && there.kind == EntryKind::Directory) return fail(EISDIR);
      if (dir && !there.entries.empty()) return fail(ENOTEMPTY);
    }
    for (NodePtr at = toDir; node->kind == EntryKind::Directory; at = parentOf(at)) {
      if (at == node) return fail(EINVAL);  // into itself
      if (at == root) break;
    }
    unlink(*fromDir, from);
    link(toDir, to, node);
    return true;
  }

  // Clears the way for a fresh file: what stands under the name goes as an
  // entry, unless it is a file that an open file holds locked.
  int clearLeftover(Node& dir, const std::string& name) {
    auto it = dir.entries.find(name);
    if (it == dir.entries.end()) return 0;
    if (it->second->kind == EntryKind::Directory) return EISDIR;
    if (isLocked(*it->second)) return kSharingViolation;
    unlink(dir, name);
    return 0;
  }

  NodePtr fileToOpen(const NodePtr& dir, std::string& name, NameScope scope, Access access,
                     const OpenOptions& options, bool& created);
  std::unique_ptr<File> openIn(const NodePtr& dir, std::string name, NameScope scope,
                               std::string_view shown, Access access, Share share,
                               const OpenOptions& options,
                               const std::shared_ptr<MemoryFileSystem>& self);
};

namespace {

class MemoryFile : public File {
 public:
  MemoryFile(std::shared_ptr<MemoryFileSystem> fs, NodePtr node, std::string path, Access access,
             bool readable, bool writable)
      : fs_(std::move(fs)),
        node_(std::move(node)),
        path_(std::move(path)),
        append_(access == Access::Append),
        readable_(readable),
        writable_(writable) {}
  ~MemoryFile() override { MemoryFile::close(); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int64_t read(void* buffer, std::size_t n) override {
    if (!node_ || !readable_) return fail(EBADF), -1;
    const std::string& data = node_->data;
    if (position_ >= static_cast<int64_t>(data.size())) return 0;
    n = std::min(n, data.size() - static_cast<std::size_t>(position_));
    std::memcpy(buffer, data.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }

  bool write(const void* bytes, std::size_t n) override {
    if (!node_ || !writable_) return fail(EBADF);
    std::string& data = node_->data;
    if (append_) position_ = static_cast<int64_t>(data.size());
    const std::size_t at = static_cast<std::size_t>(position_);
    if (data.size() < at + n) data.resize(at + n);
    std::memcpy(data.data() + at, bytes, n);
    position_ += static_cast<int64_t>(n);
    node_->time = fs_->now;
    return true;
  }

  bool seek(int64_t offset) override {
    if (!node_) return fail(EBADF);
    if (offset < 0) return fail(EINVAL);
    position_ = offset;
    return true;
  }
  bool seekFromEnd(int64_t offset) override { return node_ ? seek(size() + offset) : fail(EBADF); }
  int64_t position() override { return node_ ? position_ : -1; }
  int64_t size() override {
    if (!node_) return fail(EBADF), -1;
    return static_cast<int64_t>(node_->data.size());
  }
  bool truncate(int64_t length) override {
    if (!node_) return fail(EBADF);
    if (!writable_ || length < 0) return fail(EINVAL);
    node_->data.resize(static_cast<std::size_t>(length));
    node_->time = fs_->now;
    return true;
  }
  bool sync() override { return node_ ? true : fail(EBADF); }
  bool close() override {
    if (!node_) return true;
    release(0, kToTheEnd);
    node_.reset();
    return true;
  }
  uint32_t modificationTime() override { return node_ ? node_->time & ~1u : 0; }

  // Open-file-description locks: those of this file never conflict with
  // each other; a new one takes the place of its own in the same range.
  bool tryLockRange(int64_t offset, int64_t length, LockKind kind) override {
    const bool exclusive = kind == LockKind::Exclusive;
    if (!node_ || (exclusive ? !writable_ : !readable_)) return fail(EBADF);
    const int64_t end = length == 0 ? kToTheEnd : offset + length;
    for (const Lock& lock : fs_->locks) {
      const bool overlaps = lock.start < end && offset < lock.end;
      if (lock.node == node_.get() && lock.holder != this && overlaps &&
          (exclusive || lock.exclusive)) {
        return fail(kSharingViolation);
      }
    }
    release(offset, end);
    fs_->locks.push_back({node_.get(), this, offset, end, exclusive});
    return true;
  }

  void unlockRange(int64_t offset, int64_t length) override {
    if (node_) release(offset, length == 0 ? kToTheEnd : offset + length);
  }

  int error() const override { return error_; }
  const std::string& path() const override { return path_; }
  uint32_t permissions() override { return node_ ? node_->mode & 07777 : 0; }

 private:
  // Gives up this file's locks of the bytes from offset to end: the part
  // of a lock outside the range stays.
  void release(int64_t offset, int64_t end) {
    std::vector<Lock>& locks = fs_->locks;
    for (std::size_t i = 0; i < locks.size();) {
      Lock& lock = locks[i];
      if (lock.holder != this || lock.end <= offset || end <= lock.start) {
        ++i;
      } else if (lock.start < offset && end < lock.end) {
        const Lock after{lock.node, this, end, lock.end, lock.exclusive};
        lock.end = offset;
        locks.insert(locks.begin() + static_cast<std::ptrdiff_t>(i) + 1, after);
        i += 2;
      } else if (lock.start < offset) {
        lock.end = offset;
        ++i;
      } else if (end < lock.end) {
        lock.start = end;
        ++i;
      } else {
        locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  bool fail(int error) {
    error_ = error;
    return false;
  }

  std::shared_ptr<MemoryFileSystem> fs_;
  NodePtr node_;  // null once closed
  std::string path_;
  bool append_;
  bool readable_;
  bool writable_;
  int64_t position_ = 0;
  int error_ = 0;
};

// A failure is recorded for the directory and for the platform.
class MemoryDirectory : public Directory {
 public:
  MemoryDirectory(std::shared_ptr<MemoryFileSystem> fs, NodePtr node, std::string path,
                  Holding holding)
      : fs_(std::move(fs)),
        node_(std::move(node)),
        path_(std::move(path)),
        holds_(holding == Holding::Held) {
    number_ = fs_->nextOpened++;
    fs_->opened[number_] = node_;
    if (holds_) ++node_->holders;
  }
  ~MemoryDirectory() override {
    fs_->opened.erase(number_);
    if (holds_) --node_->holders;
  }
  MemoryDirectory(const MemoryDirectory&) = delete;
  MemoryDirectory& operator=(const MemoryDirectory&) = delete;

  const std::string& path() const override { return path_; }
  std::string entryPath(const std::string& name) const override {
    return "/proc/self/fd/" + std::to_string(number_) + "/" + name;
  }
  DirItem identity() override { return describe(".", *node_); }

  std::vector<DirItem> list() override {
    std::vector<DirItem> out;
    for (auto it = node_->entries.rbegin(); it != node_->entries.rend(); ++it) {
      out.push_back(describe(it->first, *it->second));
    }
    return out;
  }

  std::optional<DirItem> examine(const std::string& name) override {
    if (!singleName(name)) return fail(EINVAL), std::nullopt;
    auto it = node_->entries.find(name);
    if (it == node_->entries.end()) return fail(ENOENT), std::nullopt;
    return describe(name, *it->second);
  }

  std::unique_ptr<File> open(const std::string& name, Access access, Share share,
                             OpenOptions options) override {
    if (!singleName(name)) return fail(EINVAL), nullptr;
    auto file = fs_->openIn(node_, name, NameScope::SharedDirectoryEntry, pathOf(""), access,
                            share, options, fs_);
    if (!file) fail(fs_->lastError);
    return file;
  }

  // Six letters and digits after the prefix, as mkdtemp makes them; the
  // same names in every run, which the program must not mind.
  std::unique_ptr<Directory> makePrivateDirectory(const std::string& prefix) override {
    static const char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    do {
      uint64_t n = ++fs_->privateNames * 2654435761u;
      name = prefix;
      for (int i = 0; i < 6; ++i, n /= 62) name += kCharacters[n % 62];
    } while (node_->entries.count(name));
    NodePtr made = fs_->make(EntryKind::Directory, 0700);
    fs_->link(node_, name, made);
    return std::make_unique<MemoryDirectory>(fs_, made, pathOf(name), Holding::Held);
  }

  std::vector<std::string> removeLeftovers(const std::string& prefix) override {
    std::vector<std::string> removed;
    for (const DirItem& item : list()) {
      const Node& node = *node_->entries[item.name];
      if (isPrivateName(item.name, prefix) && node.kind == EntryKind::Directory &&
          node.owner == Owner::Program && node.holders == 0) {
        fs_->remove(*node_, item.name);
        removed.push_back(item.name);
      }
    }
    return removed;
  }

  bool rename(const std::string& from, Directory& target, const std::string& to) override {
    auto* other = dynamic_cast<MemoryDirectory*>(&target);
    if (!other || other->fs_ != fs_) return fail(EXDEV);
    return fs_->move(node_, from, other->node_, to) || fail(fs_->lastError);
  }

  bool erase(const std::string& name) override {
    if (!singleName(name)) return fail(EINVAL);
    auto it = node_->entries.find(name);
    if (it == node_->entries.end()) return fail(ENOENT);
    if (it->second->kind == EntryKind::Directory) return fail(EISDIR);
    fs_->unlink(*node_, name);
    return true;
  }

  bool removeTree(const std::string& name) override {
    if (!singleName(name)) return fail(EINVAL);
    fs_->remove(*node_, name);
    return true;
  }

  bool adoptFile(const std::string& name) override {
    if (!singleName(name)) return fail(EINVAL);
    auto it = node_->entries.find(name);
    if (it == node_->entries.end()) return fail(ENOENT);
    Node& node = *it->second;
    if (node.kind == EntryKind::SymbolicLink) return fail(ELOOP);
    if (node.kind != EntryKind::Regular) return fail(EINVAL);
    node.owner = Owner::Program;
    node.mode = 0666 & ~fs_->umask;
    return true;
  }

  bool setFileTime(const std::string& name, uint32_t time) override {
    if (!singleName(name)) return fail(EINVAL);
    auto it = node_->entries.find(name);
    if (it == node_->entries.end()) return fail(ENOENT);
    return fs_->setTime(*it->second, time);
  }

  bool enter() override {
    fs_->cwd = node_;
    return true;
  }

  int lastError() const override { return lastError_; }

 private:
  bool fail(int error) {
    lastError_ = error;
    fs_->lastError = error;
    return false;
  }

  std::shared_ptr<MemoryFileSystem> fs_;
  NodePtr node_;
  std::string path_;
  bool holds_;
  uint64_t number_;
  int lastError_ = 0;
};

}  // namespace

// The file an open is to use, as the POSIX platform finds it (see
// Platform::open): made when missing and the open is to make it, made
// anew in place of what a file written anew gives way to.
NodePtr MemoryFileSystem::fileToOpen(const NodePtr& dir, std::string& name, NameScope scope,
                                     Access access, const OpenOptions& options, bool& created) {
  created = false;
  if (access != Access::Write) resolveCase(*dir, name);
  if (name.empty() || name == "." || name == "..") return fail(EISDIR), nullptr;
  const bool fresh = (options.fresh || options.temporary) && access == Access::Write;
  const bool givesWay = access == Access::Write && !fresh && !options.exclusiveCreate;
  if (fresh) {
    if (int error = clearLeftover(*dir, name)) return fail(error), nullptr;
  }
  auto it = dir->entries.find(name);
  NodePtr node = it == dir->entries.end() ? nullptr : it->second;
  if (node && options.exclusiveCreate) return fail(EEXIST), nullptr;
  // What a file written anew takes the name from: a link, a fifo, a
  // second name of another file.
  const bool linked = node && node->kind == EntryKind::SymbolicLink;
  const bool special = node && node->kind == EntryKind::Other;
  const bool otherNames = node && node->kind == EntryKind::Regular && node->names > 1 &&
                          access != Access::Read;
  if (givesWay && (linked || special || otherNames)) {
    unlink(*dir, name);
    node = nullptr;
  } else if (linked) {
    // Only the operator's link is followed, and only for reading.
    if (access != Access::Read || scope == NameScope::SharedDirectoryEntry ||
        node->owner != Owner::Program) {
      return fail(ELOOP), nullptr;
    }
    node = follow(dir, *node, 1);
    if (!node) return nullptr;
  }
  if (node && node->kind == EntryKind::Directory) return fail(EISDIR), nullptr;
  if (node && node->kind != EntryKind::Regular) return fail(kNotRegularFile), nullptr;
  if (node && otherNames) return fail(kHardLinked), nullptr;
  if (node) return node;
  // A file is made for writing, and by any open that is to make it.
  if (access != Access::Write && access != Access::Append && !options.exclusiveCreate) {
    return fail(ENOENT), nullptr;
  }
  uint32_t mode = options.temporary ? 0600 : 0666 & ~umask;
  if (options.permissions != 0) mode = options.permissions;
  node = make(EntryKind::Regular, mode);
  link(dir, name, node);
  created = true;
  return node;
}

// The file opened, its share mode taken as a lock over the whole file.
std::unique_ptr<File> MemoryFileSystem::openIn(const NodePtr& dir, std::string name,
                                               NameScope scope, std::string_view shown,
                                               Access access, Share share,
                                               const OpenOptions& options,
                                               const std::shared_ptr<MemoryFileSystem>& self) {
  bool created = false;
  const NodePtr node = fileToOpen(dir, name, scope, access, options, created);
  if (!node) return nullptr;
  const uint32_t rights = created ? 6 : rightsOn(*node);
  const bool readable = access == Access::Read || access == Access::ReadWrite;
  const bool writes = access != Access::Read;
  if ((readable && !(rights & 4)) || (writes && !(rights & 2))) return fail(EACCES), nullptr;
  // A write lock needs a file open for writing: deny all opens a file for
  // reading so where it may be written, and takes a read lock where not. A
  // file open only for writing cannot hold a read lock.
  const bool writable = writes || (share == Share::DenyAll && (rights & 2));
  const bool exclusive = (share == Share::DenyAll && writable) || access == Access::Write ||
                         access == Access::Append;
  std::string path;
  path.reserve(shown.size() + name.size());
  path.append(shown).append(name);
  auto file = std::make_unique<MemoryFile>(self, node, std::move(path), access, readable, writable);
  const LockKind kind = exclusive ? LockKind::Exclusive : LockKind::Shared;
  if (share != Share::DenyNone && !file->tryLockRange(0, 0, kind)) {
    return fail(kSharingViolation), nullptr;
  }
  // Written anew, only once it is locked.
  if (access == Access::Write && !node->data.empty()) {
    node->data.clear();
    node->time = now;
  }
  lastError = 0;
  return file;
}

MemoryPlatform::MemoryPlatform(uint32_t now) : fs_(std::make_shared<MemoryFileSystem>()) {
  fs_->now = now;
  fs_->root = fs_->make(EntryKind::Directory, 0755);
  fs_->root->names = 1;
  fs_->cwd = fs_->root;
  fs_->link(fs_->root, "tmp", fs_->make(EntryKind::Directory, 01777));
}

MemoryPlatform::~MemoryPlatform() = default;

void MemoryPlatform::setNow(uint32_t time) {
  fs_->now = time;
  fs_->milliseconds = 0;
}

void MemoryPlatform::setEnv(const std::string& name, const std::string& value) {
  fs_->environment[name] = value;
}

void MemoryPlatform::setFreeMemory(uint64_t bytes) { fs_->freeMemory = bytes; }
void MemoryPlatform::setUmask(uint32_t mask) { fs_->umask = mask & 0777; }
uint32_t MemoryPlatform::umask() const { return fs_->umask; }

namespace {

// Makes a new entry in the place, which must be free.
bool plant(MemoryFileSystem& fs, const std::string& path, const NodePtr& node) {
  Place place;
  if (!fs.locate(path, fs.cwd, place)) return false;
  if (!singleName(place.name)) return fs.fail(EEXIST);
  if (place.directory->entries.count(place.name)) return fs.fail(EEXIST);
  fs.link(place.directory, place.name, node);
  return true;
}

}  // namespace

bool MemoryPlatform::makeSymbolicLink(const std::string& target, const std::string& path,
                                      Owner owner) {
  NodePtr link = fs_->make(EntryKind::SymbolicLink, 0777);
  link->data = target;
  link->owner = owner;
  return plant(*fs_, path, link);
}

bool MemoryPlatform::makeHardLink(const std::string& existing, const std::string& path) {
  NodePtr node = fs_->find(existing, LastLink::Kept);
  if (!node) return false;
  if (node->kind == EntryKind::Directory) return fs_->fail(EPERM);
  return plant(*fs_, path, node);
}

bool MemoryPlatform::makeFifo(const std::string& path) {
  return plant(*fs_, path, fs_->make(EntryKind::Other, 0666 & ~fs_->umask));
}

bool MemoryPlatform::setMode(const std::string& path, uint32_t mode) {
  NodePtr node = fs_->find(path, LastLink::Followed);
  if (!node) return false;
  node->mode = mode & 07777;
  return true;
}

bool MemoryPlatform::setOwner(const std::string& path, Owner owner) {
  NodePtr node = fs_->find(path, LastLink::Kept);
  if (!node) return false;
  node->owner = owner;
  return true;
}

std::unique_ptr<File> MemoryPlatform::open(const std::string& path, Access access, Share share,
                                           OpenOptions options) {
  Place place;
  if (!fs_->locate(path, fs_->cwd, place)) return nullptr;
  // The path up to its last component, which the name as opened follows.
  const std::string_view shown = std::string_view(path).substr(0, path.size() - place.name.size());
  return fs_->openIn(place.directory, std::move(place.name), NameScope::OperatorsPath, shown,
                     access, share, options, fs_);
}

int MemoryPlatform::lastError() const { return fs_->lastError; }

// A link under the directory's own name is followed only when it is the
// operator's; links on the way to it are followed.
std::unique_ptr<Directory> MemoryPlatform::openDirectory(const std::string& given) {
  const std::string path = withoutFinalSlash(given.empty() ? "." : normalizeSeparators(given));
  Place place;
  if (!fs_->locate(path, fs_->cwd, place)) return nullptr;
  NodePtr node = fs_->entryAt(place);
  if (node && node->kind == EntryKind::SymbolicLink) {
    if (node->owner != Owner::Program) return fs_->fail(ELOOP), nullptr;
    node = fs_->follow(place.directory, *node, 1);
  }
  if (!node) return nullptr;
  if (node->kind != EntryKind::Directory) return fs_->fail(ENOTDIR), nullptr;
  return std::make_unique<MemoryDirectory>(fs_, node, path, Holding::Opened);
}

std::vector<DirEntry> MemoryPlatform::findFiles(const std::string& pattern) {
  std::vector<DirEntry> out;
  const std::string path = normalizeSeparators(pattern);
  const std::string dir = directoryPart(path);
  const std::string wild = fileNamePart(path);
  NodePtr node = fs_->find(dir.empty() ? "." : dir, LastLink::Followed);
  if (!node || node->kind != EntryKind::Directory) return out;
  for (auto it = node->entries.rbegin(); it != node->entries.rend(); ++it) {
    const std::string& name = it->first;
    if (name[0] == '.' || !matchesDosWildcard(name, wild)) continue;
    NodePtr file = it->second;
    if (file->kind == EntryKind::SymbolicLink) file = fs_->follow(node, *file, 1);
    if (file && file->kind == EntryKind::Regular) out.push_back({name, file->time & ~1u});
  }
  return out;
}

std::string MemoryPlatform::nameOnDisk(const std::string& path) { return fs_->nameOnDisk(path); }

uint32_t MemoryPlatform::fileTime(const std::string& path) {
  NodePtr node = fs_->find(path, LastLink::Followed, NameCase::Resolved);
  return node && node->kind == EntryKind::Regular ? node->time & ~1u : 0;
}

bool MemoryPlatform::setFileTime(const std::string& path, uint32_t time) {
  NodePtr node = fs_->find(path, LastLink::Followed, NameCase::Resolved);
  return node && fs_->setTime(*node, time);
}

bool MemoryPlatform::exists(const std::string& path) {
  NodePtr node = fs_->find(path, LastLink::Followed, NameCase::Resolved);
  return node && node->kind == EntryKind::Regular;
}

bool MemoryPlatform::isSymbolicLink(const std::string& path) {
  NodePtr node = fs_->find(path, LastLink::Kept, NameCase::Resolved);
  return node && node->kind == EntryKind::SymbolicLink;
}

bool MemoryPlatform::isDirectory(const std::string& path) {
  NodePtr node = fs_->find(path.empty() ? "." : path, LastLink::Followed);
  return node && node->kind == EntryKind::Directory;
}

// A directory is listed or written to through the right to enter it.
bool MemoryPlatform::mayUse(const std::string& path, Permission permission) {
  NodePtr node = fs_->find(path.empty() ? "." : path, LastLink::Followed);
  if (!node) return false;
  const uint32_t rights = rightsOn(*node);
  uint32_t needed = permission == Permission::Read ? 4 : permission == Permission::Write ? 2 : 1;
  if (node->kind == EntryKind::Directory) needed |= 1;
  return (rights & needed) == needed;
}

bool MemoryPlatform::erase(const std::string& path) {
  Place place;
  if (!fs_->locateResolved(path, place)) return false;
  NodePtr node = fs_->entryAt(place);
  if (!node) return false;
  if (node->kind == EntryKind::Directory) return fs_->fail(EISDIR);
  fs_->unlink(*place.directory, place.name);
  return true;
}

bool MemoryPlatform::rename(const std::string& from, const std::string& to) {
  Place source, target;
  return fs_->locateResolved(from, source) &&
         fs_->locate(to, fs_->cwd, target) &&
         fs_->move(source.directory, source.name, target.directory, target.name);
}

bool MemoryPlatform::makeDirectory(const std::string& path) {
  Place place;
  if (!fs_->locate(withoutFinalSlash(normalizeSeparators(path)), fs_->cwd, place)) return false;
  if (fs_->entryAt(place)) return fs_->fail(EEXIST);
  NodePtr dir = fs_->make(EntryKind::Directory, 0777 & ~fs_->umask);
  fs_->link(place.directory, place.name, dir);
  return true;
}

bool MemoryPlatform::changeDirectory(const std::string& path) {
  const std::string p = withoutFinalSlash(normalizeSeparators(path));
  if (p.empty()) return true;
  NodePtr node = fs_->find(p, LastLink::Followed);
  if (!node) return false;
  if (node->kind != EntryKind::Directory) return fs_->fail(ENOTDIR);
  fs_->cwd = node;
  return true;
}

std::string MemoryPlatform::currentDirectory() {
  const std::string path = fs_->nameOf(fs_->cwd);
  return path.empty() ? "/" : path;
}

bool MemoryPlatform::syncDirectory(const std::string& path) { return isDirectory(path); }

uint32_t MemoryPlatform::now() { return fs_->now; }

std::tm MemoryPlatform::localTime(uint32_t time) {
  using namespace std::chrono;
  const sys_seconds at{seconds{time}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{at - day};
  std::tm out{};
  out.tm_year = static_cast<int>(date.year()) - 1900;
  out.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  out.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  out.tm_hour = static_cast<int>(clock.hours().count());
  out.tm_min = static_cast<int>(clock.minutes().count());
  out.tm_sec = static_cast<int>(clock.seconds().count());
  out.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  out.tm_yday = (day - sys_days{date.year() / January / 1}).count();
  return out;
}

// As mktime: fields out of their range carry into the next larger one.
uint32_t MemoryPlatform::makeLocalTime(std::tm broken) {
  using namespace std::chrono;
  const int months = broken.tm_year * 12 + broken.tm_mon;
  const int yearsFrom1900 = months >= 0 ? months / 12 : (months - 11) / 12;
  const unsigned month = static_cast<unsigned>(months - yearsFrom1900 * 12) + 1;
  const sys_days first{year{1900 + yearsFrom1900} / month / 1};
  const auto at = first + days{broken.tm_mday - 1} + hours{broken.tm_hour} +
                  minutes{broken.tm_min} + seconds{broken.tm_sec};
  return static_cast<uint32_t>(at.time_since_epoch().count());
}

void MemoryPlatform::sleepSeconds(unsigned seconds) { fs_->now += seconds; }

void MemoryPlatform::sleepMilliseconds(unsigned milliseconds) {
  fs_->milliseconds += milliseconds;
  fs_->now += fs_->milliseconds / 1000;
  fs_->milliseconds %= 1000;
}

std::optional<std::string> MemoryPlatform::getEnv(const std::string& name) {
  auto it = fs_->environment.find(name);
  if (it == fs_->environment.end()) return std::nullopt;
  return it->second;
}

ProcessResult MemoryPlatform::spawn(const std::vector<std::string>&) {
  fs_->lastError = ENOSYS;
  return {};
}

uint64_t MemoryPlatform::freeMemory() { return fs_->freeMemory; }

}  // namespace korvane
