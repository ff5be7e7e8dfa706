// Buffered streams over a platform File. Writers keep the first failure and
// report it once, at close: after a failed write every later write is a
// no-op that returns false.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace korvane {

// What becomes of each "\n" written: it passes unchanged like every other
// byte, or it becomes CR LF (the text output files of FidoNet software).
enum class LineEnds { AsWritten, CrLf };

class OutputStream {
 public:
  OutputStream(std::unique_ptr<File> file, std::size_t bufferSize, LineEnds lineEnds);
  ~OutputStream();  // closes without reporting; call close() to check
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  bool write(const void* data, std::size_t n) {
    // Most writes are small records that fit what is left of the buffer.
    if (!text_ && n <= capacity_ - used_ && !failed_ && !closed_) {
      if (n > 0) std::memcpy(buffer_.get() + used_, data, n);
      used_ += n;
      written_ += n;
      return true;
    }
    return writeSlow(data, n);
  }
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
  bool writeSlow(const void* data, std::size_t n);
  bool put(const char* data, std::size_t n);
  std::unique_ptr<File> file_;
  std::size_t capacity_;
  // Not cleared: only the bytes written into it are ever read.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool text_;
  bool failed_ = false;
  bool closed_ = false;
  uint64_t written_ = 0;
};

// The one reader of text lines (and of binary records, through read()).
//
// A line is what fgets takes with a buffer of maxLength + 1 bytes: the
// bytes up to and including the next line feed, at most maxLength of them,
// so a longer line arrives in pieces. Bytes are not interpreted: a NUL, a
// CR or a Ctrl-Z is the caller's business.
//
// Lines are handed out as views into the buffer, without a copy. A view
// holds until the next call that reads from the stream. The buffer always
// holds a whole line when one is asked for (it is refilled when fewer than
// maxLength bytes are left), so a line never straddles a refill, and the
// lines that nextLines hands out together lie next to each other: a run of
// lines can be passed on as one piece. The buffer has kViewSlack bytes of
// room after its end, so every view may be read that far past its end (the
// bytes there mean nothing): a scan a block at a time needs no copy of the
// last piece of a view.
class InputStream {
 public:
  static constexpr std::size_t kViewSlack = 64;

  InputStream(std::unique_ptr<File> file, std::size_t bufferSize);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // The length of the line at the start of text: through its first line
  // feed, at most maxLength bytes.
  static std::size_t lineLength(std::string_view text, std::size_t maxLength);

  // The next line (maxLength at most the buffer size; a larger one counts
  // as the buffer size). Empty at the end of the file and after a read
  // error (failed()); the bytes read before an error are handed out first.
  std::string_view nextLine(std::size_t maxLength);
  // Up to maxLines lines as one view; lines tells how many. Fewer come when
  // the buffer must be refilled for the next one; none (an empty view) at
  // the end of the file or after a read error.
  std::string_view nextLines(std::size_t maxLength, std::size_t maxLines, std::size_t& lines);
  // The same, and ends[i] receives where line i ends in the view (ends
  // holds maxLines), so that the caller need not look for the line ends
  // again.
  std::string_view nextLines(std::size_t maxLength, std::size_t maxLines, std::size_t& lines,
                             std::size_t* ends);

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
  void ensure(std::size_t bytes);
  std::unique_ptr<File> file_;
  std::size_t capacity_;  // what the buffer holds of the file
  // capacity_ and the slack after it. Not cleared: every byte a view may
  // be read past its end has been read into or cleared by the last fill.
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

// Reads a whole file (binary); false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out);

}  // namespace korvane
