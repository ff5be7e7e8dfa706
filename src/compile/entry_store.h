// Memory mode's collection of index entries: StoreEntry records packed into
// a chain of 100,000-byte blocks, no allocation per entry.
//
// StoreEntry: 0 size (15 + name length), 1 FidoAddress (8 bytes), 9 data
// offset (u32), 13 SysDup flag, 14 name, NUL-terminated (empty when the entry
// carries no sysop name). A zero byte after the last entry ends a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/encoding.h"
#include "compile/compile_context.h"

namespace korvane {

inline constexpr std::size_t kStoreBlockSize = 100000;

class EntryStore {
 public:
  EntryStore();
  ~EntryStore();
  EntryStore(const EntryStore&) = delete;
  EntryStore& operator=(const EntryStore&) = delete;
  void append(const FidoAddress& address, uint32_t dataOffset, uint8_t sysDup,
              std::string_view name);
  uint32_t count() const { return count_; }
  // The names of more than 24 bytes stored.
  uint32_t longNames() const { return longNames_; }
  // Ends the input: the last block gets the zeros read past its names.
  void finish();
  // Calls f(entry) for every entry in store order, once finish() was called.
  template <typename F>
  void forEach(F f) const {
    uint32_t left = count_;
    for (const uint8_t* block : blocks_) {
      for (std::size_t at = 0; left > 0 && at < kStoreBlockSize && block[at] != 0; at += block[at]) {
        f(block + at);
        --left;
      }
    }
  }

  // The fields of a StoreEntry. Every block has room after its entries, so
  // a name can be read by words through the word that holds its terminator
  // (and the 24 bytes from its start) whatever its length.
  static const uint8_t* packedAddress(const uint8_t* entry) { return entry + 1; }
  static FidoAddress address(const uint8_t* entry) { return getAddress(entry + 1); }
  static uint32_t dataOffset(const uint8_t* entry) { return getU32(entry + 9); }
  static uint8_t sysDup(const uint8_t* entry) { return entry[13]; }
  static const char* name(const uint8_t* entry) {
    return reinterpret_cast<const char*>(entry + 14);
  }

 private:
  void endBlock();
  uint8_t* newBlock();
  std::vector<uint8_t*> blocks_;
  // Past the first blocks, blocks are cut from large pieces of memory that
  // the system can give as huge pages: a million entries then take a few
  // dozen page faults instead of thousands.
  std::vector<uint8_t*> pieces_;
  std::size_t pieceBlocksLeft_ = 0;
  std::size_t fill_ = 0;
  uint32_t count_ = 0;
  uint32_t longNames_ = 0;
};

// Memory mode's sink: one store entry per data record, the sysop entry of
// a record being its address entry as well.
class StoreSink : public EntrySink {
 public:
  explicit StoreSink(EntryStore& store) : store_(store) {}
  bool addSysop(const FidoAddress& address, uint32_t dataOffset, uint8_t sysDup,
                std::string_view name) override {
    store_.append(address, dataOffset, sysDup, name);
    recordHasEntry_ = true;
    return true;
  }
  bool addAddress(const FidoAddress& address, uint32_t dataOffset) override {
    if (!recordHasEntry_) store_.append(address, dataOffset, 0, "");
    recordHasEntry_ = false;
    return true;
  }

 private:
  EntryStore& store_;
  bool recordHasEntry_ = false;
};

}  // namespace korvane
