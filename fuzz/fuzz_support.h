// Shared set-up of the fuzz targets: a private scratch directory per
// process (never a fixed name in a shared temporary directory), emptied
// before every input so that no input depends on what an earlier one left;
// a platform that confines every file operation to that directory, starts
// no program and does not wait; a console that swallows the output; and a
// fresh run state per input.
//
// Fuzz input reaches paths (a configuration names its status log, archiver
// file and directories), so without the confinement an input could create
// or erase files anywhere the fuzzing user may write.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/path.h"
#include "common/platform.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane::fuzz {

inline const std::string& scratch() {
  static std::string dir = [] {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') base = tmp;
    std::string tmpl = base + "/korvane-fuzz-XXXXXX";
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) std::abort();
    return std::string(buffer.data());
  }();
  return dir;
}

inline std::string path(const std::string& name) { return scratch() + "/" + name; }

// A file whose sync is a no-op: nothing here needs to survive a power cut,
// and fsync would make every input slow.
class UnsyncedFile : public File {
 public:
  explicit UnsyncedFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
  int64_t read(void* buffer, std::size_t n) override { return file_->read(buffer, n); }
  bool write(const void* data, std::size_t n) override { return file_->write(data, n); }
  bool seek(int64_t offset) override { return file_->seek(offset); }
  bool seekFromEnd(int64_t offset) override { return file_->seekFromEnd(offset); }
  int64_t position() override { return file_->position(); }
  int64_t size() override { return file_->size(); }
  bool truncate(int64_t length) override { return file_->truncate(length); }
  bool sync() override { return true; }
  bool close() override { return file_->close(); }
  uint32_t modificationTime() override { return file_->modificationTime(); }
  bool tryLockRange(int64_t offset, int64_t length, LockKind kind) override {
    return file_->tryLockRange(offset, length, kind);
  }
  void unlockRange(int64_t offset, int64_t length) override {
    file_->unlockRange(offset, length);
  }
  int error() const override { return file_->error(); }
  const std::string& path() const override { return file_->path(); }

 private:
  std::unique_ptr<File> file_;
};

// Forwards to the real platform only for names inside the scratch
// directory (after lexical folding, so "/scratch/../etc" stays outside).
// The current directory is the jail's own, starting at the scratch
// directory: relative names of the input resolve inside it, and the
// process's directory (where libFuzzer reads and writes its corpus) never
// changes.
class JailPlatform : public PlatformWrapper {
 public:
  JailPlatform() : PlatformWrapper(posixPlatform()), cwd_(scratch()) {}

  std::unique_ptr<File> open(const std::string& name, Access access, Share share,
                             OpenOptions options = {}) override {
    std::string full;
    if (!inside(name, full)) {
      denied_ = true;
      return nullptr;
    }
    denied_ = false;
    auto file = target().open(full, access, share, options);
    if (!file) return nullptr;
    return std::make_unique<UnsyncedFile>(std::move(file));
  }
  int lastError() const override { return denied_ ? EACCES : posixPlatform().lastError(); }
  std::vector<DirEntry> findFiles(const std::string& pattern) override {
    std::string full;
    return inside(pattern, full) ? target().findFiles(full) : std::vector<DirEntry>{};
  }
  std::string nameOnDisk(const std::string& name) override {
    std::string full;
    if (!inside(name, full)) return name;
    return directoryPart(name) + fileNamePart(target().nameOnDisk(full));
  }
  uint32_t fileTime(const std::string& name) override {
    std::string full;
    return inside(name, full) ? target().fileTime(full) : 0;
  }
  bool setFileTime(const std::string& name, uint32_t time) override {
    std::string full;
    return inside(name, full) && target().setFileTime(full, time);
  }
  bool exists(const std::string& name) override {
    std::string full;
    return inside(name, full) && target().exists(full);
  }
  bool isDirectory(const std::string& name) override {
    std::string full;
    return inside(name, full) && target().isDirectory(full);
  }
  bool erase(const std::string& name) override {
    std::string full;
    return inside(name, full) && target().erase(full);
  }
  bool rename(const std::string& from, const std::string& to) override {
    std::string fullFrom, fullTo;
    return inside(from, fullFrom) && inside(to, fullTo) && target().rename(fullFrom, fullTo);
  }
  bool makeDirectory(const std::string& name) override {
    std::string full;
    return inside(name, full) && target().makeDirectory(full);
  }
  bool changeDirectory(const std::string& name) override {
    std::string full;
    if (!inside(name, full) || !target().isDirectory(full)) return false;
    cwd_ = full;
    return true;
  }
  std::string currentDirectory() override { return cwd_; }
  bool syncDirectory(const std::string&) override { return true; }
  std::string makePrivateDirectory(const std::string& parent, const std::string& prefix) override {
    std::string full;
    return inside(parent, full) ? target().makePrivateDirectory(full, prefix) : std::string();
  }
  std::vector<DirItem> listDirectory(const std::string& name) override {
    std::string full;
    return inside(name, full) ? target().listDirectory(full) : std::vector<DirItem>{};
  }
  bool removeTree(const std::string& name) override {
    std::string full;
    return inside(name, full) && full != scratch() && target().removeTree(full);
  }
  void sleepSeconds(unsigned) override {}
  ProcessResult spawn(const std::vector<std::string>&) override { return {}; }

  // Back to the scratch directory (every input starts there).
  void reset() { cwd_ = scratch(); }

 private:
  // The folded absolute form of the name in full; true when it lies inside.
  bool inside(const std::string& name, std::string& full) const {
    full = fullPath(name);  // relative names against currentDirectory()
    const std::string& root = scratch();
    return full == root || (full.size() > root.size() && full.compare(0, root.size(), root) == 0 &&
                            full[root.size()] == '/');
  }
  std::string cwd_;
  bool denied_ = false;
};

// Removes everything in the scratch directory.
inline void wipeScratch() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(scratch(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

inline void installJail() {
  static JailPlatform* jail = [] {
    auto* p = new JailPlatform();
    setPlatform(p);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return p;
  }();
  jail->reset();
}

inline void writeBytes(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path(name).c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  if (std::fclose(f) != 0) std::abort();
}

inline void writeText(const std::string& name, std::string_view text) {
  writeBytes(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The whole file; false when it cannot be read.
inline bool readFile(const std::string& name, std::string& out) {
  out.clear();
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return true;
}

// Every input starts from an empty scratch directory and a fresh run state
// with the console captured.
class Input {
 public:
  Input() {
    installJail();
    wipeScratch();
    resetRunState();
    console_.clear();
    setConsoleSink(&console_);
  }
  ~Input() {
    closeStatusLog();
    setConsoleSink(nullptr);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& console() const { return console_; }

 private:
  std::string console_;
};

}  // namespace korvane::fuzz
