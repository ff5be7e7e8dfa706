/*
 * Puts a buffer between callers and a platform File in each direction, and reads whole files into
 * a string. On output, what the inline write in the header cannot simply copy goes through
 * writeSlow and put, which flushes when the buffer is full; a failure there sets failed_ and stops
 * all later writes. On input, the bytes from start_ to end_ wait to be handed out, and fill moves
 * them to the front before it reads more, which ends the life of earlier views.
 */
#include "common/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvane {

// A size of 0 becomes 1, because put would loop forever with no room to fill. buffer_ is sized
// from capacity_, so capacity_ must stay declared before it.
OutputStream::OutputStream(std::unique_ptr<File> file, std::size_t bufferSize, LineEnds lineEnds)
    : file_(std::move(file)),
      capacity_(bufferSize ? bufferSize : 1),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)),
      text_(lineEnds == LineEnds::CrLf) {}

OutputStream::~OutputStream() {
  if (!closed_) {
    flush();
    file_->close();
  }
}

bool OutputStream::put(const char* data, std::size_t n) {
  if (failed_) return false;
  // Copies what fits and flushes whenever the buffer is full, so n may exceed the capacity: with a
  // capacity of 8, 6 used and 11 bytes to come, the pieces are 2, 8 and 1.
  while (n > 0) {
    if (used_ == capacity_ && !flush()) return false;
    std::size_t take = std::min(n, capacity_ - used_);
    std::memcpy(buffer_.get() + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
  }
  return true;
}

bool OutputStream::writeSlow(const void* data, std::size_t n) {
  if (failed_ || closed_) return false;
  written_ += n;
  const char* p = static_cast<const char*>(data);
  if (!text_) return put(p, n);
  // Each run up to a line feed goes out as it is, then the line feed as two bytes: "a\nb" is put
  // as "a", CR LF, "b".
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
  // The first vsnprintf uses up the list it is given, so it gets a copy and args stays whole for
  // the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return false;
  // n leaves out the closing NUL, so 1023 characters still fit here and 1024 need the string of
  // 1025.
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
    if (!file_->write(buffer_.get(), used_)) {
      failed_ = true;
      used_ = 0;
      return false;
    }
    used_ = 0;
  }
  return true;
}

// The file is closed even when the flush failed; a second call only returns the outcome of the
// first.
bool OutputStream::close() {
  if (closed_) return !failed_;
  bool ok = flush();
  closed_ = true;
  if (!file_->close()) ok = false;
  if (!ok) failed_ = true;
  return ok;
}

InputStream::InputStream(std::unique_ptr<File> file, std::size_t bufferSize)
    : file_(std::move(file)),
      capacity_(bufferSize ? bufferSize : 1),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_ + kViewSlack)) {}

// Moves what is left to the front and reads once into the free space;
// false when nothing more can be read.
bool InputStream::fill() {
  if (eof_ || failed_) return false;
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // A full buffer is success without a read; ensure then stops, since nextLines asks for at most
  // capacity_ bytes.
  if (end_ == capacity_) return true;
  int64_t got = file_->read(buffer_.get() + end_, capacity_ - end_);
  if (got < 0) {
    failed_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  // The slack after what was read: a view may be read that far past its end.
  std::memset(buffer_.get() + end_, 0, kViewSlack);
  return true;
}

// At least `bytes` bytes buffered, or all that is left of the file.
void InputStream::ensure(std::size_t bytes) {
  while (end_ - start_ < bytes && fill()) {
  }
}

// The line feed counts: "ab\ncd" gives 3 with maxLength 10, and 2 with maxLength 2.
std::size_t InputStream::lineLength(std::string_view text, std::size_t maxLength) {
  std::size_t avail = std::min(text.size(), maxLength);
  const void* lf = std::memchr(text.data(), '\n', avail);
  return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : avail;
}

std::string_view InputStream::nextLines(std::size_t maxLength, std::size_t maxLines,
                                        std::size_t& lines) {
  return nextLines(maxLength, maxLines, lines, nullptr);
}

std::string_view InputStream::nextLines(std::size_t maxLength, std::size_t maxLines,
                                        std::size_t& lines, std::size_t* ends) {
  maxLength = std::clamp<std::size_t>(maxLength, 1, capacity_);
  lines = 0;
  // The only refill of the call, made before begin is taken: a later one would move the bytes the
  // view covers.
  ensure(maxLength);
  const std::size_t begin = start_;
  const bool more = !eof_ && !failed_;
  while (lines < maxLines && start_ < end_) {
    const std::size_t left = end_ - start_;
    // With maxLength 256 and 300 bytes buffered, a first line of 60 leaves 240, so the loop stops
    // there unless the file has ended.
    if (left < maxLength && more) break;  // the next line may go on past the buffer
    start_ += lineLength(std::string_view(buffer_.get() + start_, left), maxLength);
    if (ends) ends[lines] = start_ - begin;
    ++lines;
  }
  return std::string_view(buffer_.get() + begin, start_ - begin);
}

std::string_view InputStream::nextLine(std::size_t maxLength) {
  std::size_t lines = 0;
  return nextLines(maxLength, 1, lines);
}

long InputStream::readLine(char* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  // The usual case: a whole line (or capacity - 1 bytes of one) buffered.
  const std::size_t most = capacity - 1;
  if (most > 0 && most <= capacity_ && end_ - start_ >= most) {
    std::size_t length = lineLength(std::string_view(buffer_.get() + start_, most), most);
    std::memcpy(out, buffer_.get() + start_, length);
    out[length] = '\0';
    start_ += length;
    return static_cast<long>(length);
  }
  std::size_t n = 0;
  // More than one piece only when the line is longer than the buffer.
  while (n + 1 < capacity) {
    std::string_view piece = nextLine(capacity - 1 - n);
    if (piece.empty()) break;
    std::memcpy(out + n, piece.data(), piece.size());
    n += piece.size();
    if (piece.back() == '\n') break;
  }
  out[n] = '\0';
  if (n == 0 && failed_) return -1;
  return static_cast<long>(n);
}

long InputStream::read(void* out, std::size_t n) {
  std::size_t done = 0;
  char* p = static_cast<char*>(out);
  while (done < n) {
    // The file may be read directly only once the buffer is empty, or newer bytes would overtake
    // the buffered ones.
    if (start_ == end_) {
      // Large reads go straight to the file.
      if (n - done >= capacity_ && !eof_ && !failed_) {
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
    std::memcpy(p + done, buffer_.get() + start_, take);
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

// When the open fails, out is untouched; after a read error it keeps what was read so far.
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
