// The output channels: console, status log and message text.
#include "run/output.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/build_profile.h"
#include "common/platform.h"
#include "run/run_state.h"

namespace korvane {
namespace {

std::string* gConsoleCapture = nullptr;
std::unique_ptr<OutputStream> gStatusLog;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::size_t kShortText = 1024;

// The text formatted into small where it fits (as nearly every message
// does), else into big; the view is of the one that holds it.
std::string_view formatInto(char (&small)[kShortText], std::string& big, const char* format,
                            va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  const auto length = static_cast<std::size_t>(n);
  if (length < sizeof small) return std::string_view(small, length);
  big.assign(length + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(length);
  return big;
}

std::string formatText(const char* format, va_list args) {
  char small[kShortText];
  std::string big;
  const std::string_view text = formatInto(small, big, format, args);
  return big.empty() ? std::string(text) : big;
}

// A terminal shows every line as it comes; into a pipe or a file the
// output goes in whole buffers.
void toConsole(const char* format, va_list args) {
  // A message of its own on the heap would be one allocation per progress
  // line (one per net while a list is compiled).
  char small[kShortText];
  std::string big;
  const std::string_view text = formatInto(small, big, format, args);
  if (gConsoleCapture) {
    gConsoleCapture->append(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (standardOutputIsTerminal()) std::fflush(stdout);
  }
}

// One line: the prefix with the time stamp, then the first line of the
// format (leading line feeds, carriage returns and tabs skipped) formatted
// with the arguments; conversions after the first line feed are not shown.
// A line end that an argument brings along (a line of a nodediff keeps its
// own) is the end of the log line.
void toStatusLog(const char* format, va_list args) {
  if (!gStatusLog) return;
  while (*format == '\n' || *format == '\r' || *format == '\t') ++format;
  const char* lf = std::strchr(format, '\n');
  std::string line = lf ? std::string(format, static_cast<std::size_t>(lf - format)) : format;
  std::tm t = platform().localTime(platform().now());
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "  %02d %s %02d:%02d:%02d KRVN ", t.tm_mday,
                kMonths[t.tm_mon < 0 || t.tm_mon > 11 ? 0 : t.tm_mon], t.tm_hour, t.tm_min,
                t.tm_sec);
  std::string text = prefix + formatText(line.c_str(), args);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  text += "\n";
  gStatusLog->write(text);
  gStatusLog->flush();
}

void toMessage(MessageSink* message, const char* format, va_list args) {
  if (message) message->appendText(format, args);
}

}  // namespace

#define KORVANE_FAN_OUT(call)   \
  do {                          \
    va_list args;               \
    va_start(args, format);     \
    call;                       \
    va_end(args);               \
  } while (0)

void logOnly(const char* format, ...) { KORVANE_FAN_OUT(toStatusLog(format, args)); }

void say(const char* format, ...) {
  KORVANE_FAN_OUT(toConsole(format, args));
  KORVANE_FAN_OUT(toStatusLog(format, args));
}

void vsay(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  toConsole(format, copy);
  va_end(copy);
  toStatusLog(format, args);
}

void sayAndReport(MessageSink* message, const char* format, ...) {
  KORVANE_FAN_OUT(toConsole(format, args));
  KORVANE_FAN_OUT(toStatusLog(format, args));
  KORVANE_FAN_OUT(toMessage(message, format, args));
}

void addToMessage(MessageSink* message, const char* format, ...) {
  KORVANE_FAN_OUT(toMessage(message, format, args));
}

void consolePrint(const char* format, ...) { KORVANE_FAN_OUT(toConsole(format, args)); }

namespace {

// sayAndReport for a format that is no literal; the caller vouches that it
// takes no arguments.
void sayAndReportUnchecked(MessageSink* message, const char* format, ...) {
  KORVANE_FAN_OUT(toConsole(format, args));
  KORVANE_FAN_OUT(toStatusLog(format, args));
  KORVANE_FAN_OUT(toMessage(message, format, args));
}

}  // namespace

void sayTextAndReport(MessageSink* message, const char* text) {
  sayAndReportUnchecked(message, text);
}

namespace {

// The message of the row on its channel.
void tellOnChannel(const FailureRow& row, va_list args) {
  va_list copy;
  va_copy(copy, args);
  toConsole(row.format, copy);
  va_end(copy);
  if (row.channel == Channel::kConsole) return;
  va_copy(copy, args);
  toStatusLog(row.format, copy);
  va_end(copy);
  if (row.channel == Channel::kSayAndReport) toMessage(report(), row.format, args);
}

void noteFailure(const FailureRow& row) {
  if (row.course != Course::kEndsTheRun) recordFailure(row.kind);
  runState().problemTold = true;
}

void tellWith(const FailureRow* row, ...) {
  va_list args;
  va_start(args, row);
  tellOnChannel(*row, args);
  va_end(args);
}

std::string textWith(const FailureRow* row, ...) {
  va_list args;
  va_start(args, row);
  std::string text = formatText(row->format, args);
  va_end(args);
  return text;
}

// Calls `tell` with the row and the arguments its shape takes from the
// result.
template <typename Tell>
auto withArguments(const FailureRow& row, const Result& r, Tell tell) {
  const std::string reason = failureReason(r.systemError);
  switch (row.shape) {
    case Shape::kPath:
      return tell(&row, r.path.c_str());
    case Shape::kPathReason:
      return tell(&row, r.path.c_str(), reason.c_str());
    case Shape::kPathTargetReason:
      return tell(&row, r.path.c_str(), r.target.c_str(), reason.c_str());
    case Shape::kNumberPath:
      return tell(&row, r.number, r.path.c_str());
    case Shape::kNothing:
    case Shape::kOwn:  // a Result never carries one
      break;
  }
  return tell(&row);
}

}  // namespace

void tellFailureRow(const FailureRow* row, ...) {
  noteFailure(*row);
  va_list args;
  va_start(args, row);
  tellOnChannel(*row, args);
  va_end(args);
}

void tellFailure(const Result& failure) {
  const FailureRow& row = failureRow(failure.failure);
  noteFailure(row);
  if (row.format) withArguments(row, failure, [](auto... a) { tellWith(a...); });
  if (!failure.detail) return;
  // The detail is its own format, as it is a line of its own.
  const FailureRow detail = {row.kind, failure.detail, row.errorlevel, row.course, row.channel,
                             Shape::kNothing};
  tellWith(&detail);
}

std::string failureText(const Result& failure) {
  const FailureRow& row = failureRow(failure.failure);
  if (!row.format) return std::string();
  return withArguments(row, failure, [](auto... a) { return textWith(a...); });
}

void sayWarning(const char* format, ...) {
  runState().problemTold = true;
  KORVANE_FAN_OUT(toConsole(format, args));
  KORVANE_FAN_OUT(toStatusLog(format, args));
}

void sayWarningAndReport(MessageSink* message, const char* format, ...) {
  runState().problemTold = true;
  KORVANE_FAN_OUT(toConsole(format, args));
  KORVANE_FAN_OUT(toStatusLog(format, args));
  KORVANE_FAN_OUT(toMessage(message, format, args));
}

void showProgress(const char* format, ...) {
  if (gConsoleCapture || standardOutputIsTerminal()) KORVANE_FAN_OUT(toConsole(format, args));
}

std::string shownText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

MessageSink* report() { return runState().reportMessage; }
MessageSink* comments() { return runState().commentsMessage; }

Result openStatusLog(const std::string& path) {
  auto file = platform().open(path, Access::Append, Share::DenyWrite);
  if (!file) return Result::failed(Failure::kStatusLogCannotOpen, path, platform().lastError());
  gStatusLog = std::make_unique<OutputStream>(std::move(file), 1024, LineEnds::CrLf);
  gStatusLog->write("\n");
  gStatusLog->flush();
  logOnly("Begin, %s", buildProfile().identity);
  return {};
}

void closeStatusLog() {
  if (gStatusLog) gStatusLog->close();
  gStatusLog.reset();
}

bool statusLogOpen() { return gStatusLog != nullptr; }

Result openRunOutputFile(const std::string& path, const char* separator, NewFile made,
                         std::unique_ptr<OutputStream>& stream) {
  bool existed = platform().exists(path);
  auto file = platform().open(path, Access::Append, Share::DenyWrite);
  if (!file) return Result::failed(Failure::kCannotOpen, path, platform().lastError());
  uint32_t modified = file->modificationTime();
  // File times have two-second resolution, so the start of the run is
  // compared at the same resolution: a file written in the first second of
  // the run must not count as left over.
  uint32_t start = runState().startTime & ~1u;
  stream = std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer,
                                          LineEnds::CrLf);
  if (modified < start) {
    stream->file().truncate(0);
  } else if (separator && (existed ? stream->file().size() > 0 : made == NewFile::kSeparated)) {
    // What an earlier list of this run wrote is separated from what
    // follows; a file made just now begins with the separator or not as
    // the caller says.
    stream->write(separator, std::strlen(separator));
  }
  return {};
}

std::string* setConsoleSink(std::string* capture) {
  std::string* const previous = gConsoleCapture;
  gConsoleCapture = capture;
  return previous;
}

}  // namespace korvane
