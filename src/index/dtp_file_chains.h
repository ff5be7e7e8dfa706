// File mode's way to the DTP links (dtp_chains.h): the same links as
// computeDtpChains gives, from a file of ChainRecords, with no more memory
// than the stream buffers and the external sort's.
//
// The passes, all in the temporary directory:
//   1. "DTPADDR.$$$", a copy of the records, is sorted by address; the
//      records themselves by uplink address. One merge of the two gives
//      every record its uplink's data offset (the last entry of that
//      address), written to "DTPRESLV.$$$".
//   2. "DTPRESLV.$$$" sorted by that uplink: each run is one uplink's
//      downlinks (the top entries the last run): the same-level links, the
//      downlink counts and first downlinks, the top block.
//   3. The same file sorted by sysop, then by phone: those chains.
// Each pass writes what it found as 9-byte patches ("DTPLINKS.$$$": the
// data offset of the entry, which field, the value); the patches sorted by
// data offset are in the order of the DTP records, which the second pass
// of the DTP (rewriteDtpLinks) then reads along with the first-pass file.
// Every record has a patch of its region and hub, so each DTP record
// finds its own.
#pragma once

#include <string>

#include "run/failures.h"
#include "index/merge_sort.h"

namespace korvane {

// chains: the ChainRecords, one per compiled entry, in compile order (read,
// sorted and deleted). firstPass: the DTP that DtpFileWriter wrote; output:
// the DTP with its links, made afresh, or the first-pass file itself, whose
// links are then written in place. tempDir: "" or a directory ending in
// "/". On a failure the work files are gone and output may be partly
// written.
Result writeDtpChainsInFiles(const std::string& chains, const std::string& firstPass,
                                  const std::string& output, const std::string& tempDir,
                                  const SortSettings& sort = {});

// The work files, for the run-ending routine's list of leftovers.
inline constexpr const char* kDtpWorkFiles[] = {"DTPADDR.$$$", "DTPRESLV.$$$", "DTPLINKS.$$$"};

}  // namespace korvane
