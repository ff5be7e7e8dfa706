// Recognising archives by their signature, unpacking them and packing one
// file into the archives of a list of pack methods. The archivers are known
// only from the archiver definitions file; their commands run through
// runExternalCommand: Add in a private directory beside the archives,
// Extract in a quarantine of its own beside the files it unpacks for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "run/failures.h"

namespace korvane {

// Results of identifyAndExtract besides the Extract command's exit code.
inline constexpr int kUnknownArchive = -2;
inline constexpr int kCannotOpenArchive = -3;

// Finds the archiver by signature (search order: latest definition first)
// and runs its Extract command with the archive for "%a"/"%l" and
// fileArgument for "%f"/"%d", in the current directory. Returns the exit
// code, kUnknownArchive or kCannotOpenArchive; a user break that the
// Extract command met is Failure::kUserBreak.
ResultWith<int> identifyAndExtract(const ArchiverList& archivers, const std::string& archive,
                       const std::string& fileArgument);

// Decides whether a member unpacked into the quarantine may take its place
// under destination; unpacked is a name through which the member can be
// opened (it reaches the quarantine itself, whatever becomes of the
// quarantine's name). A member refused stays behind and goes with the
// quarantine. A failure that ends the run (a break while the member is
// read) stops the unpacking: nothing more is moved.
using MemberCheck =
    std::function<ResultWith<bool>(const std::string& unpacked, const std::string& destination)>;

// Unpacks the archive (an absolute name) in a quarantine: a private
// directory made inside directory for this one call and held open, where
// the Extract command runs with pattern as its file argument (leftovers of
// killed runs there are removed first, "Removed leftover "%s"" for each).
// The archive is opened once: its signature is read from that open file,
// and the archiver reads a copy of it made in a second private directory
// beside the quarantine, so that a name swapped meanwhile reaches nothing.
// When it ends with exit code 0, the members that are plain files of their
// own (one link) and whose names the pattern matches as a DOS wildcard are
// renamed into directory through the two directories' descriptors, each
// only when check (if given) accepts it, with the owner and mode of a file
// the program makes (Directory::adoptFile); links, directories, special
// files and names with control characters are reported and dropped, other
// members dropped silently. When it fails, nothing is moved ("files left as
// they were"); so it is when the quarantine's name no longer stands for the
// directory made (kCannotOpenArchive). The quarantine is removed in every
// case, also when the run is to end (a user break seen after the archiver
// gives Failure::kUserBreak, and nothing is moved). Gives what
// identifyAndExtract gave, or kCannotOpenArchive when no quarantine can be
// made.
ResultWith<int> extractInto(const ArchiverList& archivers, const std::string& archive,
                const std::string& directory, const std::string& pattern,
                const MemberCheck& check = {});

// Extracts target (a file name or wildcard pattern with its directory) from
// the archive with extractInto, running the commands before and after
// (empty = none) in the target's directory, which is created when missing.
// The current directory is restored afterwards. Gives what extractInto
// gave (kCannotOpenArchive as well when the directory cannot be entered);
// a user break in one of the commands is Failure::kUserBreak.
ResultWith<int> unpackArchive(const ArchiverList& archivers, const std::string& archive,
                  const std::string& target, const Command& before, const Command& after,
                  const MemberCheck& check = {});

// Packs filePath into the archives of archivePattern (a dated name), one per
// pack method: dated archives when day > 0 (letter + day mod 100 as
// extension; the file's own extension becomes the day), otherwise the
// fixed-name archives of the archivers' Extensions. Each Add command runs
// in a private directory made beside the archives, on a copy of the file,
// with bare names for both; the archive it made replaces whatever stands
// under its name (a link included, never followed). timeLimit (0 = none)
// keeps a fixed-name archive newer than it. replaceExisting makes every
// archive anew even when one is there (an appended export that grew within
// the run). Gives the packed file's time; a user break in one of the
// commands is Failure::kUserBreak, and the archives after it are not made.
ResultWith<uint32_t> packGeneration(const std::string& archivePattern, const std::string& filePath, int day,
                        const std::vector<PackMethod>& methods, const Command& before,
                        const Command& after, const std::optional<std::string>& description,
                        uint32_t timeLimit, bool replaceExisting = false);

}  // namespace korvane
