/*
 * Carries the state of each list from one run to the next in a small binary file. It holds a
 * version byte, the configuration's file time, the NoCompile lists' records, then for each
 * definition its password file time and its lists' records. No record names its list, so reader
 * and writer must walk the plan in the same order, with plan.compiles parallel to
 * config.compileDefs.
 */
#include "run/state_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/encoding.h"
#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

// At least one character must stand before ".CFG". The dot stays: "A.CFG" gives "A.Dat", and with
// statePath "state/" it gives "state/A.Dat"; no separator is added in between.
std::optional<std::string> stateFileName(const std::string& configPath,
                                         const std::string& statePath) {
  if (configPath.size() < 5 || !endsWithIgnoreCase(configPath, ".CFG")) return std::nullopt;
  std::string beside = configPath.substr(0, configPath.size() - 3) + "Dat";
  if (statePath.empty()) return beside;
  return statePath + fileNamePart(beside);
}

// These offsets must match those in decodeListState; moving a field without a new
// kStateFileVersion would misread files already written.
void encodeListState(uint8_t* out, const ListState& s) {
  putS32(out, s.passwordFileTime);
  putU32(out + 4, s.listTime);
  putU32(out + 8, s.arcTime);
  putS16(out + 12, s.listDay);
  putS16(out + 14, s.rejectedDiffDay);
}

ListState decodeListState(const uint8_t* in) {
  ListState s;
  s.passwordFileTime = getS32(in);
  s.listTime = getU32(in + 4);
  s.arcTime = getU32(in + 8);
  s.listDay = getS16(in + 12);
  s.rejectedDiffDay = getS16(in + 14);
  return s;
}

namespace {

// Reads the stored bytes in order; a file that ends early leaves what was
// not read as it was, and a record read in part keeps the bytes that were read.
class StateReader {
 public:
  explicit StateReader(std::string bytes) : bytes_(std::move(bytes)) {}
  void overlay(uint8_t* target, std::size_t n) {
    std::size_t take = pos_ < bytes_.size() ? std::min(n, bytes_.size() - pos_) : 0;
    std::memcpy(target, bytes_.data() + pos_, take);
    pos_ += take;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// The list's present state is encoded first, so bytes the file lacks keep their present values:
// with 10 bytes left, both leading times are read, arcTime gets two bytes and the days stay. A
// stored password file time other than the present one voids the whole record, and the present
// time is put back.
void readListRecord(StateReader& in, ListRun& list) {
  int32_t remembered = list.state.passwordFileTime;
  uint8_t raw[kListStateSize];
  encodeListState(raw, list.state);
  in.overlay(raw, sizeof raw);
  list.state = decodeListState(raw);
  if (list.state.passwordFileTime != remembered) {
    list.state.reset();
    list.state.passwordFileTime = remembered;
  }
}

}  // namespace

Result readStateFile(const std::string& configPath, const Configuration& config, RunPlan& plan) {
  std::optional<std::string> name = stateFileName(configPath, config.global.statePath);
  if (!name) return Result::failed(Failure::kConfigNameNotCfg);
  auto file = platform().open(*name, Access::Read, Share::DenyWrite);
  // A file that cannot be opened is no failure: the plan keeps the state it came with, as it does
  // on a version or time mismatch below.
  if (!file) return {};
  std::string bytes;
  char buffer[4096];
  while (true) {
    int64_t got = file->read(buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  file->close();
  if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != kStateFileVersion) return {};
  if (bytes.size() < 5) return {};
  uint32_t storedConfigTime = getU32(reinterpret_cast<const uint8_t*>(bytes.data()) + 1);
  // Records are matched by position alone, so a configuration with another file time, whose lists
  // may have moved, discards them all.
  if (storedConfigTime != fileTime(configPath)) return {};

  StateReader in(bytes.substr(5));
  for (ListRun& list : plan.noCompile) readListRecord(in, list);
  for (std::size_t d = 0; d < config.compileDefs.size(); ++d) {
    const int32_t remembered = config.compileDefs[d]->passwordFileTime;
    uint8_t raw[4];
    // Filled with the present time, so that a file ending before this field compares equal and
    // resets nothing.
    putS32(raw, remembered);
    in.overlay(raw, sizeof raw);
    int32_t stored = getS32(raw);
    std::vector<ListRun>& lists = plan.compiles[d].lists;
    for (ListRun& list : lists) readListRecord(in, list);
    // Checked only after the lists' records are read, since skipping them would shift every later
    // definition.
    if (stored != remembered) {
      for (ListRun& list : lists) {
        int32_t own = list.state.passwordFileTime;
        list.state.reset();
        list.state.passwordFileTime = own;
      }
    }
  }
  return {};
}

void writeStateFile(const std::string& configPath, const Configuration& config,
                    const RunPlan& plan) {
  std::optional<std::string> name = stateFileName(configPath, config.global.statePath);
  if (!name) {
    // Only reachable with -i: the name check of reading did not run.
    sayFailure(Failure::kStateNameMissing, configPath.c_str());
    return;
  }
  std::vector<uint8_t> bytes(5);
  bytes[0] = kStateFileVersion;
  putU32(bytes.data() + 1, fileTime(configPath));
  auto appendList = [&bytes](const ListRun& list) {
    uint8_t raw[kListStateSize];
    encodeListState(raw, list.state);
    bytes.insert(bytes.end(), raw, raw + sizeof raw);
  };
  for (const ListRun& list : plan.noCompile) appendList(list);
  for (std::size_t d = 0; d < config.compileDefs.size(); ++d) {
    uint8_t raw[4];
    putS32(raw, config.compileDefs[d]->passwordFileTime);
    bytes.insert(bytes.end(), raw, raw + 4);
    for (const ListRun& list : plan.compiles[d].lists) appendList(list);
  }
  // Made afresh: a link planted under its name is removed, never written
  // through.
  OpenOptions fresh;
  fresh.fresh = true;
  auto file = platform().open(*name, Access::Write, Share::DenyAll, fresh);
  if (!file) {
    sayFailure(Failure::kStateNotSaved, name->c_str(), lastFailureReason().c_str());
    return;
  }
  bool ok = file->write(bytes.data(), bytes.size());
  // Data may fail to reach the disk as late as the close, so its result counts too.
  if (!file->close()) ok = false;
  if (!ok) sayFailure(Failure::kStateNotWritten, name->c_str());
}

}  // namespace korvane
