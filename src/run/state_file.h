// The state file ("Dat" beside the configuration file, or in the StatePath
// directory): which generation of every list the last complete run processed.
//
// Layout (little-endian): 0 version (6), 1 configuration file time (u32),
// then the 16-byte ListState of each NoCompile list, then per compile
// definition its PasswordFile time (s32) and the ListState of each list.
// ListState: 0 PasswordFileTime (s32), 4 ListTime (u32), 8 ArcTime (u32),
// 12 ListDay (s16), 14 RejectedDiffDay (s16).
#pragma once

#include <optional>
#include <string>

#include "config/config_types.h"
#include "config/run_plan.h"
#include "run/failures.h"

namespace korvane {

inline constexpr uint8_t kStateFileVersion = 6;
inline constexpr std::size_t kListStateSize = 16;

// The configuration path with "CFG" replaced by "Dat"; none unless the path
// has at least five characters and ends in ".CFG" (case ignored). A state
// directory (empty or ending in "/") takes the file name in place of the
// configuration's directory.
std::optional<std::string> stateFileName(const std::string& configPath,
                                         const std::string& statePath = "");

// Failure::kConfigNameNotCfg when the configuration name has no ".CFG",
// which ends the run. The lists' states go into the plan made from that
// configuration.
Result readStateFile(const std::string& configPath, const Configuration& config, RunPlan& plan);
// Never ends the run.
void writeStateFile(const std::string& configPath, const Configuration& config,
                    const RunPlan& plan);

void encodeListState(uint8_t* out, const ListState& state);
ListState decodeListState(const uint8_t* in);

}  // namespace korvane
