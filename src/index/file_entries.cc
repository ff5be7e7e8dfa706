// File mode's entry collection: AddressEntry records in "NodexNdx.$$$" and,
// for a sysop index or a user list, SysopEntry records in "SysOpLst.$$$",
// both in compile order; each is sorted in place by the external merge
// sort and read back once, then deleted. Memory stays bounded by the
// stream buffers and the sort's.
#include <memory>
#include <string>

#include "common/build_profile.h"
#include "common/platform.h"
#include "common/stream.h"
#include "index/entry_collection.h"
#include "index/entry_order.h"
#include "index/index_files.h"

namespace korvane {

namespace {

constexpr std::size_t kFileBuffer = 32256;

AddressView addressViewOf(const uint8_t* entry) {
  return {addressOrderKey(AddressEntry::packedAddress(entry)), entry};
}

SysopView sysopViewOf(const uint8_t* entry) {
  return {SysopEntry::name(entry), SysopEntry::sysDup(entry), SysopEntry::address(entry), entry};
}

// A sorted entry file read back a block of whole records at a time, the
// views pointing into the block. Of its two blocks it fills the one that
// does not hold the entry kept last, which so stays where it is.
template <typename View, std::size_t kSize, View (*viewOf)(const uint8_t*),
          uint32_t (*offsetOf)(const uint8_t*)>
class SortedFile : public SortedEntries<View> {
 public:
  static constexpr std::size_t kBlock = kFileBuffer / kSize * kSize;

  SortedFile(std::unique_ptr<File> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)),
        blocks_(std::make_unique_for_overwrite<uint8_t[]>(2 * kBlock)) {}
  bool next(View& view) override {
    if (at_ == end_ && !fill()) return false;
    last_ = at_;
    at_ += kSize;
    view = viewOf(last_);
    return true;
  }
  void keep() override { kept_ = last_; }
  uint32_t dataOffset(const uint8_t* entry) const override { return offsetOf(entry); }
  std::size_t sizeHint() const override { return 0; }
  Result status() const override {
    if (!failed_) return {};
    return Result::failed(Failure::kCannotRead, path_);
  }
  void close() override {
    file_->close();
    platform().erase(path_);
  }

 private:
  bool fill() {
    if (ended_) return false;
    uint8_t* block = blocks_.get();
    if (kept_ >= block && kept_ < block + kBlock) block += kBlock;
    std::size_t got = 0;
    while (got < kBlock) {
      int64_t n = file_->read(block + got, kBlock - got);
      if (n < 0) failed_ = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A short block is the last; a piece of a record at its end is dropped.
    ended_ = got < kBlock;
    at_ = block;
    end_ = block + got / kSize * kSize;
    return at_ != end_;
  }

  std::unique_ptr<File> file_;
  std::string path_;
  std::unique_ptr<uint8_t[]> blocks_;
  const uint8_t* at_ = nullptr;    // the next record
  const uint8_t* end_ = nullptr;   // the end of the block's records
  const uint8_t* last_ = nullptr;  // the record given last
  const uint8_t* kept_ = nullptr;
  bool ended_ = false, failed_ = false;
};

using SortedAddressFile = SortedFile<AddressView, kAddressEntrySize, addressViewOf,
                                     AddressEntry::dataOffset>;
using SortedSysopFile = SortedFile<SysopView, kSysopEntrySize, sysopViewOf, SysopEntry::dataOffset>;

// Entry files are read by this program alone, in the run's own directory.
std::unique_ptr<OutputStream> createEntryFile(const std::string& path, Result& status) {
  OpenOptions options;
  options.temporary = true;
  auto file = platform().open(path, Access::Write, Share::DenyAll, options);
  if (!file) {
    status = Result::failed(Failure::kErrorOpening, path, platform().lastError());
    return nullptr;
  }
  return std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer,
                                        LineEnds::AsWritten);
}

class FileEntries : public EntryCollection {
 public:
  FileEntries(const std::string& tmpPath, const SortSettings& sort)
      : tmpPath_(tmpPath), sort_(sort), addressPath_(tempFile(tmpPath, kAddressEntryFile)),
        sysopPath_(tempFile(tmpPath, kSysopEntryFile)) {}

  Result create(bool withSysops) {
    Result status;
    addresses_ = createEntryFile(addressPath_, status);
    if (addresses_ && withSysops) sysops_ = createEntryFile(sysopPath_, status);
    sink_ = std::make_unique<EntryFileSink>(addresses_.get(), sysops_.get());
    return status;
  }

  bool addSysop(const FidoAddress& address, uint32_t dataOffset, uint8_t sysDup,
                std::string_view name) override {
    return sink_->addSysop(address, dataOffset, sysDup, name);
  }
  bool addAddress(const FidoAddress& address, uint32_t dataOffset) override {
    return sink_->addAddress(address, dataOffset);
  }
  void connect(CompileContext& context) override { context.entries = sink_.get(); }
  uint64_t size() const override { return addresses_->written() / kAddressEntrySize; }

  // Entries that never reached their file would make an index that
  // silently lacks systems.
  // Both files are closed; a failure of the sysop file is the one told.
  Result finishInput() override {
    const bool addressesOk = addresses_->close();
    const bool sysopsOk = !sysops_ || sysops_->close();
    if (!sysopsOk) {
      return Result::failed(Failure::kSysopEntriesDiskFull, sysopPath_, sysops_->file().error());
    }
    if (!addressesOk) {
      return Result::failed(Failure::kEntriesDiskFull, addressPath_, addresses_->file().error());
    }
    return {};
  }

  Result sortAddresses(std::unique_ptr<SortedEntries<AddressView>>& sorted) override {
    return sortFile<SortedAddressFile>(addressPath_, kAddressEntrySize, compareAddressEntries, sorted);
  }
  Result sortSysops(std::unique_ptr<SortedEntries<SysopView>>& sorted) override {
    return sortFile<SortedSysopFile>(sysopPath_, kSysopEntrySize, compareSysopEntries, sorted);
  }

  std::unique_ptr<IndexLevels> indexLevels(KeyKind kind) override {
    const char* leaves = kind == KeyKind::Address ? kUniqueAddressFile : kSysopLevelFile;
    return fileIndexLevels(kind, tempFile(tmpPath_, leaves), tmpPath_);
  }
  std::size_t outputBuffer() const override { return kFileBuffer; }

 private:
  template <typename Sorted, typename View>
  Result sortFile(const std::string& path, std::size_t recordSize, RecordCompare compare,
                  std::unique_ptr<SortedEntries<View>>& sorted) {
    Result status = sortRecordFile(path, recordSize, compare, tmpPath_, sort_);
    if (!status.ok()) return status;
    auto file = platform().open(path, Access::Read, Share::DenyAll);
    if (!file) return Result::failed(Failure::kCannotOpen, path, platform().lastError());
    sorted = std::make_unique<Sorted>(std::move(file), path);
    return {};
  }

  std::string tmpPath_;
  SortSettings sort_;
  std::string addressPath_, sysopPath_;
  std::unique_ptr<OutputStream> addresses_, sysops_;
  std::unique_ptr<EntryFileSink> sink_;
};

}  // namespace

std::unique_ptr<EntryCollection> makeFileEntries(const std::string& tmpPath, bool withSysops,
                                                 const SortSettings& sort, Result& status) {
  auto entries = std::make_unique<FileEntries>(tmpPath, sort);
  status = entries->create(withSysops);
  if (!status.ok()) return nullptr;
  return entries;
}

}  // namespace korvane
