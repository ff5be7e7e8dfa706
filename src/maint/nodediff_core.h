// The application of a nodediff as a computation: the old list and the
// nodediff in, the new list out through a stream, and a result that says
// what happened. It prints nothing, records no errorlevel, runs no command
// and names no file: its caller opens the files when it asks for them,
// hears of spurious lines and is asked about a user break; the messages,
// errorlevels and the commit of the new list are the caller's (nodediff.h).
//
// The nodediff's first line is a copy of the first line of the list it
// applies to: "... Day number 123 : 45678" names the day and the CRC of that
// list. Every further line is a command:
//   0x1A     end of the nodediff
//   ;...     comment
//   A n      the next n nodediff lines are added to the new list
//   C n      the next n old-list lines are copied
//   D n      the next n old-list lines are dropped
// The first added line is the new list's first line; the CRC it declares
// covers every later line written, line ends included, but not the 0x1A
// written at the end.
//
// Lines are those of fgets with a 512-byte buffer: at most 511 bytes,
// through the line feed, handled as C strings (up to a NUL byte). Copied
// lines that lie next to each other in the read buffer are passed on, and
// added to the CRC, as one piece.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/stream.h"
#include "maint/list_proof.h"

namespace korvane {

// What the application asks of its caller while it runs.
class DiffIo {
 public:
  virtual ~DiffIo() = default;
  // The files, opened when they are first needed, in this order; nullptr
  // when one cannot be had. They stay the caller's.
  virtual InputStream* openOldList() = 0;
  virtual InputStream* openDiff() = 0;
  virtual OutputStream* createNewList() = 0;
  // Asked after every command but a comment, and once at the end.
  virtual bool breakRequested() = 0;
  // A line of the nodediff that is no command, as read (a C string, its
  // line end included), when it is met.
  virtual void spuriousLine(std::string_view line) = 0;
};

enum class DiffOutcome {
  // Refused before the new list was created: nothing was written.
  kOldListMissing,     // the old list cannot be opened
  kOldListUnreadable,  // its first line cannot be read, or the file rewound
  kOldListWithoutCrc,  // its first line has no colon
  kDiffMissing,        // the nodediff cannot be opened
  kDiffUnreadable,     // its first line cannot be read
  kNotANodediff,       // its first line has no colon
  kOtherDay,           // it names another day than the old list's
  kOtherCrc,           // it names another CRC than the old list's
  kDatedLikeItsList,   // the new list would take the old list's name
  kCannotCreate,       // the new list cannot be created
  // The commands ran; the new list was written, in part or whole.
  kNoNewCrc,     // no first added line with a CRC (no 0x1A written)
  kReadError,    // a line was missing or a read failed
  kWriteError,   // a write to the new list failed
  kUserBreak,    // a break stopped the commands
  kCrcMismatch,  // complete, but the CRC is not the declared one
  kApplied,      // complete and the CRC matches
};

struct DiffResult {
  DiffOutcome outcome = DiffOutcome::kOldListMissing;
  uint16_t oldCrc = 0;       // after the last colon of the old list's first line
  int32_t requiredDay = 0;   // before the last colon of the nodediff's first line
  uint16_t requiredCrc = 0;  // after it
  uint16_t declaredCrc = 0;  // declared by the new list's first line
  uint16_t actualCrc = 0;    // of the lines written after that one
  bool writeFailed = false;  // a write failed (also when a read error comes first)
  // The old list's first line is a ";A " header with a CRC.
  bool oldListHasHeader = false;
  // The proof of the new list as written (the commands ran to their end).
  ListCheck proof;
};

// Applies the nodediff to the old list of day oldDay. datedLikeItsList: the
// new list's name is the old list's, so it would be written over it.
DiffResult applyDiff(DiffIo& io, int oldDay, bool datedLikeItsList);

}  // namespace korvane
