// Buffered streams over a platform File. Writers keep the first failure and
// report it once, at close: after a failed write every later write is a
// no-op that returns false.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace korvane {

class OutputStream {
 public:
  // text: every "\n" written becomes CR LF (text output files of FidoNet
  // software); otherwise bytes pass unchanged.
  OutputStream(std::unique_ptr<File> file, std::size_t bufferSize, bool text);
  ~OutputStream();  // closes without reporting; call close() to check
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  bool write(const void* data, std::size_t n);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool vprintf(const char* format, va_list args);
  bool flush();
  // Flushes and closes; false when any write, the flush or the close failed.
  bool close();
  bool failed() const { return failed_; }
  // Bytes handed to the stream so far (before any CR LF expansion).
  uint64_t written() const { return written_; }
  File& file() { return *file_; }
  const std::string& path() const { return file_->path(); }

 private:
  bool put(const char* data, std::size_t n);
  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool text_;
  bool failed_ = false;
  bool closed_ = false;
  uint64_t written_ = 0;
};

class InputStream {
 public:
  InputStream(std::unique_ptr<File> file, std::size_t bufferSize);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // fgets semantics on bytes: reads up to and including the next LF, at most
  // capacity - 1 bytes, and stores a NUL after them. Returns the number of
  // bytes stored (which may include NUL bytes of the input), 0 at the end of
  // the file, -1 on a read error.
  long readLine(char* buffer, std::size_t capacity);
  // fread semantics: as many bytes as are there, up to n; -1 on error.
  long read(void* buffer, std::size_t n);
  bool rewind();
  bool failed() const { return failed_; }
  File& file() { return *file_; }
  const std::string& path() const { return file_->path(); }
  bool close() { return file_->close(); }

 private:
  bool fill();
  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

// Reads a whole file (binary); false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out);

}  // namespace korvane
