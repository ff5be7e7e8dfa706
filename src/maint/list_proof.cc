// The proof a new list generation gives before it replaces the current one.
#include "maint/list_proof.h"

#include <cstring>

#include "common/decimal.h"
#include "common/nodelist_crc.h"
#include "common/platform.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kReadBlock = 65536;
constexpr std::size_t kMaxLine = 511;  // fgets with a 512-byte buffer
constexpr char kEndOfFile = 0x1A;

// The header's CRC position: the first ':' of a ";A " first line.
std::size_t headerColon(std::string_view first) {
  // A line shorter than three bytes just compares unequal here. In ";A Day 123 : 04567" the result
  // is 11, and only the text after it is read as the CRC.
  if (first.substr(0, 3) != ";A ") return std::string_view::npos;
  return first.find(':');
}

// A line of at most maxLength bytes of text, through its line feed.
std::size_t lineLength(std::string_view text, std::size_t maxLength) {
  const std::size_t avail = text.size() < maxLength ? text.size() : maxLength;
  const void* lf = std::memchr(text.data(), '\n', avail);
  return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : avail;
}

char upperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The keywords of the lines that the nodelist reader compiles: the empty
// one and those of coordinators, nodes and points. Boss lines name the
// address of the points after them, Down and unknown keywords are counted
// and dropped.
bool keywordCompiles(std::string_view keyword) {
  static constexpr std::string_view kCompiled[] = {"",     "ZONE",  "REGION", "HOST", "HUB",
                                                   "NODE", "POINT", "PVT",    "HOLD"};
  constexpr std::size_t kLongest = 6;
  if (keyword.size() > kLongest) return false;
  char upper[kLongest];
  for (std::size_t i = 0; i < keyword.size(); ++i) upper[i] = upperCase(keyword[i]);
  const std::string_view word(upper, keyword.size());
  for (std::string_view compiled : kCompiled) {
    if (word == compiled) return true;
  }
  return false;
}

// True when the nodelist reader makes an entry of the line (as read, line
// end included): a data line, not a comment, whose keyword compiles and
// whose number is not 0 in its 16 bits. The reader takes the line up to a
// NUL byte.
bool isSystemLine(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  if (line.size() < 2) return false;
  if (line[line.size() - 2] == '\r') {
    line.remove_suffix(2);
  } else if (line.back() == '\n') {
    line.remove_suffix(1);
  }
  if (!line.empty() && line[0] == ';') return false;
  const std::size_t comma = line.find(',');
  const std::string_view keyword = line.substr(0, comma);
  if (!keywordCompiles(keyword)) return false;
  if (comma == std::string_view::npos) return false;  // no number: 0
  std::string_view number = line.substr(comma + 1);
  number = number.substr(0, number.find(','));
  return static_cast<uint16_t>(listNumber(number)) != 0;
}

// How a refusal is told and recorded: the failures of a newer list, and
// those of the list a nodediff made.
struct Refusal {
  FailureFor<uint16_t, uint16_t> crcMismatch;  // the actual and the expected CRC
  FailureFor<const char*> noHeader, empty, noSystem, unreadable;  // the label
};

constexpr Refusal kListRefusal = {Failure::kListCrcRefused, Failure::kListHeaderMissing,
                                  Failure::kListEmptyRefused, Failure::kListWithoutSystem,
                                  Failure::kListUnreadable};
constexpr Refusal kDiffResultRefusal = {Failure::kDiffListCrcRefused, Failure::kDiffListHeaderMissing,
                                        Failure::kDiffListEmpty, Failure::kDiffListWithoutSystem,
                                        Failure::kDiffListUnreadable};

// Tells and records why the candidate cannot take the place of current and
// whether -r takes it all the same.
bool judge(ListCheck::Outcome outcome, const ListCheck& check, const std::string& label,
           const std::string& current, const Refusal& how) {
  if (outcome == ListCheck::kSound) return true;
  MessageSink* message = report();
  bool forcible = false;
  switch (outcome) {
    case ListCheck::kSound:
      break;
    case ListCheck::kCrcMismatch:
      sayFailure(how.crcMismatch, check.actual, check.expected);
      forcible = true;
      break;
    case ListCheck::kNoHeader:
      sayFailure(how.noHeader, label.c_str());
      forcible = true;
      break;
    case ListCheck::kEmpty:
      sayFailure(how.empty, label.c_str());
      break;
    case ListCheck::kNoSystem:
      sayFailure(how.noSystem, label.c_str());
      break;
    case ListCheck::kUnreadable:
      sayFailure(how.unreadable, label.c_str());
      break;
  }
  if (forcible && runState().options.continueOnCrcError) {
    if (check.hasSystem) {
      sayAndReport(message, "New list %s taken despite the error (-r)\n", label.c_str());
      return true;
    }
    // -r takes a list whose CRC or header fails, never one of no systems.
    sayAndReport(message, "No system in Nodelist File %s\n", label.c_str());
  }
  sayAndReport(message, "New list %s refused, \"%s\" stays in use\n", label.c_str(),
               current.c_str());
  return false;
}

}  // namespace

void ListProver::add(std::string_view bytes) {
  while (!bytes.empty() && !ended_) {
    if (!pending_.empty()) {
      const std::size_t take = lineLength(bytes, kMaxLine - pending_.size());
      pending_.append(bytes.data(), take);
      bytes.remove_prefix(take);
      if (pending_.back() == '\n' || pending_.size() == kMaxLine) {
        takeLine(pending_);
        pending_.clear();
      }
      continue;
    }
    const std::size_t length = lineLength(bytes, kMaxLine);
    if (bytes[length - 1] != '\n' && length < kMaxLine) {
      pending_.assign(bytes.data(), length);  // the rest of the bytes
      return;
    }
    takeLine(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
}

void ListProver::takeLine(std::string_view line) {
  if (firstLine_) {
    firstLine_ = false;
    const std::size_t colon = headerColon(line);
    if (colon != std::string_view::npos) {
      header_ = true;
      expected_ = crcNumber(line.substr(colon + 1));
      return;
    }
  } else {
    linesAfterHeader_ = true;
  }
  if (line[0] == kEndOfFile) {
    ended_ = true;
    return;
  }
  if (header_) crc_ = updateNodelistCrc(line, crc_);
  if (!hasSystem_) hasSystem_ = isSystemLine(line);
}

ListCheck ListProver::finish() {
  if (!pending_.empty() && !ended_) takeLine(pending_);
  pending_.clear();
  ListCheck check;
  check.hasSystem = hasSystem_;
  if (firstLine_ || (header_ && !linesAfterHeader_)) {
    check.outcome = ListCheck::kEmpty;  // no line, or the header alone
  } else if (!header_) {
    check.outcome = ListCheck::kNoHeader;
  } else {
    check.expected = expected_;
    check.actual = crc_;
    if (crc_ != expected_) {
      check.outcome = ListCheck::kCrcMismatch;
    } else {
      check.outcome = hasSystem_ ? ListCheck::kSound : ListCheck::kNoSystem;
    }
  }
  return check;
}

ResultWith<ListCheck> checkList(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyWrite);
  if (!file) return {};
  std::string block(kReadBlock, '\0');
  ListProver prover;
  while (!prover.ended()) {
    const int64_t got = file->read(block.data(), block.size());
    if (got < 0) return {};
    if (got == 0) break;
    prover.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
    if (userBreakPending()) return {ListCheck{}, Result::failed(Failure::kUserBreak)};
  }
  return {prover.finish(), {}};
}

bool carriesCrcHeader(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyWrite);
  if (!file) return false;
  char line[kMaxLine];
  std::size_t length = 0;
  // The first line: up to its line feed, at most 511 bytes.
  while (length < sizeof line) {
    const int64_t got = file->read(line + length, sizeof line - length);
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
    if (std::memchr(line, '\n', length)) break;
  }
  const std::string_view first(line, lineLength(std::string_view(line, length), kMaxLine));
  return headerColon(first) != std::string_view::npos;
}

ResultWith<bool> mayReplaceList(const std::string& candidate, const std::string& label,
                                const std::string& current) {
  // Without a CRC in the current list nothing tells a sound successor from
  // junk: the newer one is taken, as a private list always was.
  if (current.empty() || !carriesCrcHeader(current)) return {true, {}};
  if (userBreakPending()) return {false, Result::failed(Failure::kUserBreak)};
  const ResultWith<ListCheck> check = checkList(candidate);
  if (!check.ok()) return {false, check.result};
  return {judge(check.value.outcome, check.value, label, current, kListRefusal), {}};
}

bool mayTakeDiffResult(const ListCheck& check, const std::string& label,
                       const std::string& current, bool currentHasHeader, bool crcTold) {
  ListCheck::Outcome outcome = check.outcome;
  const ListCheck::Outcome withoutCrc = check.hasSystem ? ListCheck::kSound : ListCheck::kNoSystem;
  // What the nodediff's own CRC check already settled is not weighed again.
  if (!currentHasHeader && (outcome == ListCheck::kNoHeader || outcome == ListCheck::kCrcMismatch)) {
    outcome = withoutCrc;
  }
  if (crcTold && outcome == ListCheck::kCrcMismatch) outcome = withoutCrc;
  return judge(outcome, check, label, current, kDiffResultRefusal);
}

}  // namespace korvane
