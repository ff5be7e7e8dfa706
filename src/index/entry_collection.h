// The index entries of one compilation. The reader adds them while it
// writes the data file (EntrySink), finishInput() ends the input, and the
// address and sysop steps take them back sorted, together with the levels
// their index is built in. Memory mode keeps the entries in an EntryStore
// and sorts arrays of pointers; file mode writes them to two temporary
// files and sorts those with the external merge sort. Which of the two a
// compilation uses is decided once, when its collection is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/address.h"
#include "compile/compile_context.h"
#include "index/index_levels.h"
#include "run/failures.h"
#include "index/merge_sort.h"

namespace korvane {

// An address entry given back in address order. `entry`: the entry as
// stored (a StoreEntry, or the AddressEntry read from the sorted file).
struct AddressView {
  uint64_t key = 0;  // addressOrderKey of the entry's address
  const uint8_t* entry = nullptr;
};

// A sysop entry given back in sysop order (a StoreEntry, or the SysopEntry
// read from the sorted file).
struct SysopView {
  const char* name = "";
  uint8_t sysDup = 0;
  FidoAddress address;
  const uint8_t* entry = nullptr;
};

// Sorted entries, read once from the first to the last.
template <typename View>
class SortedEntries {
 public:
  virtual ~SortedEntries() = default;
  // The next entry; false at the end, or after a read error (status()).
  virtual bool next(View& view) = 0;
  // The entry given last stays valid, while later ones are read, until
  // keep() is called again.
  virtual void keep() = 0;
  // The data offset of an entry this gave.
  virtual uint32_t dataOffset(const uint8_t* entry) const = 0;
  // How many entries are left to give, when known; else 0.
  virtual std::size_t sizeHint() const = 0;
  // A read error that ended the entries early.
  virtual Result status() const = 0;
  // The entries are taken: file mode removes the sorted file.
  virtual void close() = 0;
};

class EntryCollection : public EntrySink {
 public:
  // Points the reader's fields of the context at this collection.
  virtual void connect(CompileContext& context) = 0;
  // The number of address entries added (one per data record).
  virtual uint64_t size() const = 0;
  // After the last list. File mode closes the entry files: a failure to
  // write them is returned.
  virtual Result finishInput() = 0;

  // Sorts the address entries, or the sysop entries. `sorted` stays null
  // when memory mode has none to give: then nothing is printed or listed
  // for them.
  virtual Result sortAddresses(std::unique_ptr<SortedEntries<AddressView>>& sorted) = 0;
  virtual Result sortSysops(std::unique_ptr<SortedEntries<SysopView>>& sorted) = 0;
  // The levels for an index of the entries, and the buffer of the files
  // the index steps write.
  virtual std::unique_ptr<IndexLevels> indexLevels(KeyKind kind) = 0;
  virtual std::size_t outputBuffer() const = 0;
};

std::unique_ptr<EntryCollection> makeMemoryEntries();
// Creates "NodexNdx.$$$" and, with `withSysops` (a sysop index or a user
// list), "SysOpLst.$$$" in tmpPath ("" or ending in "/"); null when one of
// them cannot be created, with its failure in `status`.
std::unique_ptr<EntryCollection> makeFileEntries(const std::string& tmpPath, bool withSysops,
                                                 const SortSettings& sort, Result& status);

}  // namespace korvane
