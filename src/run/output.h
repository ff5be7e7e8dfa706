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

// Opens (appending, other writers denied) the status log; on failure writes
// "\nError opening "%s" ! (reason)\n\n" and ends the run with errorlevel 2. A later
// call replaces the log that receives the lines.
void openStatusLog(const std::string& path);
void closeStatusLog();
bool statusLogOpen();

// A text output file shared by several lists of one run, positioned at its
// end: a file older than the start of the run is emptied, otherwise the
// separator (when given) is written after what the run wrote before. Ends the run with errorlevel 2 after
// "Cannot open "%s" (reason)\n" when it cannot be opened.
std::unique_ptr<OutputStream> openRunOutputFile(const std::string& path, const char* separator);

// Redirects the console (tests); nullptr restores standard output. Returns
// the sink it replaces.
std::string* setConsoleSink(std::string* capture);

}  // namespace korvane
