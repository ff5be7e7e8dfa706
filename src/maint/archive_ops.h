// Recognising archives by their signature, unpacking them and packing one
// file into the archives of a list of pack methods. The archivers are known
// only from the archiver definitions file; their commands run through
// runExternalCommand in the directory of the file concerned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_types.h"

namespace korvane {

// Results of identifyAndExtract besides the Extract command's exit code.
inline constexpr int kUnknownArchive = -2;
inline constexpr int kCannotOpenArchive = -3;

// Finds the archiver by signature (search order: latest definition first)
// and runs its Extract command with the archive for "%a"/"%l" and
// fileArgument for "%f"/"%d", in the current directory. Returns the exit
// code, kUnknownArchive or kCannotOpenArchive.
int identifyAndExtract(const ArchiverList& archivers, const std::string& archive,
                       const std::string& fileArgument);

// Extracts target (a file name or wildcard pattern with its directory) from
// the archive, running the commands before and after (empty = none) in the
// target's directory, which is created when missing. The current directory
// is restored afterwards. When the Extract command fails, the files matching
// the target are put back as they were before (a cut archive must not cost
// the current list). Returns what identifyAndExtract returned
// (kCannotOpenArchive as well when the directory cannot be entered or a
// safety copy cannot be made).
int unpackArchive(const ArchiverList& archivers, const std::string& archive,
                   const std::string& target, const Command& before, const Command& after);

// Packs filePath into the archives of archivePattern (a dated name), one per
// pack method: dated archives when day > 0 (letter + day mod 100 as
// extension; the file's own extension becomes the day), otherwise the
// fixed-name archives of the archivers' Extensions. timeLimit (0 = none)
// keeps a fixed-name archive newer than it. replaceExisting makes every
// archive anew even when one is there (an appended export that grew within
// the run). Returns the packed file's time.
uint32_t packGeneration(const std::string& archivePattern, const std::string& filePath, int day,
                        const std::vector<PackMethod>& methods, const Command& before,
                        const Command& after, const std::optional<std::string>& description,
                        uint32_t timeLimit, bool replaceExisting = false);

}  // namespace korvane
