// A File held in a string, for tests of readers and writers that take a
// File: reads can be cut short or made to fail, writes can fail.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/platform.h"

namespace korvane::test {

class MemoryFile : public File {
 public:
  explicit MemoryFile(std::string content = "") : content_(std::move(content)) {}

  // At most this many bytes per read (0: as many as asked for).
  std::size_t readLimit = 0;
  // The Nth read (1-based) and every later one fail; 0: none.
  int failReadAt = 0;
  // Every write fails.
  bool failWrites = false;
  int reads = 0;

  const std::string& content() const { return content_; }

  int64_t read(void* buffer, std::size_t n) override {
    if (++reads >= failReadAt && failReadAt != 0) return -1;
    if (readLimit != 0) n = std::min(n, readLimit);
    std::size_t take = position_ < content_.size() ? std::min(n, content_.size() - position_) : 0;
    std::memcpy(buffer, content_.data() + position_, take);
    position_ += take;
    return static_cast<int64_t>(take);
  }
  bool write(const void* data, std::size_t n) override {
    if (failWrites) return false;
    content_.replace(position_, std::min(n, content_.size() - position_),
                     static_cast<const char*>(data), n);
    position_ += n;
    return true;
  }
  bool seek(int64_t offset) override {
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  bool seekFromEnd(int64_t offset) override {
    position_ = content_.size() - static_cast<std::size_t>(-offset);
    return true;
  }
  int64_t position() override { return static_cast<int64_t>(position_); }
  int64_t size() override { return static_cast<int64_t>(content_.size()); }
  bool truncate(int64_t length) override {
    content_.resize(static_cast<std::size_t>(length));
    return true;
  }
  bool sync() override { return true; }
  bool close() override { return true; }
  uint32_t modificationTime() override { return 0; }
  bool tryLockRange(int64_t, int64_t, LockKind) override { return true; }
  void unlockRange(int64_t, int64_t) override {}
  int error() const override { return 5; }
  const std::string& path() const override { return path_; }

 private:
  std::string content_;
  std::size_t position_ = 0;
  std::string path_ = "memory";
};

// A MemoryFile handed to a stream, and a view of it kept by the test.
struct HeldFile {
  explicit HeldFile(std::string content = "")
      : owned(std::make_unique<MemoryFile>(std::move(content))), file(owned.get()) {}
  std::unique_ptr<File> release() { return std::move(owned); }
  std::unique_ptr<MemoryFile> owned;
  MemoryFile* file;
};

}  // namespace korvane::test
