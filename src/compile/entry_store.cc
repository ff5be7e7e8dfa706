// Memory mode's entry store. Entries are packed one after the other into
// 100,000-byte blocks; a zero size byte after the last entry of a block ends
// it, so the pointer array can be rebuilt by walking the blocks.
//
// StoreEntry:  0  1  size (15 + name length)
//              1  8  FidoAddress: zone, net, node, point
//              9  4  data offset (u32)
//             13  1  SysDup flag
//             14  n+1 sysop name, NUL-terminated (empty: no sysop entry)
#include "compile/entry_store.h"

#include <cstring>

#include "common/encoding.h"
#include "common/large_array.h"
#include "compile/compile_context.h"

namespace korvane {

namespace {

constexpr std::size_t kStoreHeaderSize = 15;
constexpr std::size_t kMaxStoreName = kSysopNameField - 1;

// Bytes after a block's entry data, so that a name can be read eight bytes
// at a time, through the word that holds its terminator and at least 24
// bytes from its start, without leaving the block.
constexpr std::size_t kBlockSlack = 32;

constexpr std::size_t kBlockBytes = kStoreBlockSize + kBlockSlack;
// The blocks of a small list come from the heap; a larger one gets pieces
// of twenty blocks, just under 2 MB.
constexpr std::size_t kHeapBlocks = 20;
constexpr std::size_t kPieceBlocks = 20;

}  // namespace

EntryStore::EntryStore() { blocks_.push_back(newBlock()); }

EntryStore::~EntryStore() {
  for (std::size_t b = 0; b < blocks_.size() && b < kHeapBlocks; ++b) delete[] blocks_[b];
  for (uint8_t* piece : pieces_) releaseLarge(piece, kPieceBlocks * kBlockBytes);
}

// Not cleared: a block without entries is ended by its first byte, and
// every entry stores the zero after it.
uint8_t* EntryStore::newBlock() {
  uint8_t* block;
  if (blocks_.size() < kHeapBlocks) {
    block = new uint8_t[kBlockBytes];
  } else {
    if (pieceBlocksLeft_ == 0) {
      pieces_.push_back(static_cast<uint8_t*>(allocateLarge(kPieceBlocks * kBlockBytes)));
      pieceBlocksLeft_ = kPieceBlocks;
    }
    block = pieces_.back() + (kPieceBlocks - pieceBlocksLeft_--) * kBlockBytes;
  }
  block[0] = 0;
  return block;
}

void EntryStore::append(const FidoAddress& address, uint32_t dataOffset, uint8_t sysDup,
                        std::string_view name) {
  if (name.size() > kMaxStoreName) name = name.substr(0, kMaxStoreName);
  if (name.size() > 24) ++longNames_;
  const std::size_t size = kStoreHeaderSize + name.size();
  if (blocks_.empty()) blocks_.push_back(newBlock());
  if (fill_ + size >= kStoreBlockSize) {
    endBlock();
    blocks_.push_back(newBlock());
    fill_ = 0;
  }
  uint8_t* entry = blocks_.back() + fill_;
  entry[0] = static_cast<uint8_t>(size);
  putAddress(entry + 1, address);
  putU32(entry + 9, dataOffset);
  entry[13] = sysDup;
  std::memcpy(entry + 14, name.data(), name.size());
  entry[14 + name.size()] = 0;
  fill_ += size;
  blocks_.back()[fill_] = 0;
  ++count_;
}

void EntryStore::endBlock() {
  // Whatever reads a name by words past its end meets zeros.
  std::memset(blocks_.back() + fill_, 0, kBlockSlack);
}

void EntryStore::finish() {
  if (!blocks_.empty()) endBlock();
}

}  // namespace korvane
