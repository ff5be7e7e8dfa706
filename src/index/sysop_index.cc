// Sysop entries in sysop order; an entry R is redundant after the kept
// entry K when their names are equal ("A" to "Z" folded) and K is at a
// SysDup address or R stands at K's address. So a system compiled twice is
// listed once (the later record sorts first), and a sysop listed at a
// SysDup address keeps only that entry.
//
// User list line: "%-*.*s %s\n" with width and precision 59 - L, where the
// address text "%hd:%hd/%hd[.%hd]" has L characters; 60 characters and
// CR LF. "SYSOPNDX.$$$" record: the 42-byte name field, then the data
// offset (4 bytes).
#include "index/sysop_index.h"

#include <cstring>
#include <memory>

#include "common/decimal.h"
#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "index/entry_collection.h"
#include "index/entry_order.h"
#include "index/index_files.h"
#include "index/v7_index.h"
#include "run/output.h"

namespace korvane {

namespace {

// "%hd" of a signed 16-bit number; returns the length.
std::size_t formatShort(int16_t value, char* out) { return formatShortDecimal(value, out); }

// "%hd:%hd/%hd", then ".%hd" when the point is not 0.
std::size_t formatUserAddress(const FidoAddress& a, char* out) {
  std::size_t at = formatShort(a.zone, out);
  out[at++] = ':';
  at += formatShort(a.net, out + at);
  out[at++] = '/';
  at += formatShort(a.node, out + at);
  if (a.point != 0) {
    out[at++] = '.';
    at += formatShort(a.point, out + at);
  }
  return at;
}

// The names are compared last: most entries after a kept one stand at
// another address and it is seldom at a SysDup address.
bool isRedundant(const SysopView& r, const SysopView& k) {
  return (k.sysDup == 1 || r.address == k.address) && sysopNamesEqual(r.name, k.name);
}

// The outputs of the step: the user list and the sysop index's leaves.
// The first failure stays; the entries after it are not written.
class SysopWriter {
 public:
  SysopWriter(std::size_t buffer, IndexLevels* leaves) : buffer_(buffer), leaves_(leaves) {}

  // Under killafter the new list is written beside the old one and moved
  // into place with the database; mailers of other users read it. In place
  // the old list is cut before the new one is written: a stop on the way
  // leaves the start of the new list, never the new list's start over the
  // old one's end. Written as bytes: every line ends in the CR LF it is
  // built with.
  Result open(const CompileDef& def, const GlobalConfig& global, std::size_t expected) {
    if (!def.userListPath.empty()) {
      OpenOptions options;
      options.fresh = global.killAfter;
      const std::string path = userListFileName(def.userListPath, databaseNamesOf(global));
      std::unique_ptr<File> file = platform().open(path, Access::Write, Share::DenyAll, options);
      if (!file) return Result::failed(Failure::kCannotOpen, path, platform().lastError());
      userList_ = std::make_unique<OutputStream>(std::move(file), buffer_, LineEnds::AsWritten);
    }
    if (leaves_) return leaves_->createLeaves(expected);
    return {};
  }

  // After a failure nothing more is written.
  bool write(const SysopView& entry) {
    if (!ok()) return false;
    if (userList_ && !userList_->write(line_, lineOf(entry))) return fail(userList_->file().error());
    if (leaves_ && !leaves_->addLeaf(entry.entry)) return fail(0);
    return true;
  }

  Result close() {
    if (ok() && userList_ && !userList_->close()) fail(userList_->file().error());
    if (ok() && leaves_ && !leaves_->finishLeaves()) fail(0);
    return status_;
  }

  bool ok() const { return status_.ok(); }
  const Result& status() const { return status_; }

  // A user list cut short must not pass for a whole one: a failure of the
  // step leaves it empty.
  void emptyUserList() {
    if (!userList_) return;
    userList_->flush();
    userList_->file().truncate(0);
    userList_->close();
    userList_.reset();
  }

 private:
  // "%-*.*s %s\n" with width and precision 59 - L, built by hand in line_:
  // this runs once per listed sysop. Returns its length.
  std::size_t lineOf(const SysopView& entry) {
    char address[32];
    std::size_t length = formatUserAddress(entry.address, address);
    std::size_t width = 59 - length;
    std::size_t name = strnlen(entry.name, width);
    std::memcpy(line_, entry.name, name);
    std::memset(line_ + name, ' ', width - name);
    line_[width] = ' ';
    std::memcpy(line_ + width + 1, address, length);
    line_[width + 1 + length] = '\r';
    line_[width + 2 + length] = '\n';
    return width + length + 3;
  }

  bool fail(int systemError) {
    status_.update(Result::failed(Failure::kSysopDiskFull, "", systemError));
    emptyUserList();
    return false;
  }

  std::size_t buffer_;
  IndexLevels* leaves_;
  std::unique_ptr<OutputStream> userList_;
  Result status_;
  char line_[96]{};
};

// Keeps the first entry and every entry that is not redundant after the
// one kept before it; returns the count. Stops at a failed write.
uint32_t keepUnique(SysopWriter& writer, SortedEntries<SysopView>& sorted) {
  SysopView kept, entry;
  if (!sorted.next(kept)) return 0;
  sorted.keep();
  if (!writer.write(kept)) return 0;
  uint32_t count = 1;
  while (sorted.next(entry)) {
    if (isRedundant(entry, kept)) continue;
    if (!writer.write(entry)) return count;
    if (++count % 100 == 0) showProgress("%lu\r", static_cast<unsigned long>(count));
    kept = entry;
    sorted.keep();
  }
  return count;
}

// The user list and the leaves of the sysop index (leaves: null without
// one) from the sorted entries.
Result listSysops(SortedEntries<SysopView>& sorted, const CompileDef& def,
                  const GlobalConfig& global, std::size_t buffer, IndexLevels* leaves,
                  uint32_t& count) {
  consolePrint("Deleting Redundant Entries\n");
  SysopWriter writer(buffer, leaves);
  Result status = writer.open(def, global, sorted.sizeHint());
  if (!status.ok()) return status;
  count = keepUnique(writer, sorted);
  if (!writer.ok()) return writer.status();
  status = sorted.status();
  if (!status.ok()) {
    writer.emptyUserList();
    return status;
  }
  say("%lu Unique SysOp Entries\n", static_cast<unsigned long>(count));
  status = writer.close();
  if (!status.ok()) return status;
  sorted.close();
  return {};
}

}  // namespace

Result buildSysopIndex(EntryCollection& entries, const CompileDef& def,
                       const GlobalConfig& global, uint32_t& count) {
  count = 0;
  consolePrint("Sorting SysOp Name Data\n");
  std::unique_ptr<SortedEntries<SysopView>> sorted;
  Result status = entries.sortSysops(sorted);
  if (!status.ok()) return status;
  std::unique_ptr<IndexLevels> levels;
  if (!def.sysopIndexPath.empty()) levels = entries.indexLevels(KeyKind::Name);
  if (sorted) {
    status = listSysops(*sorted, def, global, entries.outputBuffer(), levels.get(), count);
    sorted.reset();
    if (!status.ok()) return status;
  }
  if (!levels) return {};
  return writeV7Index(*levels, indexFileName(def.sysopIndexPath, databaseNamesOf(global)),
                      global.v7BugFix);
}

}  // namespace korvane
