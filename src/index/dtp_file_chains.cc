// File mode's DTP links; the passes are at the top of the header.
#include "index/dtp_file_chains.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "common/encoding.h"
#include "common/platform.h"
#include "common/stream.h"
#include "index/dtp_chains.h"
#include "index/dtp_format.h"
#include "index/entry_order.h"

namespace korvane {

namespace {

// Works out the links of the DTP records from a file of chain records, without holding the entries
// in memory. FileChains::run drives it: resolveUplinks writes the records again with the data
// offset of their uplink, then walkLevels and walkKey sort that file in three orders and walk its
// runs. What they find goes through Patches into one file, which is sorted by data offset and
// folded by rewrite into one DtpLinks per record. The walks depend on the resolved file, and
// rewrite depends on the top block that walkLevels sets.
constexpr std::size_t kFileBuffer = 32256;
constexpr std::size_t kPatchSize = 9;
// A record keeps a number in one byte and a downlink count in two, so larger values stop at the
// limit instead of wrapping: number 300 is stored as 255, where a bare cast would give 44.
constexpr uint32_t kMaxNumber = 255;
constexpr uint32_t kMaxCount = 0xFFFF;

// What a patch sets. The first two carry region and hub (value: region in
// the low 16 bits) and say whether the record has a node link block.
enum PatchField : uint8_t {
  kNodeBase,
  kPointBase,
  kSameLevel,
  kNextSysop,
  kSysopNumber,
  kNextPhone,
  kPhoneNumber,
  kDownlinks,
  kFirstDownlink,
};

// Brings the patches of one entry together, its region and hub first. The offsets are compared,
// not subtracted, because the difference of two 32-bit offsets need not fit an int.
int comparePatches(const uint8_t* a, const uint8_t* b) {
  const uint32_t x = getU32(a), y = getU32(b);
  if (x != y) return x < y ? -1 : 1;
  return static_cast<int>(a[4]) - static_cast<int>(b[4]);
}

// Fixed-size records read one at a time.
class RecordReader {
 public:
  RecordReader(const std::string& path, std::size_t size) : path_(path), size_(size) {
    std::unique_ptr<File> file = platform().open(path, Access::Read, Share::DenyWrite);
    if (file) in_ = std::make_unique<InputStream>(std::move(file), kFileBuffer);
    // The system error is taken at once, before another platform call can replace it.
    if (!in_) error_ = platform().lastError();
  }
  bool opened() const { return in_ != nullptr; }
  // False at the end; failed() tells a read error or a piece of a record.
  bool next(uint8_t* record) {
    const long n = in_->read(record, size_);
    // A count between 0 and size_ means the file ends inside a record, which counts as a failure
    // like a read error; 0 without an error is the plain end.
    if (n == static_cast<long>(size_)) return true;
    if (n != 0 || in_->failed()) failed_ = true;
    return false;
  }
  bool failed() const { return failed_ || (in_ && in_->failed()); }
  void close() {
    if (in_) in_->close();
  }
  // Can be asked after close() too, since the stream object stays. A failed open is reported
  // first, with the reason the caller chose.
  Result status(ReportedFailure openError) const {
    if (!in_) return Result::failed(openError, path_, error_);
    if (failed()) return Result::failed(Failure::kCannotRead, path_);
    return {};
  }

 private:
  std::string path_;
  std::size_t size_;
  std::unique_ptr<InputStream> in_;
  int error_ = 0;
  bool failed_ = false;
};

class RecordWriter {
 public:
  explicit RecordWriter(const std::string& path) : path_(path) {
    OpenOptions options;
    options.fresh = true;
    options.temporary = true;
    std::unique_ptr<File> file = platform().open(path, Access::Write, Share::DenyAll, options);
    if (file) {
      out_ = std::make_unique<OutputStream>(std::move(file), kFileBuffer, LineEnds::AsWritten);
    }
    if (!out_) error_ = platform().lastError();
  }
  bool opened() const { return out_ != nullptr; }
  // The result is dropped here: the stream keeps its first failed write and close() reports it, so
  // close() must be checked. Needs opened(), as out_ is null otherwise.
  void write(const uint8_t* record, std::size_t size) { out_->write(record, size); }
  // Also reports a failed open, which is why callers return close() when opened() is false.
  Result close() {
    if (!out_) return Result::failed(Failure::kCannotOpen, path_, error_);
    const bool ok = out_->close();
    if (!ok) return Result::failed(Failure::kDiskFullWriting, path_, out_->file().error());
    return {};
  }

 private:
  std::string path_;
  std::unique_ptr<OutputStream> out_;
  int error_ = 0;
};

class Patches {
 public:
  explicit Patches(RecordWriter& out) : out_(out) {}
  // Lays a patch out as offset (4 bytes), field (1) and value (4), as comparePatches and rewrite
  // read it.
  void add(uint32_t dataOffset, PatchField field, uint32_t value) {
    uint8_t patch[kPatchSize];
    putU32(patch, dataOffset);
    patch[4] = field;
    putU32(patch + 5, value);
    out_.write(patch, sizeof patch);
  }

 private:
  RecordWriter& out_;
};

class FileChains {
 public:
  FileChains(const std::string& chains, const std::string& firstPass, const std::string& output,
             const std::string& tempDir, const SortSettings& sort)
      : chains_(chains), firstPass_(firstPass), output_(output), sort_(sort), tempDir_(tempDir),
        byAddress_(tempDir + "DTPADDR.$$$"), resolved_(tempDir + "DTPRESLV.$$$"),
        patches_(tempDir + "DTPLINKS.$$$") {}

  // Cleans up after success and failure alike. The existence test is needed because resolveUplinks
  // deletes two of the files itself and an early failure leaves others unmade. The caller's chains
  // file goes too; firstPass_ and output_ stay.
  ~FileChains() {
    for (const std::string* name : {&chains_, &byAddress_, &resolved_, &patches_}) {
      if (platform().exists(*name)) platform().erase(*name);
    }
  }

  Result run() {
    RecordWriter patchFile(patches_);
    if (!patchFile.opened()) return patchFile.close();
    Patches patches(patchFile);
    Result status = resolveUplinks(patches);
    if (status.ok()) status = walkLevels(patches);
    if (status.ok()) status = walkKey(patches, ChainKey::Sysop);
    if (status.ok()) status = walkKey(patches, ChainKey::Phone);
    // Closed even when a walk failed, and before the sort, so that patches still in the stream's
    // buffer are in the file by then.
    status.update(patchFile.close());
    if (status.ok()) status = sortFile(patches_, kPatchSize, comparePatches);
    if (status.ok()) status = rewrite();
    return status;
  }

 private:
  Result sortFile(const std::string& path, std::size_t size, RecordCompare compare) {
    return sortRecordFile(path, size, compare, tempDir_, sort_);
  }

  Result copy(const std::string& from, const std::string& to) {
    RecordReader in(from, kChainRecordSize);
    if (!in.opened()) return in.status(Failure::kCannotOpen);
    RecordWriter out(to);
    uint8_t record[kChainRecordSize];
    // Without an open output the loop is skipped, and out.close() below gives the failure.
    if (out.opened()) {
      while (in.next(record)) out.write(record, sizeof record);
    }
    in.close();
    Result status = in.status(Failure::kCannotOpen);
    status.update(out.close());
    return status;
  }

  // Pass 1: the uplink's data offset of every record, and every record's
  // region and hub.
  Result resolveUplinks(Patches& patches) {
    // The merge reads the records in two orders at once, hence the copy: the targets by their own
    // address, the sources by the address of their uplink.
    Result status = copy(chains_, byAddress_);
    if (status.ok()) status = sortFile(byAddress_, kChainRecordSize, compareChainByAddress);
    if (status.ok()) status = sortFile(chains_, kChainRecordSize, compareChainByUplink);
    if (!status.ok()) return status;
    RecordReader sources(chains_, kChainRecordSize);
    RecordReader targets(byAddress_, kChainRecordSize);
    RecordWriter out(resolved_);
    if (!sources.opened()) return sources.status(Failure::kCannotOpen);
    if (!targets.opened()) return targets.status(Failure::kCannotOpen);
    if (!out.opened()) return out.close();
    // The group of target records of one address, and its last data offset.
    uint8_t group[kChainRecordSize], pending[kChainRecordSize];
    bool havePending = targets.next(pending);
    bool haveGroup = false;
    uint32_t groupLast = 0;
    // Moves the group forward to the first target address not below the one asked for. It cannot
    // go back, so the addresses must come in ascending order, which the sort by uplink gives. With
    // targets A at 100, A at 300 and B at 500, asking for A leaves group A with groupLast 300 and
    // B pending; asking for A again moves nothing.
    auto advanceTo = [&](const uint8_t* address) {
      while (havePending && (!haveGroup || comparePackedAddresses(group, address) < 0)) {
        std::memcpy(group, pending, sizeof group);
        haveGroup = true;
        groupLast = getU32(group + 8);
        while ((havePending = targets.next(pending)) && comparePackedAddresses(pending, group) == 0) {
          groupLast = std::max(groupLast, getU32(pending + 8));
        }
      }
    };
    uint8_t record[kChainRecordSize];
    while (sources.next(record)) {
      ChainRecord r;
      decodeChainRecord(record, r);
      // The casts to 16 bits keep a negative region from spilling its sign into the hub's half.
      // Region 2 and hub 3 give 0x00030002, which apply() splits again.
      const uint32_t base = static_cast<uint16_t>(r.entry.region) |
                            (static_cast<uint32_t>(static_cast<uint16_t>(r.entry.hub)) << 16);
      // Written for every record, with or without other links: rewrite matches links to DTP
      // records by position, so an entry without a patch would shift the links of those after it.
      patches.add(r.entry.dataOffset, r.entry.point() ? kPointBase : kNodeBase, base);
      uint32_t uplink = kDtpNoLink;
      if (r.uplink) {
        uint8_t address[kPackedAddressSize];
        putAddress(address, *r.uplink);
        advanceTo(address);
        // The group may lie beyond the address, or before it when the targets have run out. Then
        // no entry has the uplink's address, and the record keeps kDtpNoLink and counts as a top
        // entry.
        if (haveGroup && comparePackedAddresses(group, address) == 0) uplink = groupLast;
      }
      setChainUplinkData(record, uplink);
      out.write(record, sizeof record);
    }
    sources.close();
    targets.close();
    status = sources.status(Failure::kCannotOpen);
    status.update(targets.status(Failure::kCannotOpen));
    status.update(out.close());
    platform().erase(chains_);
    platform().erase(byAddress_);
    return status;
  }

  // Pass 2: runs of one uplink.
  Result walkLevels(Patches& patches) {
    Result status = sortFile(resolved_, kChainRecordSize, compareChainByUplinkData);
    if (!status.ok()) return status;
    RecordReader in(resolved_, kChainRecordSize);
    if (!in.opened()) return in.status(Failure::kCannotOpen);
    // The uplink of the run being walked; the run callback below reads it.
    uint32_t runUplink = kDtpNoLink;
    ChainRunWalker walker(
        [&](const ChainRunWalker::Step& s) {
          if (s.next != kDtpNoLink) patches.add(s.entry, kSameLevel, s.next);
        },
        [&](const ChainRunWalker::Run& run) {
          const uint32_t count = std::min(run.count, kMaxCount);
          // Entries without an uplink form one run. No DTP record stands for their uplink, so its
          // count and first entry go to the header's top block instead of a patch. For entries 100
          // and 200 under uplink 50, the patches are 100 to 200 on the same level, and for 50 a
          // count of 2 and first downlink 100.
          if (runUplink == kDtpNoLink) {
            top_ = {static_cast<uint16_t>(count), run.firstData};
          } else {
            patches.add(runUplink, kDownlinks, count);
            patches.add(runUplink, kFirstDownlink, run.firstData);
          }
        });
    uint8_t record[kChainRecordSize];
    bool first = true;
    while (in.next(record)) {
      ChainRecord r;
      decodeChainRecord(record, r);
      // The test of first is needed because runUplink starts as kDtpNoLink, which a first top
      // entry would match although no run has begun.
      const bool same = !first && r.uplinkData == runUplink;
      walker.add(r.entry.dataOffset, r.entry.dataOffset, same);
      // Set after walker.add, since a run that ends there is reported through the callback, which
      // still needs the old uplink.
      runUplink = r.uplinkData;
      first = false;
    }
    walker.finish();
    in.close();
    return in.status(Failure::kCannotOpen);
  }

  // The two keys whose runs make chains of their own.
  enum class ChainKey { Sysop, Phone };

  // Pass 3: runs of one sysop, or of one phone.
  Result walkKey(Patches& patches, ChainKey key) {
    const bool sysop = key == ChainKey::Sysop;
    Result status =
        sortFile(resolved_, kChainRecordSize, sysop ? compareChainBySysop : compareChainByPhone);
    if (!status.ok()) return status;
    RecordReader in(resolved_, kChainRecordSize);
    if (!in.opened()) return in.status(Failure::kCannotOpen);
    const PatchField nextField = sysop ? kNextSysop : kNextPhone;
    const PatchField numberField = sysop ? kSysopNumber : kPhoneNumber;
    ChainRunWalker walker(
        [&](const ChainRunWalker::Step& s) {
          if (s.next != kDtpNoLink) patches.add(s.entry, nextField, s.next);
          // Number 0 needs no patch, as DtpLinks starts with it.
          if (s.number != 0) patches.add(s.entry, numberField, std::min(s.number, kMaxNumber));
        },
        [](const ChainRunWalker::Run&) {});
    uint8_t record[kChainRecordSize], previous[kChainRecordSize];
    bool havePrevious = false;
    while (in.next(record)) {
      ChainRecord r;
      decodeChainRecord(record, r);
      // Entries without a sysop or phone are left out, or they would all be chained together as
      // one key. They keep no link and number 0.
      if ((sysop ? r.sysop : r.phone).empty()) continue;
      // The order compares the key first: equal keys compare by address.
      bool same = false;
      if (havePrevious) {
        ChainRecord p;
        decodeChainRecord(previous, p);
        same = sameKey(sysop ? p.sysop : p.phone, sysop ? r.sysop : r.phone);
      }
      walker.add(r.entry.dataOffset, r.entry.dataOffset, same);
      std::memcpy(previous, record, sizeof record);
      havePrevious = true;
    }
    walker.finish();
    in.close();
    return in.status(Failure::kCannotOpen);
  }

  // Equal without regard to the case of A to Z, so "SYSOP" and "Sysop" share a chain; other bytes
  // must match exactly. It has to agree with the sort's comparison, or one key's entries would
  // split into several runs.
  static bool sameKey(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
  }

  // The second pass of the DTP, the sorted patches giving each record its
  // links: in place, or into a file of its own.
  Result rewrite() {
    RecordReader patchIn(patches_, kPatchSize);
    if (!patchIn.opened()) return patchIn.status(Failure::kCannotOpen);
    uint8_t patch[kPatchSize];
    bool havePatch = patchIn.next(patch);
    // Gives the links of one entry and keeps the first patch of the following entry in patch for
    // the next call. The links are reset first because the caller passes the same object again,
    // and a field without a patch must read as no link.
    auto next = [&](DtpLinks& links) {
      if (!havePatch) return false;
      links = DtpLinks{};
      const uint32_t entry = getU32(patch);
      for (; havePatch && getU32(patch) == entry; havePatch = patchIn.next(patch)) {
        apply(links, static_cast<PatchField>(patch[4]), getU32(patch + 5));
      }
      return true;
    };
    DtpRewriteError error = DtpRewriteError::kNone;
    int systemError = 0;
    // The names are compared as text, so the in-place way needs both spelled alike.
    if (output_ == firstPass_) {
      error = rewriteDtpInPlace(output_, top_, next);
    } else {
      error = rewriteInto(next, systemError);
    }
    patchIn.close();
    if (error == DtpRewriteError::kDiskFull) {
      return Result::failed(Failure::kDiskFullWriting, output_, systemError);
    }
    // A mismatch between records and links is reported like an unreadable first pass.
    if (error != DtpRewriteError::kNone) return Result::failed(Failure::kCannotRead, firstPass_);
    return patchIn.status(Failure::kCannotOpen);
  }

  template <typename Next>
  DtpRewriteError rewriteInto(Next& next, int& systemError) {
    // Opened before the output is created, so that a missing first pass leaves an existing output
    // untouched.
    std::unique_ptr<File> firstFile = platform().open(firstPass_, Access::Read, Share::DenyWrite);
    if (!firstFile) return DtpRewriteError::kCannotRead;
    InputStream in(std::move(firstFile), kFileBuffer);
    OpenOptions fresh;
    fresh.fresh = true;
    std::unique_ptr<File> outFile = platform().open(output_, Access::Write, Share::DenyAll, fresh);
    if (!outFile) {
      systemError = platform().lastError();
      return DtpRewriteError::kDiskFull;
    }
    OutputStream out(std::move(outFile), kFileBuffer, LineEnds::AsWritten);
    DtpRewriteError error = rewriteDtpLinks(in, out, top_, next);
    in.close();
    // Closing writes out what is still buffered and can fail by itself; an earlier error is kept
    // over it.
    if (!out.close() && error == DtpRewriteError::kNone) error = DtpRewriteError::kDiskFull;
    systemError = out.file().error();
    return error;
  }

  static void apply(DtpLinks& l, PatchField field, uint32_t value) {
    switch (field) {
      case kNodeBase:
      case kPointBase:
        l.region = static_cast<uint16_t>(value);
        l.hub = static_cast<uint16_t>(value >> 16);
        // Decides whether the record is read and written with a node link block, so it must match
        // what the first pass wrote.
        l.nodeLinks = field == kNodeBase;
        break;
      case kSameLevel: l.nextSameLevel = value; break;
      case kNextSysop: l.nextSysop = value; break;
      case kSysopNumber: l.sysopNumber = static_cast<uint8_t>(value); break;
      case kNextPhone: l.nextPhone = value; break;
      case kPhoneNumber: l.phoneNumber = static_cast<uint8_t>(value); break;
      case kDownlinks: l.downlinks = static_cast<uint16_t>(value); break;
      case kFirstDownlink: l.firstDownlink = value; break;
    }
  }

  const std::string chains_;
  const std::string firstPass_;
  const std::string output_;
  const SortSettings& sort_;
  const std::string tempDir_;
  const std::string byAddress_;
  const std::string resolved_;
  const std::string patches_;
  // Set by walkLevels; without entries it stays at count 0 and no first entry.
  DtpTop top_;
};

}  // namespace

Result writeDtpChainsInFiles(const std::string& chains, const std::string& firstPass,
                                  const std::string& output, const std::string& tempDir,
                                  const SortSettings& sort) {
  // The temporary object lasts until the result is made, and its destructor then removes the work
  // files.
  return FileChains(chains, firstPass, output, tempDir, sort).run();
}

}  // namespace korvane
