// Whether a new list generation may take the place of the current one.
//
// Lists, and the archives they come in, arrive from other systems: a file
// under the name of a newer generation may be cut, damaged or junk. A list
// whose first line is a ";A " header with a CRC tells a sound successor
// from junk, so while the current generation carries such a header, a
// newer one (or one that would replace it under its own name) is taken only
// when its own header and CRC check out and at least one of its lines is a
// system. A refused generation is reported like a CRC error of a list
// (errorlevel 10); with -r a CRC error or a missing header is taken all the
// same, a list without a system never.
//
// The list a nodediff makes gives the same proof before it takes the place
// of the list it was made from, and is refused like a nodediff whose CRC
// fails (errorlevel 9): a CRC that matches the nodediff's header says only
// that the lines arrived as their sender wrote them, not that they are a
// list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/failures.h"

namespace korvane {

struct ListCheck {
  enum Outcome {
    kSound,        // header and CRC check out, and a line is a system
    kNoHeader,     // no ";A " first line with a ':'
    kEmpty,        // nothing after the header
    kCrcMismatch,  // the lines do not give the CRC the header declares
    kNoSystem,     // header and CRC check out, but no line is a system
    kUnreadable,   // cannot be opened or read
  };
  Outcome outcome = kUnreadable;
  uint16_t actual = 0;
  uint16_t expected = 0;
  // A line the nodelist reader would compile (before any address filter),
  // whatever the header and the CRC say.
  bool hasSystem = false;
};

// The proof of a list, made from its bytes in order as they are read or
// written. The lines are the nodelist reader's: at most 511 bytes each,
// through the line feed; the header line ";A ... : crc" first (the CRC is
// the number after its first ':'), then every byte of every line up to a
// line that begins with 0x1A. A list without that header is a private list
// whose first line is a line like any other.
class ListProver {
 public:
  void add(std::string_view bytes);
  // A line that begins with 0x1A was met: later bytes change nothing.
  bool ended() const { return ended_; }
  // The proof of the bytes added (a last line without line end included).
  ListCheck finish();

 private:
  void takeLine(std::string_view line);

  std::string pending_;  // the start of a line that later bytes go on with
  bool firstLine_ = true;
  bool header_ = false;
  bool linesAfterHeader_ = false;
  bool ended_ = false;
  bool hasSystem_ = false;
  uint16_t crc_ = 0;
  uint16_t expected_ = 0;
};

// Reads the list through a ListProver. A user break stops the reading:
// Failure::kUserBreak.
ResultWith<ListCheck> checkList(const std::string& path);

// True when the file's first line is a ";A " header that holds a ':'.
bool carriesCrcHeader(const std::string& path);

// Whether candidate may become the list's current generation in place of
// current (empty: there is none on disk). label names the candidate in the
// messages (quoted, e.g. "\"NODELIST.123\" of \"NODELIST.Z23\""). A refusal
// is shown and reported, sets errorlevel 10 and returns false; under -r a
// CRC mismatch or a missing header is reported the same way but the
// candidate is taken when it holds a system. An empty or unreadable
// candidate, or one without a system, is never taken. A user break is
// Failure::kUserBreak.
ResultWith<bool> mayReplaceList(const std::string& candidate, const std::string& label,
                    const std::string& current);

// Whether the list a nodediff made (check: the proof of the bytes it wrote,
// label: its quoted generation name) may take the place of current, the
// list it was made from. currentHasHeader: current carries a ";A " header
// with a CRC; without one the nodediff's own CRC is all the proof there is
// of header and CRC, and the new list need only hold a system. crcTold: the
// nodediff's own CRC check failed, was told, and -r took the list; the
// CRC is not told again. A refusal is told as mayReplaceList tells it, but
// a CRC mismatch in the words of a nodediff's, and sets errorlevel 9.
bool mayTakeDiffResult(const ListCheck& check, const std::string& label,
                       const std::string& current, bool currentHasHeader, bool crcTold);

}  // namespace korvane
