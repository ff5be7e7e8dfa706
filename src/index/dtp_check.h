// The walk of NODEX.DTP behind korvane-lookup --check, against the data
// file it belongs to (formats in dtp_format.h, the links in dtp_chains.h).
//
// What the compiler writes, and so what is checked:
//   - the header's control block, and a top block that counts its entries
//     exactly when it links one;
//   - one DTP record per data record, in the order of the data file, from
//     offset 11 to the end of the file; a data record's link names its own
//     record, whose line is the entry's (its number field, and its system
//     name, location and sysop name packing to the record's texts);
//   - every link names the start of a data record; the same-sysop and
//     same-phone chains go forward in address order, between entries of
//     one sysop or one phone, numbered one after the other, and no entry
//     is named by two links of one chain; the same-level links go forward
//     too;
//   - every entry is reached exactly once from the top block along the
//     same-level and downlink links, and each entry links as many
//     downlinks as it counts.
//
// The walk holds a bounded amount whatever the files hold (a few
// megabytes): the faults go out as they are found, the two files are read
// forward side by side, and the entries that links may name are kept for
// 131,072 entries at a time, with the links of every entry checked
// against them in one more walk for each such range. The walk from the top
// block is made only when every entry is named exactly once by the links
// of the tree, so that it reaches no entry twice and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "index/v7_check.h"

namespace korvane {

// What the walk keeps at most. --check takes the defaults; the tests make
// them small to reach every path with a few entries.
struct DtpCheckLimits {
  // Entries whose links are checked in one walk of the file.
  std::size_t rangeEntries = std::size_t{1} << 17;
  // Entries without link whose DTP records the walk from the top block can
  // find (beyond them the tree is not walked, and the summary says so).
  std::size_t unlinkedEntries = std::size_t{1} << 16;
};

// Checks dtpPath against the data file dataPath. A file that cannot be
// opened is a fault; a DTP that no record of the data file links to (left
// by an earlier compilation with V7Plus) is not read further and has no
// fault. Returns the number of faults.
uint64_t checkDtpFile(const std::string& dataPath, const std::string& dtpPath, V7CheckSink& sink,
                      const DtpCheckLimits& limits = {});

// The same, every line gathered (for tests, on small files).
V7CheckReport checkDtpFile(const std::string& dataPath, const std::string& dtpPath,
                           const DtpCheckLimits& limits = {});

}  // namespace korvane
