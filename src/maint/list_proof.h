// Whether a new list generation may take the place of the current one.
//
// Lists, and the archives they come in, arrive from other systems: a file
// under the name of a newer generation may be cut, damaged or junk. A list
// whose first line is a ";A " header with a CRC tells a sound successor
// from junk, so while the current generation carries such a header, a
// newer one (or one that would replace it under its own name) is taken only
// when its own header and CRC check out. A refused generation is reported
// like a CRC error of a list (errorlevel 10); with -r it is taken all the
// same.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

struct ListCheck {
  enum Outcome {
    kSound,        // header and CRC check out
    kNoHeader,     // no ";A " first line with a ':'
    kEmpty,        // nothing after the header
    kCrcMismatch,  // the lines do not give the CRC the header declares
    kUnreadable,   // cannot be opened or read
  };
  Outcome outcome = kUnreadable;
  uint16_t actual = 0;
  uint16_t expected = 0;
};

// Reads the list as the nodelist reader does: lines of at most 511 bytes,
// the header line ";A ... : crc" first (the CRC is the number after its
// first ':'), then every byte of every line up to a line that begins with
// 0x1A. A user break ends the run with errorlevel 11.
ListCheck checkList(const std::string& path);

// True when the file's first line is a ";A " header that holds a ':'.
bool carriesCrcHeader(const std::string& path);

// Whether candidate may become the list's current generation in place of
// current (empty: there is none on disk). label names the candidate in the
// messages (quoted, e.g. "\"NODELIST.123\" of \"NODELIST.Z23\""). A refusal
// is shown and reported, sets errorlevel 10 and returns false; under -r a
// CRC mismatch or a missing header is reported the same way but the
// candidate is taken. An empty or unreadable candidate is never taken.
bool mayReplaceList(const std::string& candidate, const std::string& label,
                    const std::string& current);

}  // namespace korvane
