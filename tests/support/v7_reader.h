// A reader of Version 7 nodelist databases for the tests, written from the
// file formats alone: the control block and B-tree of an index file, lookup
// by address and by sysop name, and the data records with their base-40
// packed texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"

namespace korvane::test {

struct V7Control {
  uint16_t blockSize = 0;
  uint32_t root = 0, highest = 0, firstLeaf = 0, lastLeaf = 0, freeList = 0;
  uint16_t levels = 0, parity = 0;
  bool parityOk = false;
};

struct V7Key {
  std::string key;  // raw key bytes
  uint32_t dataOffset = 0;
  uint32_t child = 0;  // index nodes only
};

struct V7Node {
  int32_t firstChild = 0;
  uint32_t previous = 0, next = 0;
  uint16_t count = 0, keyStart = 0;
  std::vector<V7Key> entries;
  bool leaf() const { return firstChild == -1; }
};

enum class V7KeyType { Address, Name };

class V7IndexReader {
 public:
  // False when the file cannot be read or has no control block. It is
  // read through the platform in force: a test's or a fuzz target's
  // memory platform too.
  bool open(const std::string& path, V7KeyType type);
  // The same for the bytes of an index read already.
  bool load(std::string bytes, V7KeyType type);
  const V7Control& control() const { return control_; }
  std::size_t blockCount() const { return bytes_.size() / 512; }
  // A block decoded (each once, when the file is read); an empty node for
  // a block beyond the end.
  const V7Node& node(uint32_t block) const;
  // The blocks of the leaf level, following the next-node links from
  // block 1, each once.
  std::vector<uint32_t> leafBlocks() const;
  // Every key of the leaf level, in the order of leafBlocks().
  std::vector<V7Key> leafKeys() const;
  // Searches from the root; an exact match in an index node answers at once.
  std::optional<uint32_t> findAddress(const FidoAddress& address) const;
  // The data offsets of every key equal to the name ("A" to "Z" folded).
  std::vector<uint32_t> findName(const std::string& name) const;
  // "" when the tree is consistent, else what is wrong.
  std::string check() const;
  const std::string& bytes() const { return bytes_; }

 private:
  int compareKeys(const std::string& a, const std::string& b) const;
  V7Node decode(uint32_t block) const;
  uint32_t nameLeaf(const std::string& name) const;
  template <typename Visit>
  void visitName(const std::string& name, Visit visit) const;
  std::string checkLeafKeys() const;
  std::string bytes_;
  std::vector<V7Node> nodes_;
  V7Control control_;
  V7KeyType type_ = V7KeyType::Address;
};

// Address key: zone, net, node and, when not 0, the point (little-endian).
std::string v7AddressKey(const FidoAddress& address);
FidoAddress v7KeyAddress(const std::string& key);

// Readers of the time unpack every word of a record's packed text, three
// characters each, into a buffer of this many bytes with a NUL after the
// text (GoldED+ on its stack).
inline constexpr std::size_t kReaderTextBuffer = 160;

struct V7Record {
  uint32_t offset = 0, length = 0;
  std::size_t unpackedLength = 0;  // characters the packed words unpack to
  FidoAddress address;
  int16_t hubOrPoint = 0;
  uint16_t callCost = 0, messageFee = 0, nodeFlags = 0;
  uint8_t modemType = 0, baudCode = 0;
  std::string phone, password, systemName, sysopName, location;
};

std::optional<V7Record> decodeV7Record(const std::string& data, uint32_t offset);
// The length of the record at the offset, header and all; none when it
// does not fit in the data.
std::optional<uint32_t> v7RecordLength(const std::string& data, uint32_t offset);
// The address of that record, as decodeV7Record reads it (the point from
// the hub field of a point's record).
std::optional<FidoAddress> v7RecordAddress(const std::string& data, uint32_t offset);
// Every record of a data file, back to back; stops at the first that does
// not fit.
std::vector<V7Record> decodeV7DataFile(const std::string& data);

}  // namespace korvane::test
