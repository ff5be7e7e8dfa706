// The text listings of a list being compiled (FidoTxt, FidoPrn) and its
// comment lines, which also go to the comments message.
//
// Page header (both):  "%s %-4hd\n\n"  title, page number
// FidoTxt entry:       "%-7.7s%5hd %-19.19s %-20.20s %-19.19s %5lu\n"
//                      keyword, number, system name, phone, location, baud
// FidoPrn entry:       "%-7.7s%5hd %-19.19s %-20.20s %-19.19s %-20.20s %5lu %-30.30s\n"
//                      ... location, sysop name, baud, flags
// Comment (both):      "%s\n"  the line from its third character on, for
//                      ";A", ";F" and ";U" lines
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/stream.h"
#include "config/config_types.h"
#include "run/failures.h"

namespace korvane {

inline constexpr std::size_t kMaxListingTitle = 74;

struct ListingState {
  std::string title;      // set by the reader from the header line
  int16_t lineCount = 0;  // on the current page, the header counting 2
  int16_t pageCount = 0;
  std::unique_ptr<OutputStream> txtFile;
  std::unique_ptr<OutputStream> prnFile;

  bool open() const { return txtFile || prnFile; }
};

// The values of the nodelist line as read, before any override. The texts
// are NUL-terminated.
struct ListingEntry {
  const char* keyword = "";
  int16_t number = 0;
  const char* systemName = "";
  const char* phone = "";
  const char* location = "";
  const char* sysopName = "";
  uint32_t baud = 0;
  const char* flags = "";
  int level = 0;
};

// Opens the FidoTxt and FidoPrn listings that the options name, each after
// a form feed when an earlier list of this run wrote it
// (Failure::kCannotOpen when one cannot be opened).
Result openListings(ListingState& state, const CompileOptions& options);
void writePageHeader(ListingState& state);
void writeListingEntry(ListingState& state, const ListingEntry& entry);
// A line beginning with ';' (line ends removed, NUL-terminated): to the
// comments message when MsgRem asks for its kind, and to the listings when
// it is a ";A", ";F" or ";U" line.
void handleCommentLine(ListingState& state, const CompileOptions& options, const char* line);
// The kind of a comment line: its second character when that is neither
// the end nor a blank and the third is a blank; otherwise ';'.
char commentKind(const char* line);
void closeListings(ListingState& state);

}  // namespace korvane
