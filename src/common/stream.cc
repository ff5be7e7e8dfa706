#include "common/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvane {

OutputStream::OutputStream(std::unique_ptr<File> file, std::size_t bufferSize, bool text)
    : file_(std::move(file)), buffer_(bufferSize ? bufferSize : 1), text_(text) {}

OutputStream::~OutputStream() {
  if (!closed_) {
    flush();
    file_->close();
  }
}

bool OutputStream::put(const char* data, std::size_t n) {
  if (failed_) return false;
  while (n > 0) {
    if (used_ == buffer_.size() && !flush()) return false;
    std::size_t take = std::min(n, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
  }
  return true;
}

bool OutputStream::write(const void* data, std::size_t n) {
  if (failed_ || closed_) return false;
  written_ += n;
  const char* p = static_cast<const char*>(data);
  if (!text_) return put(p, n);
  while (n > 0) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
    std::size_t run = lf ? static_cast<std::size_t>(lf - p) : n;
    if (!put(p, run)) return false;
    if (!lf) break;
    if (!put("\r\n", 2)) return false;
    p += run + 1;
    n -= run + 1;
  }
  return true;
}

bool OutputStream::vprintf(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < sizeof small) return write(small, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  return write(big.data(), static_cast<std::size_t>(n));
}

bool OutputStream::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = vprintf(format, args);
  va_end(args);
  return ok;
}

bool OutputStream::flush() {
  if (failed_) return false;
  if (used_ > 0) {
    if (!file_->write(buffer_.data(), used_)) {
      failed_ = true;
      used_ = 0;
      return false;
    }
    used_ = 0;
  }
  return true;
}

bool OutputStream::close() {
  if (closed_) return !failed_;
  bool ok = flush();
  closed_ = true;
  if (!file_->close()) ok = false;
  if (!ok) failed_ = true;
  return ok;
}

InputStream::InputStream(std::unique_ptr<File> file, std::size_t bufferSize)
    : file_(std::move(file)), buffer_(bufferSize ? bufferSize : 1) {}

bool InputStream::fill() {
  if (eof_ || failed_) return false;
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) return true;
  int64_t got = file_->read(buffer_.data() + end_, buffer_.size() - end_);
  if (got < 0) {
    failed_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

long InputStream::readLine(char* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  std::size_t n = 0;
  while (n + 1 < capacity) {
    if (start_ == end_ && !fill()) break;
    std::size_t avail = end_ - start_;
    std::size_t want = std::min(avail, capacity - 1 - n);
    const char* src = buffer_.data() + start_;
    const char* lf = static_cast<const char*>(std::memchr(src, '\n', want));
    std::size_t take = lf ? static_cast<std::size_t>(lf - src) + 1 : want;
    std::memcpy(out + n, src, take);
    n += take;
    start_ += take;
    if (lf) break;
  }
  out[n] = '\0';
  if (n == 0 && failed_) return -1;
  return static_cast<long>(n);
}

long InputStream::read(void* out, std::size_t n) {
  std::size_t done = 0;
  char* p = static_cast<char*>(out);
  while (done < n) {
    if (start_ == end_) {
      // Large reads go straight to the file.
      if (n - done >= buffer_.size() && !eof_ && !failed_) {
        int64_t got = file_->read(p + done, n - done);
        if (got < 0) {
          failed_ = true;
          break;
        }
        if (got == 0) {
          eof_ = true;
          break;
        }
        done += static_cast<std::size_t>(got);
        continue;
      }
      if (!fill()) break;
    }
    std::size_t take = std::min(n - done, end_ - start_);
    std::memcpy(p + done, buffer_.data() + start_, take);
    start_ += take;
    done += take;
  }
  if (done == 0 && failed_) return -1;
  return static_cast<long>(done);
}

bool InputStream::rewind() {
  start_ = end_ = 0;
  eof_ = false;
  failed_ = false;
  return file_->seek(0);
}

bool readWholeFile(const std::string& path, std::string& out) {
  auto file = platform().open(path, Access::Read, Share::DenyNone);
  if (!file) return false;
  out.clear();
  char buffer[16384];
  while (true) {
    int64_t got = file->read(buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace korvane
