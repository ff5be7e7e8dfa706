// The proof a new list generation gives before it replaces the current one.
#include "maint/list_proof.h"

#include <memory>
#include <string_view>

#include "common/decimal.h"
#include "common/nodelist_crc.h"
#include "common/platform.h"
#include "common/stream.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kFileBuffer = 65536;
constexpr std::size_t kLineBuffer = 512;  // at most 511 bytes per read
constexpr char kEndOfFile = 0x1A;
constexpr unsigned kBreakPoll = 4096;  // lines between two looks at the break flag

// The header's CRC position: the first ':' of a ";A " first line.
std::size_t headerColon(std::string_view first) {
  // A line shorter than three bytes just compares unequal here. In ";A Day 123 : 04567" the result
  // is 11, and only the text after it is read as the CRC.
  if (first.substr(0, 3) != ";A ") return std::string_view::npos;
  return first.find(':');
}

// Other programs are denied writing while the stream is open, so the CRC is computed over a file
// that holds still.
std::unique_ptr<InputStream> openList(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyWrite);
  if (!file) return nullptr;
  return std::make_unique<InputStream>(std::move(file), kFileBuffer);
}

}  // namespace

ListCheck checkList(const std::string& path) {
  // The outcome starts as kUnreadable, so each early return that leaves it alone reports a failed
  // open or read.
  ListCheck check;
  auto in = openList(path);
  if (!in) return check;
  char line[kLineBuffer];
  // Folds a read failure into -1, even when bytes were delivered, so that 0 can only mean the end
  // of the file.
  auto next = [&] {
    long length = in->readLine(line, sizeof line);
    return in->failed() ? -1L : length;
  };
  long length = next();
  if (length < 0) return check;
  std::string_view first(line, static_cast<std::size_t>(length));
  std::size_t colon = headerColon(first);
  if (colon == std::string_view::npos) {
    // A file of no bytes is kEmpty rather than kNoHeader because mayReplaceList lets -r force the
    // latter but not the former.
    check.outcome = length == 0 ? ListCheck::kEmpty : ListCheck::kNoHeader;
    return check;
  }
  check.expected = crcNumber(first.substr(colon + 1));
  length = next();
  if (length == 0) check.outcome = ListCheck::kEmpty;
  if (length <= 0) return check;
  uint16_t crc = 0;
  unsigned lines = 0;
  while (length > 0 && line[0] != kEndOfFile) {
    crc = updateNodelistCrc(std::string_view(line, static_cast<std::size_t>(length)), crc);
    if (++lines % kBreakPoll == 0 && userBreakPending()) endRun(kUserBreak);
    length = next();
  }
  // A read that fails midway stays kUnreadable. Comparing the partial CRC would give kCrcMismatch,
  // which -r could override.
  if (length < 0) return check;
  check.actual = crc;
  check.outcome = crc == check.expected ? ListCheck::kSound : ListCheck::kCrcMismatch;
  return check;
}

// A missing, unreadable or empty file gives false, just like one without the header. The number
// after the ':' is not looked at.
bool carriesCrcHeader(const std::string& path) {
  auto in = openList(path);
  if (!in) return false;
  char line[kLineBuffer];
  long length = in->readLine(line, sizeof line);
  if (length <= 0 || in->failed()) return false;
  return headerColon(std::string_view(line, static_cast<std::size_t>(length))) !=
         std::string_view::npos;
}

bool mayReplaceList(const std::string& candidate, const std::string& label,
                    const std::string& current) {
  // Without a CRC in the current list nothing tells a sound successor from
  // junk: the newer one is taken, as a private list always was.
  if (current.empty() || !carriesCrcHeader(current)) return true;
  // checkList polls only every 4096 lines, so a shorter candidate would otherwise be weighed
  // without a look at the break flag.
  if (userBreakPending()) endRun(kUserBreak);
  ListCheck check = checkList(candidate);
  MessageSink* message = report();
  bool forcible = true;
  switch (check.outcome) {
    case ListCheck::kSound:
      return true;
    case ListCheck::kCrcMismatch:
      sayAndReport(message, "\n\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n", check.actual,
                   check.expected);
      break;
    case ListCheck::kNoHeader:
      sayAndReport(message, "Error: no CRC header line in %s !\n", label.c_str());
      break;
    case ListCheck::kEmpty:
      sayAndReport(message, "Empty Nodelist File %s\n", label.c_str());
      forcible = false;
      break;
    case ListCheck::kUnreadable:
      sayAndReport(message, "Could not read Nodelist File %s\n", label.c_str());
      forcible = false;
      break;
  }
  // Recorded before -r is considered, so the errorlevel is set even when the candidate is then
  // taken.
  recordFailure(kListCrcError);
  if (forcible && runState().options.continueOnCrcError) {
    sayAndReport(message, "New list %s taken despite the error (-r)\n", label.c_str());
    return true;
  }
  sayAndReport(message, "New list %s refused, \"%s\" stays in use\n", label.c_str(),
               current.c_str());
  return false;
}

}  // namespace korvane
