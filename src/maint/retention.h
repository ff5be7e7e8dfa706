// Which generations are kept, erasing files and archives, and the files.bbs
// descriptions of archive directories.
#pragma once

#include <string>

#include "maint/generations.h"
#include "run/failures.h"

namespace korvane {

// Erases what the scan's kind does not keep: all list files but the newest,
// the nodediffs not newer than the reference day, the archives beyond the
// keep count of distinct days. Fixed-name archives are never pruned.
void pruneGenerations(const GenerationScan& scan);
// Erases every dated generation of the scan, oldest first.
void eraseAllGenerations(const GenerationScan& scan);
// "Erased "%s"\n" or "Cannot erase "%s"\n".
void eraseFile(const std::string& name);
// The same for a file that is there; a missing one is passed over silently.
void eraseFileIfThere(const std::string& name);
// Erase, retrying up to retries times one second apart; "Cannot erase" when
// it still fails. A user break stops the retries: Failure::kUserBreak.
Result eraseWithRetries(const std::string& name, int retries);
// Erases the archive and its line in the files.bbs of its directory.
void eraseArchive(const std::string& archive);

// The description template with %D %L %d %a expanded (day -1: no day), at
// most 255 characters.
std::string expandDescription(const std::string& templateText, int day,
                              const std::string& archiverName);
// Replaces the archive's line in files.bbs of its directory; a files.bbs
// that another program holds is tried again, one second apart, until a
// user break stops it (Failure::kUserBreak).
Result addDescription(const std::string& archive, const std::string& templateText, int day,
                    const std::string& archiverName);
// What became of the lines of one file in a files.bbs.
enum class DescriptionRemoval {
  Removed,     // its lines are gone
  NoneFound,   // it had none (or there is no files.bbs)
  CopyFailed,  // the copy without them could not be made: files.bbs stays as it was
};
// Removes the lines of fileName from base + ".bbs" (copy in base + ".bak").
DescriptionRemoval removeDescription(const std::string& fileName, const std::string& base);

}  // namespace korvane
