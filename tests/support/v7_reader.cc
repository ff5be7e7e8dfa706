/*
 * Loads a Version 7 index into memory, searches and checks its B-tree, and unpacks data records.
 * V7IndexReader::open reads the whole file and hands it to load, which keeps the bytes, fills the
 * control fields and decodes the 512-byte blocks into nodes_. Lookups, leaf walks and check work
 * on that state, so a successful open or load comes first. Address searches may end at any level
 * of the tree, while name searches go down to a leaf and then along the leaf chain. The record
 * functions hold no state: each takes the data bytes, and those for a single record take an offset
 * too.
 */
#include "support/v7_reader.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include "common/platform.h"

namespace korvane::test {

namespace {

// Little-endian, with no bounds check: the caller makes sure that at and at + 1 lie in the string.
// The casts to uint8_t keep bytes from 0x80 up from being sign-extended.
uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

// 39 characters for codes 0 to 38; code 39 has none, so the decoder maps it to the space at 0.
const char kBase40[] = " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789";

// Folds to lower case, ASCII only. The direction matters for the order: '_' (95) sorts before 'a'
// (97) and so before 'A' too.
unsigned char folded(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

// Zone 2, net 280, node 5 gives the six bytes 02 00 18 01 05 00; a point other than 0 adds two
// more.
std::string v7AddressKey(const FidoAddress& a) {
  std::string key;
  for (int16_t v : {a.zone, a.net, a.node, a.point}) {
    key.push_back(static_cast<char>(v & 0xFF));
    key.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  if (a.point == 0) key.resize(6);
  return key;
}

FidoAddress v7KeyAddress(const std::string& key) {
  FidoAddress a;
  a.zone = static_cast<int16_t>(u16(key, 0));
  a.net = static_cast<int16_t>(u16(key, 2));
  a.node = static_cast<int16_t>(u16(key, 4));
  a.point = key.size() >= 8 ? static_cast<int16_t>(u16(key, 6)) : 0;
  return a;
}

bool V7IndexReader::open(const std::string& path, V7KeyType type) {
  std::unique_ptr<File> file = platform().open(path, Access::Read, Share::DenyNone);
  if (!file) return false;
  std::string bytes;
  std::size_t got = 0;
  bytes.resize(static_cast<std::size_t>(std::max<int64_t>(file->size(), 0)));
  // n starts at 1 only to enter the loop. Short reads add up in got, a read of 0 bytes ends the
  // loop, and the resize below then drops the part that was never filled.
  for (int64_t n = 1; n > 0 && got < bytes.size(); got += static_cast<std::size_t>(n)) {
    n = file->read(bytes.data() + got, bytes.size() - got);
    if (n < 0) return false;
  }
  bytes.resize(got);
  return load(std::move(bytes), type);
}

bool V7IndexReader::load(std::string bytes, V7KeyType type) {
  type_ = type;
  bytes_ = std::move(bytes);
  if (bytes_.size() < 512) return false;
  control_.blockSize = u16(bytes_, 0);
  control_.root = u32(bytes_, 2);
  control_.highest = u32(bytes_, 6);
  control_.firstLeaf = u32(bytes_, 10);
  control_.lastLeaf = u32(bytes_, 14);
  control_.freeList = u32(bytes_, 18);
  control_.levels = u16(bytes_, 22);
  control_.parity = u16(bytes_, 24);
  uint16_t x = 0;
  // Parity is the XOR of the twelve words before it, at offsets 0 to 22. A mismatch does not make
  // load fail; it is kept in parityOk for check to report.
  for (int i = 0; i < 24; i += 2) x ^= u16(bytes_, i);
  control_.parityOk = x == control_.parity;
  nodes_.clear();
  nodes_.reserve(blockCount());
  // Must follow the move into bytes_, which decode and blockCount read. Block 0, the control
  // block, is decoded as well so that a block number is its own index in nodes_; the walks treat
  // block number 0 as the end.
  for (uint32_t b = 0; b < blockCount(); ++b) nodes_.push_back(decode(b));
  return true;
}

const V7Node& V7IndexReader::node(uint32_t block) const {
  // The empty node has firstChild 0, so leaf() is false for it and a leaf walk that runs past the
  // end stops there.
  static const V7Node kNone;
  return block < nodes_.size() ? nodes_[block] : kNone;
}

V7Node V7IndexReader::decode(uint32_t block) const {
  V7Node n;
  std::size_t base = static_cast<std::size_t>(block) * 512;
  if (base + 512 > bytes_.size()) return n;
  n.firstChild = static_cast<int32_t>(u32(bytes_, base));
  n.previous = u32(bytes_, base + 4);
  n.next = u32(bytes_, base + 8);
  n.count = u16(bytes_, base + 12);
  n.keyStart = u16(bytes_, base + 14);
  // An entry is key offset, key length and data offset, 8 bytes in all; index nodes add a 4-byte
  // child block.
  std::size_t size = n.leaf() ? 8 : 12;
  n.entries.reserve(std::min<std::size_t>(n.count, (512 - 16) / size));
  // The count comes from the file, so entries end where the next would cross the block: at most 62
  // in a leaf (496 / 8) and 41 in an index node (496 / 12). n.count keeps the stored value, even
  // when fewer entries fit.
  for (std::size_t i = 0; i < n.count && 16 + (i + 1) * size <= 512; ++i) {
    std::size_t e = base + 16 + i * size;
    uint16_t offset = u16(bytes_, e), length = u16(bytes_, e + 2);
    V7Key key;
    // A key reaching outside its block stays empty, but its entry is kept so that later entries
    // hold their positions. The sum is computed as int and cannot wrap at 16 bits.
    if (offset + length <= 512) key.key = bytes_.substr(base + offset, length);
    key.dataOffset = u32(bytes_, e + 4);
    if (!n.leaf()) key.child = u32(bytes_, e + 8);
    n.entries.push_back(std::move(key));
  }
  return n;
}

int V7IndexReader::compareKeys(const std::string& a, const std::string& b) const {
  // Address keys can't be compared bytewise: little-endian 256 is 00 01 and would sort before 1,
  // which is 01 00. The fields are compared as unsigned, so -1 counts as 65535 and sorts last. A
  // missing point equals point 0.
  if (type_ == V7KeyType::Address) {
    FidoAddress x = v7KeyAddress(a), y = v7KeyAddress(b);
    uint16_t xs[] = {uint16_t(x.zone), uint16_t(x.net), uint16_t(x.node), uint16_t(x.point)};
    uint16_t ys[] = {uint16_t(y.zone), uint16_t(y.net), uint16_t(y.node), uint16_t(y.point)};
    for (int i = 0; i < 4; ++i) {
      if (xs[i] != ys[i]) return xs[i] < ys[i] ? -1 : 1;
    }
    return 0;
  }
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char p = folded(static_cast<unsigned char>(a[i]));
    unsigned char q = folded(static_cast<unsigned char>(b[i]));
    if (p != q) return p < q ? -1 : 1;
  }
  // When one name is the start of the other, the shorter comes first: "Ann" before "Anna".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<uint32_t> V7IndexReader::leafBlocks() const {
  std::vector<uint32_t> blocks;
  std::vector<bool> seen(blockCount());
  // Stops at link 0, a block past the end, a block already seen or one that is not a leaf, so a
  // circular chain ends too.
  for (uint32_t b = 1; b != 0 && b < blockCount() && !seen[b]; b = node(b).next) {
    if (!node(b).leaf()) break;
    seen[b] = true;
    blocks.push_back(b);
  }
  return blocks;
}

std::vector<V7Key> V7IndexReader::leafKeys() const {
  std::vector<V7Key> keys;
  for (uint32_t b : leafBlocks()) {
    const V7Node& n = node(b);
    keys.insert(keys.end(), n.entries.begin(), n.entries.end());
  }
  return keys;
}

std::optional<uint32_t> V7IndexReader::findAddress(const FidoAddress& address) const {
  std::string key = v7AddressKey(address);
  uint32_t block = control_.root;
  // The limit of 64 levels ends a search whose child links run in a circle.
  for (int depth = 0; depth < 64 && block > 0 && block < blockCount(); ++depth) {
    const V7Node& n = node(block);
    if (n.leaf()) {
      for (const V7Key& k : n.entries) {
        if (compareKeys(k.key, key) == 0) return k.dataOffset;
      }
      return std::nullopt;
    }
    // firstChild leads to the keys below the first entry, and each entry's child to those above
    // it. With entries 10 and 20, a search for 15 takes the child of 10 and breaks at 20.
    uint32_t child = static_cast<uint32_t>(n.firstChild);
    for (const V7Key& k : n.entries) {
      int c = compareKeys(k.key, key);
      if (c == 0) return k.dataOffset;
      if (c > 0) break;
      child = k.child;
    }
    block = child;
  }
  return std::nullopt;
}

// The leaf a search for the name ends in. Equal names may stand on both
// sides of an equal index key: the search goes left of it.
uint32_t V7IndexReader::nameLeaf(const std::string& name) const {
  uint32_t block = control_.root;
  for (int depth = 0; depth < 64 && block > 0 && block < blockCount(); ++depth) {
    const V7Node& n = node(block);
    if (n.leaf()) break;
    uint32_t child = static_cast<uint32_t>(n.firstChild);
    for (const V7Key& k : n.entries) {
      if (compareKeys(k.key, name) >= 0) break;
      child = k.child;
    }
    block = child;
  }
  // May be 0 or a block past the end when a link leads there; visitName tests for both before
  // using it.
  return block;
}

// visit(dataOffset) for every key equal to the name, along the leaf chain
// from the leaf the search ends in, until it returns false. A chain that
// runs in a circle ends after as many blocks as the file has.
template <typename Visit>
void V7IndexReader::visitName(const std::string& name, Visit visit) const {
  uint32_t block = nameLeaf(name);
  // Going left of equal keys can end in a leaf that holds only smaller names, so the walk goes on
  // to the next leaf until a greater key shows that no more can follow.
  for (std::size_t steps = 0; block != 0 && block < blockCount() && steps < blockCount();
       ++steps) {
    const V7Node& n = node(block);
    for (const V7Key& k : n.entries) {
      int c = compareKeys(k.key, name);
      if (c == 0 && !visit(k.dataOffset)) return;
      if (c > 0) return;
    }
    block = n.next;
  }
}

// Offsets come in leaf chain order, not sorted by value; the list is empty when no key matches.
std::vector<uint32_t> V7IndexReader::findName(const std::string& name) const {
  std::vector<uint32_t> found;
  visitName(name, [&found](uint32_t offset) {
    found.push_back(offset);
    return true;
  });
  return found;
}

std::string V7IndexReader::check() const {
  std::ostringstream why;
  const V7Control& c = control_;
  if (c.blockSize != 512) why << "block size " << c.blockSize << "; ";
  if (!c.parityOk) why << "parity; ";
  if (c.root != c.highest) why << "root != highest; ";
  if (c.firstLeaf != 1) why << "first leaf " << c.firstLeaf << "; ";
  if (c.freeList != 0) why << "free list; ";
  // Blocks count from 0, so highest 5 means six blocks and 3072 bytes.
  if (bytes_.size() != (static_cast<std::size_t>(c.highest) + 1) * 512) {
    why << "file size " << bytes_.size() << " for " << c.highest << " blocks; ";
  }
  for (std::size_t i = 26; i < 512 && i < bytes_.size(); ++i) {
    if (bytes_[i] != 0) {
      why << "control block byte " << i << "; ";
      break;
    }
  }
  // The passes below visit blocks up to highest, so they run only once the file size agrees with
  // it.
  if (!why.str().empty()) return why.str();

  // Depth from the root along first children.
  unsigned depth = 1;
  // A root that is itself a leaf has depth 1. The limit of 64 ends first children that run in a
  // circle.
  for (uint32_t b = c.root; !node(b).leaf() && depth < 64; ++depth) {
    b = static_cast<uint32_t>(node(b).firstChild);
  }
  if (depth != c.levels) why << "depth " << depth << " levels " << c.levels << "; ";

  // Every block: keys packed from keyStart to the end, in entry order.
  for (uint32_t b = 1; b <= c.highest; ++b) {
    const V7Node& n = node(b);
    std::size_t total = 0, size = n.leaf() ? 8 : 12;
    for (std::size_t i = 0; i < n.count; ++i) {
      uint16_t offset = u16(bytes_, b * 512 + 16 + i * size);
      // Two 6-byte keys with keyStart 500 must have offsets 500 and 506; their total of 12 then
      // also satisfies keyStart == 512 - total below.
      if (offset != n.keyStart + total) why << "block " << b << " key " << i << " offset; ";
      total += n.entries[i].key.size();
    }
    if (16 + n.count * size + total > 512) why << "block " << b << " overfull; ";
    if (n.count > 0 && n.keyStart != 512 - total) why << "block " << b << " key start; ";
    if (n.count == 0 && n.keyStart != 0 && n.keyStart != 512) why << "block " << b << " empty start; ";
    for (std::size_t i = 1; i < n.entries.size(); ++i) {
      int order = compareKeys(n.entries[i - 1].key, n.entries[i].key);
      // Names may repeat, since two entries can share one; an address may stand only once.
      if (order > 0 || (order == 0 && type_ == V7KeyType::Address)) {
        why << "block " << b << " key order at " << i << "; ";
      }
    }
  }

  // The leaf chain: blocks 1 to the last leaf, linked both ways.
  uint32_t expected = 1, previous = 0;
  for (uint32_t b = 1; b != 0; b = node(b).next) {
    const V7Node& n = node(b);
    // Leaves must be numbered 1, 2, 3 and so on along the chain. As expected grows at each step, a
    // link back to an earlier block fails here and ends the loop.
    if (b != expected || !n.leaf() || n.previous != previous || b > c.highest) {
      why << "leaf chain at " << b << "; ";
      break;
    }
    previous = b;
    ++expected;
  }
  if (previous != c.lastLeaf) why << "last leaf " << c.lastLeaf << " chain ends " << previous << "; ";

  // Every leaf key is found from the root, with its data offset.
  why << checkLeafKeys();
  return why.str();
}

// The keys of the leaf level in order, each found from the root. They are
// walked where they stand: a copy of every key is no part of the check.
std::string V7IndexReader::checkLeafKeys() const {
  std::ostringstream why;
  // The pointers lead into nodes_, which only load rebuilds, so they hold for the length of this
  // const method.
  std::vector<const V7Key*> keys;
  keys.reserve(nodes_.size() * 32);  // about as many as an address index holds
  for (uint32_t b : leafBlocks()) {
    for (const V7Key& k : node(b).entries) keys.push_back(&k);
  }
  // Covers neighbours on both sides of a leaf border, which the pass over single blocks in check
  // cannot compare.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    int order = compareKeys(keys[i - 1]->key, keys[i]->key);
    if (order > 0 || (order == 0 && type_ == V7KeyType::Address)) {
      why << "leaf key order at " << i << "; ";
      break;
    }
  }
  for (const V7Key* k : keys) {
    if (type_ == V7KeyType::Address) {
      auto found = findAddress(v7KeyAddress(k->key));
      if (!found || *found != k->dataOffset) {
        why << "address " << formatAddress(v7KeyAddress(k->key)) << " not found; ";
        break;
      }
    } else {
      bool found = false;
      visitName(k->key, [&](uint32_t offset) {
        // Among equal names, the key's own offset has to turn up. The visit stops at the first
        // match, so found ends false only when none matched.
        found = offset == k->dataOffset;
        return !found;
      });
      if (!found) {
        why << "name '" << k->key << "' not found; ";
        break;
      }
    }
  }
  return why.str();
}

std::optional<uint32_t> v7RecordLength(const std::string& data, uint32_t offset) {
  if (offset + 22u > data.size()) return std::nullopt;
  // The 22-byte header is followed by phone, password and packed text, with their lengths at 15,
  // 16 and 20. Bytes 17 to 19 count characters inside the unpacked text and add nothing. Phone 10,
  // password 0 and packed 20 give 52.
  const uint32_t length = 22u + static_cast<uint8_t>(data[offset + 15]) +
                          static_cast<uint8_t>(data[offset + 16]) +
                          static_cast<uint8_t>(data[offset + 20]);
  if (offset + length > data.size()) return std::nullopt;
  return length;
}

std::optional<FidoAddress> v7RecordAddress(const std::string& data, uint32_t offset) {
  if (!v7RecordLength(data, offset)) return std::nullopt;
  FidoAddress a;
  a.zone = static_cast<int16_t>(u16(data, offset));
  a.net = static_cast<int16_t>(u16(data, offset + 2));
  a.node = static_cast<int16_t>(u16(data, offset + 4));
  // The word at offset 6 is a point number only when this flag is set; otherwise it is left out of
  // the address.
  if (u16(data, offset + 12) & 0x1000) a.point = static_cast<int16_t>(u16(data, offset + 6));
  return a;
}

std::optional<V7Record> decodeV7Record(const std::string& data, uint32_t offset) {
  const std::optional<uint32_t> length = v7RecordLength(data, offset);
  // Once the length is known to fit, the fixed offsets and the substr calls below stay within
  // data.
  if (!length) return std::nullopt;
  V7Record r;
  r.offset = offset;
  r.address.zone = static_cast<int16_t>(u16(data, offset));
  r.address.net = static_cast<int16_t>(u16(data, offset + 2));
  r.address.node = static_cast<int16_t>(u16(data, offset + 4));
  r.hubOrPoint = static_cast<int16_t>(u16(data, offset + 6));
  r.callCost = u16(data, offset + 8);
  r.messageFee = u16(data, offset + 10);
  r.nodeFlags = u16(data, offset + 12);
  r.modemType = static_cast<uint8_t>(data[offset + 14]);
  const std::size_t phone = static_cast<uint8_t>(data[offset + 15]);
  const std::size_t password = static_cast<uint8_t>(data[offset + 16]);
  const std::size_t system = static_cast<uint8_t>(data[offset + 17]);
  const std::size_t sysop = static_cast<uint8_t>(data[offset + 18]);
  const std::size_t location = static_cast<uint8_t>(data[offset + 19]);
  const std::size_t packed = static_cast<uint8_t>(data[offset + 20]);
  r.baudCode = static_cast<uint8_t>(data[offset + 21]);
  r.length = *length;
  if (r.nodeFlags & 0x1000) r.address.point = r.hubOrPoint;
  std::size_t at = offset + 22;
  r.phone = data.substr(at, phone);
  r.password = data.substr(at + phone, password);
  std::string text;
  text.reserve(packed / 2 * 3);
  // Each two-byte word holds three characters as a * 1600 + b * 40 + c: 3323 is 2, 3, 3 and gives
  // "ANN". An odd last byte is not read.
  for (std::size_t w = 0; w + 1 < packed; w += 2) {
    unsigned word = u16(data, at + phone + password + w);
    // Words from 64000 up give 40 for the first digit, which the remainder brings back to 0, a
    // space.
    text.push_back(kBase40[(word / 1600) % 40 < 39 ? (word / 1600) % 40 : 0]);
    text.push_back(kBase40[(word / 40) % 40 < 39 ? (word / 40) % 40 : 0]);
    text.push_back(kBase40[word % 40 < 39 ? word % 40 : 0]);
  }
  // Taken before the padding below, so it counts only what the packed words gave.
  r.unpackedLength = text.size();
  // The three lengths may claim more than was unpacked: 10 + 8 + 6 = 24 characters against 21 from
  // 14 packed bytes adds three spaces. Without this, substr could start past the end and throw.
  text.resize(std::max(text.size(), system + sysop + location), ' ');
  r.systemName = text.substr(0, system);
  r.sysopName = text.substr(system, sysop);
  r.location = text.substr(system + sysop, location);
  return r;
}

std::vector<V7Record> decodeV7DataFile(const std::string& data) {
  std::vector<V7Record> records;
  for (uint32_t at = 0; at < data.size();) {
    auto r = decodeV7Record(data, at);
    if (!r) break;
    records.push_back(std::move(*r));
    // The move above leaves length intact, as it is a plain integer. It is at least 22, so the
    // loop moves forward with each record.
    at += r->length;
  }
  return records;
}

}  // namespace korvane::test
