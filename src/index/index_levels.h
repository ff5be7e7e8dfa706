// Where the index writer keeps the items of one Version 7 index: the leaf
// items, given in key order by the step that made them (the address step
// or the sysop step), and the items each level of the tree pushes up to
// the next. Memory mode keeps them in arrays of StoreEntry pointers, file
// mode in files of LevelRecords: a key field (8 bytes for addresses, 42 for
// names) followed by the data offset (4 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "run/failures.h"

namespace korvane {

enum class KeyKind { Address, Name };

inline constexpr std::size_t kAddressKeyField = 8;
inline constexpr std::size_t kNameKeyField = 42;

// One item of an index level.
struct Item {
  uint8_t field[kNameKeyField];  // key field: packed address or NUL-terminated name
  uint16_t keyLength = 0;
  uint32_t dataOffset = 0;
  const uint8_t* entry = nullptr;  // memory mode: the entry it was read from
};

class LevelSource {
 public:
  virtual ~LevelSource() = default;
  // The next item; false at the end of the level or on a read error.
  virtual bool next(Item& item) = 0;
};

class LevelSink {
 public:
  virtual ~LevelSink() = default;
  // False: the item could not be written.
  [[nodiscard]] virtual bool push(const Item& item) = 0;
};

class IndexLevels {
 public:
  virtual ~IndexLevels() = default;

  // The buffer of the index file, and the key area start written in a
  // node without keys.
  virtual std::size_t indexBuffer() const = 0;
  virtual uint16_t keylessKeyStart() const = 0;

  // The leaf items. `entry` is an entry as the collection gives it back
  // sorted: a StoreEntry in memory mode, the AddressEntry or SysopEntry
  // read from the sorted file in file mode. `expected`: how many leaves
  // will come, when known.
  virtual Result createLeaves(std::size_t expected) = 0;
  [[nodiscard]] virtual bool addLeaf(const uint8_t* entry) = 0;
  [[nodiscard]] virtual bool finishLeaves() = 0;
  // The file of the leaf items; empty in memory mode.
  virtual const std::string& leafFile() const = 0;

  // The items of `level` (0: the leaves) and the sink of those it pushes
  // up, valid until endLevel. A level that fails to begin or to end has
  // removed its files.
  virtual Result beginLevel(unsigned level) = 0;
  virtual LevelSource& items() = 0;
  virtual LevelSink& pushedUp() = 0;
  // `root`: the level had one node, the root; nothing it pushed up is kept.
  virtual Result endLevel(bool root) = 0;
  // After a failure outside the levels: removes what is left of them.
  virtual void discard() = 0;
};

// Memory mode's levels: arrays of StoreEntry pointers, or of the entries
// the collection gives, whose items `itemOf` reads. The leaves go to
// `room` when it is given and large enough for the leaves expected (memory
// the collection has at hand; it must stay until the index is written):
// as pointers to the entries, or, with a record size, as copies of the
// entries themselves, one after the other. A copy may land on an entry
// given before the one copied, never on a later one.
using ItemReader = void (*)(const uint8_t* entry, Item& item);
struct LeafRoom {
  uint8_t* memory = nullptr;
  std::size_t size = 0;        // leaves it holds
  std::size_t recordSize = 0;  // 0: pointers to the entries
};
std::unique_ptr<IndexLevels> memoryIndexLevels(KeyKind kind, ItemReader itemOf = nullptr,
                                               const LeafRoom& room = {});
// File mode's levels: the leaves in `leafFile` (in the temporary directory
// tmpPath, "" or ending in "/"), each later level in "%sNDXTMP%02hX.$$$".
// Leaves are taken from AddressEntry records for address keys and from
// SysopEntry records for name keys.
std::unique_ptr<IndexLevels> fileIndexLevels(KeyKind kind, const std::string& leafFile,
                                             const std::string& tmpPath);

// "%sNDXTMP%02hX.$$$": the items pushed up from `level`.
std::string indexLevelFileName(const std::string& tmpPath, unsigned level);

}  // namespace korvane
