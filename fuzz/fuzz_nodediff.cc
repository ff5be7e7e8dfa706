// Nodediff application on arbitrary bytes.
//
// Input: OLDLIST "\n=8<=\n" NODEDIFF, or a NODEDIFF alone, which is then
// applied to a small list whose first line is the nodediff's own first line
// (so that the day and CRC it asks for always fit and the commands are
// reached). The old list's day is the number before the last colon of its
// first line, as the applier reads it.
//
// What must hold afterwards: a failed application leaves the old list and
// the nodediff byte for byte as they were and no partial new list; a
// successful one leaves the new list (a first line that declares a CRC,
// the CRC it declares, a final 0x1A) and neither the old list nor the
// nodediff.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/nodelist_crc.h"
#include "fuzz_support.h"
#include "maint/nodediff.h"

namespace {

constexpr std::string_view kSeparator = "\n=8<=\n";

// The first line of a text, through its line feed.
std::string_view firstLine(std::string_view text) {
  std::size_t lf = text.find('\n');
  return lf == std::string_view::npos ? text : text.substr(0, lf + 1);
}

// The applier reads the day as the digits before the last colon of the
// line, cut at a NUL as a C string.
int dayOf(std::string_view line) {
  line = line.substr(0, std::min(line.size(), std::size_t{511}));
  line = line.substr(0, line.find('\0'));
  std::size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return 1;
  std::size_t p = colon;
  while (p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t')) --p;
  std::size_t end = p;
  while (p > 0 && line[p - 1] >= '0' && line[p - 1] <= '9') --p;
  if (p == end || end - p > 3) return 1;
  return std::atoi(std::string(line.substr(p, end - p)).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string list, diff;
  if (std::size_t cut = bytes.find(kSeparator); cut != std::string_view::npos) {
    list.assign(bytes.substr(0, cut));
    diff.assign(bytes.substr(cut + kSeparator.size()));
  } else {
    diff.assign(bytes);
    std::string header(firstLine(bytes));
    if (header.empty() || header.back() != '\n') header += "\r\n";
    list = header + ",1,One,Here,A_B,1-1-1,300,\r\n,2,Two,There,C_D,1-1-2,300,\r\n\x1a";
  }
  const int oldDay = dayOf(firstLine(list));
  const int diffDay = oldDay % 365 + 1;
  char oldName[32], diffName[32], newName[32];
  std::snprintf(oldName, sizeof oldName, "FUZZLIST.%03d", oldDay);
  std::snprintf(diffName, sizeof diffName, "FUZZDIFF.%03d", diffDay);
  std::snprintf(newName, sizeof newName, "FUZZLIST.%03d", diffDay);
  fuzz::writeText(oldName, list);
  fuzz::writeText(diffName, diff);

  DiffJob job;
  job.listPattern = fuzz::path("FUZZLIST.???");
  job.diffPattern = fuzz::path("FUZZDIFF.???");
  job.oldDay = oldDay;
  job.diffDay = diffDay;
  const int result = applyNodediff(job).value;

  std::string after;
  if (fuzz::readFile(fuzz::path("FUZZLIST.$$$"), after)) std::abort();  // work file left
  if (result != kDiffApplied) {
    if (!fuzz::readFile(fuzz::path(oldName), after) || after != list) std::abort();
    if (!fuzz::readFile(fuzz::path(diffName), after) || after != diff) std::abort();
    if (fuzz::readFile(fuzz::path(newName), after)) std::abort();
    return 0;
  }
  if (fuzz::readFile(fuzz::path(oldName), after)) std::abort();
  if (fuzz::readFile(fuzz::path(diffName), after)) std::abort();
  if (!fuzz::readFile(fuzz::path(newName), after) || after.empty() || after.back() != '\x1a') {
    std::abort();
  }
  // A new list always has the first line that declared its CRC.
  if (after.substr(0, after.find('\n')).find(':') == std::string::npos) std::abort();
  // The CRC covers every byte after the first line up to the final 0x1A.
  // Lines are C strings to the applier (a NUL drops the rest of its line)
  // and a first line longer than 511 bytes is read in pieces, so the check
  // is made where the first line of the result is the one that declared it.
  if (list.find('\0') != std::string::npos || diff.find('\0') != std::string::npos) return 0;
  std::string_view whole(after);
  std::string_view head = firstLine(whole);
  if (head.empty() || head.back() != '\n' || head.size() > 511 || head.size() >= whole.size()) {
    return 0;
  }
  std::string_view body = whole.substr(head.size(), whole.size() - head.size() - 1);
  std::string headLine(head);
  const char* colon = std::strrchr(headLine.c_str(), ':');
  if (!colon) std::abort();  // applied without a declared CRC
  if (!runState().options.continueOnCrcError &&
      updateNodelistCrc(body, 0) != static_cast<uint16_t>(std::atoi(colon + 1))) {
    std::abort();
  }
  return 0;
}
