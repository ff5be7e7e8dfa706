// Every message of the program goes through these channels, which combine
// the console (standard output), the status log and the text of a message
// (the report or the comments). Formats use "\n"; the status log receives
// only the first line of a format, behind "  %d %b %H:%M:%S KRVN ".
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>

#include "common/stream.h"
#include "run/failures.h"

namespace korvane {

// The message destination; the message writer implements it. The format is
// handed over with its arguments, line feeds still in it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void appendText(const char* format, va_list args) = 0;
};

#define KORVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))

void logOnly(const char* format, ...) KORVANE_PRINTF(1, 2);
void say(const char* format, ...) KORVANE_PRINTF(1, 2);
void vsay(const char* format, va_list args);
void sayAndReport(MessageSink* message, const char* format, ...) KORVANE_PRINTF(2, 3);
void addToMessage(MessageSink* message, const char* format, ...) KORVANE_PRINTF(2, 3);
void consolePrint(const char* format, ...) KORVANE_PRINTF(1, 2);
// A line of fixed text (one without conversions, such as the error text
// of the message base) where sayAndReport sends its lines: the text is the
// format, so the message gets its line ends as it gets those of a format.
void sayTextAndReport(MessageSink* message, const char* text);

// Lines that tell of a problem. They go where say and sayAndReport send
// theirs, and a quiet run (-q) shows its whole output once one was written.
// sayFailure tells of something the run could not do, in the message of its
// row (failures.h) on the row's channel, and records the failure with it
// (recordFailure), so that no run that told of one ends 0; the arguments
// are checked against the message when the program is compiled.
// sayWarning tells of something out of the ordinary that the run dealt
// with (a leftover of a killed run removed, a failing hook) and leaves the
// errorlevel as it is.
void tellFailureRow(const FailureRow* row, ...);
template <typename... Args>
void sayFailure(FailureFor<std::type_identity_t<Args>...> failure, Args... args) {
  tellFailureRow(&failureRow(failure.kind()), args...);
}
void sayWarning(const char* format, ...) KORVANE_PRINTF(1, 2);
void sayWarningAndReport(MessageSink* message, const char* format, ...) KORVANE_PRINTF(2, 3);
// Tells the failure a step reported, as sayFailure does: its message with
// what the result names, then the result's detail line. One after which
// the run goes on is recorded; one that ends the run is the driver's to end.
void tellFailure(const Result& failure);
// The text of the failure's message (without its detail line), for a
// message that adds to it.
std::string failureText(const Result& failure);
// A counter that overwrites itself on the screen ("%lu\r"): shown on a
// terminal only, never in a pipe or a file.
void showProgress(const char* format, ...) KORVANE_PRINTF(1, 2);

// Text that came from another system (a member name, a line of a
// nodediff) as a message shows it: every control character becomes "?", so
// that it can neither end the line it is shown in nor start one of its own
// in the status log or the report.
std::string shownText(std::string_view text);

// The report message of the run (may be absent), for sayAndReport calls.
MessageSink* report();
MessageSink* comments();

// Opens (appending, other writers denied) the status log; on failure
// returns Failure::kStatusLogCannotOpen. A later call replaces the log that
// receives the lines.
Result openStatusLog(const std::string& path);
void closeStatusLog();
bool statusLogOpen();

// Whether a shared output file that the opening makes begins with the
// separator, as a file written in this run would (an export, whose
// separator opens each segment), or not, as it holds nothing to separate
// from (a listing, whose separator is a form feed between lists).
enum class NewFile { kSeparated, kUnseparated };

// A text output file shared by several lists of one run, positioned at its
// end, in `stream`: a file older than the start of the run is emptied and
// gets no separator; one that this run wrote gets the separator (when
// given) after what it holds; one made now gets it as `made` says.
// Failure::kCannotOpen when it cannot be opened.
Result openRunOutputFile(const std::string& path, const char* separator, NewFile made,
                         std::unique_ptr<OutputStream>& stream);

// Redirects the console (tests); nullptr restores standard output. Returns
// the sink it replaces.
std::string* setConsoleSink(std::string* capture);

}  // namespace korvane
