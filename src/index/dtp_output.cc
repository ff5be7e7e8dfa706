// NODEX.DTP of one compilation; how the two modes get the links is at the
// top of the header.
#include "index/dtp_output.h"

#include <cstring>
#include <utility>

#include "common/build_profile.h"
#include "common/encoding.h"
#include "common/platform.h"
#include "compile/v7_format.h"
#include "index/dtp_file_chains.h"

namespace korvane {

static_assert(EntryLineSink::kLinkRoom >= 2 * ((kV7PlusDigits + 2) / 3),
              "the room after a record must take the words of the eight digits");

std::string_view DtpOutput::KeyStore::keep(std::string_view key) {
  if (key.empty()) return {};
  if (used_ + key.size() > kBlock) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, key.data(), key.size());
  used_ += key.size();
  return {at, key.size()};
}

void DtpOutput::KeyStore::clear() {
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  used_ = kBlock;
}

DtpOutput::DtpOutput(OutputStream& dtp, std::string chainFile)
    : writer_(dtp), chainFile_(std::move(chainFile)) {}

DtpOutput::~DtpOutput() = default;

Result DtpOutput::start() {
  if (!chainFile_.empty()) {
    // Read by this program alone, in the run's own directory.
    OpenOptions options;
    options.temporary = true;
    std::unique_ptr<File> file =
        platform().open(chainFile_, Access::Write, Share::DenyAll, options);
    if (!file) return Result::failed(Failure::kErrorOpening, chainFile_, platform().lastError());
    chains_ = std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer, LineEnds::AsWritten);
  }
  if (!writer_.start()) return Result::failed(Failure::kDataFileDiskFull);
  return {};
}

std::size_t DtpOutput::add(const EntryLine& entry, uint8_t* record, std::size_t length) {
  const bool point = entry.address.point != 0;
  uint32_t dtpOffset = 0;
  if (!writer_.append(static_cast<uint16_t>(entry.region), static_cast<uint16_t>(entry.hub), point,
                      entry.line, dtpOffset)) {
    return 0;
  }
  // Readers look for the node link block by the point bit of the data
  // record's node flags. Only a point has it (a Flags override cannot set
  // it); a record whose bit said otherwise than its DTP record would get
  // no link, and the readers would use its Version 7 data.
  const bool pointBit = (getU16(record + V7RecordLayout::kNodeFlagsAt) & kV7FlagPoint) != 0;
  const std::size_t linked = pointBit == point ? addV7PlusLink(record, length, dtpOffset) : length;

  const std::string sysopKey = chainSysopKey(entry.sysopName);
  const ChainEntry chained{entry.address, entry.dataOffset, entry.level, entry.region, entry.hub,
                           sysopKey, chainPhoneKey(entry.phone)};
  if (chains_) {
    uint8_t bytes[kChainRecordSize];
    encodeChainRecord(chained, dtpOffset, bytes);
    if (!chains_->write(bytes, sizeof bytes)) return 0;
  } else {
    ChainEntry& kept = entries_.emplace_back(chained);
    kept.sysop = keys_.keep(chained.sysop);
    kept.phone = keys_.keep(chained.phone);
  }
  return linked;
}

Result DtpOutput::finishInput() {
  if (chains_ && !chains_->close()) {
    return Result::failed(Failure::kEntriesDiskFull, chainFile_, chains_->file().error());
  }
  return {};
}

Result DtpOutput::writeLinks(const std::string& dtpPath, const std::string& workDir,
                             const SortSettings& sort) {
  if (!chains_) return linksInMemory(dtpPath);
  chains_.reset();
  return writeDtpChainsInFiles(chainFile_, dtpPath, dtpPath, workDir, sort);
}

Result DtpOutput::linksInMemory(const std::string& dtpPath) {
  DtpChains chains = computeDtpChains(entries_);
  std::vector<ChainEntry>().swap(entries_);
  keys_.clear();
  std::size_t next = 0;
  const DtpRewriteError error = rewriteDtpInPlace(dtpPath, chains.top, [&](DtpLinks& links) {
    if (next == chains.links.size()) return false;
    links = chains.links[next++];
    return true;
  });
  switch (error) {
    case DtpRewriteError::kNone: return {};
    case DtpRewriteError::kDiskFull: return Result::failed(Failure::kDiskFullWriting, dtpPath);
    case DtpRewriteError::kCannotRead:
    case DtpRewriteError::kMismatch: break;
  }
  return Result::failed(Failure::kCannotRead, dtpPath);
}

}  // namespace korvane
