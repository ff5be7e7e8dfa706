// Reading a Version 7 nodelist database: the data file of packed records,
// the address index and the sysop index, both B-trees of 512-byte blocks.
//
// Everything is read with plain reads at offsets taken from the files, and
// every offset and length is checked against the size the file had when it
// was opened before it is used, so a damaged or hostile database gives a
// fault with its file and place, never a read outside a block or a file.
// The reader takes the layout and the text packing from
// compile/v7_format.h, as the writers do, and none of their code besides:
// it checks what they wrote against the layout, not against how they
// build it. (The tests read the files with a reader of their own.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/platform.h"
#include "compile/v7_format.h"

namespace korvane {

// A file opened for reading; reads past the size it had at opening fail.
class V7InputFile {
 public:
  // False with error() when it cannot be opened.
  bool open(const std::string& path);
  // From now on up to `pieces` stretches of `pieceSize` bytes are kept, the
  // one used longest ago giving way to the next: a walk through the file
  // then costs one read of the file per stretch. Without it every read
  // takes exactly the bytes asked for.
  void readAhead(std::size_t pieces, std::size_t pieceSize);
  // Exactly n bytes at offset, valid until the next call; nullptr with
  // error().
  const uint8_t* view(uint64_t offset, std::size_t n);
  // Exactly n bytes at offset, or false with error().
  bool readAt(uint64_t offset, void* buffer, std::size_t n);
  uint64_t size() const { return size_; }
  // The name as given (what messages show).
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  bool isOpen() const { return file_ != nullptr; }

 private:
  struct Piece {
    uint64_t start = 0;
    std::size_t length = 0;
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;
  };
  bool load(Piece& piece, uint64_t start, std::size_t n);
  std::unique_ptr<File> file_;
  std::string path_;
  std::string error_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;  // where the next read starts; UINT64_MAX unknown
  std::vector<Piece> pieces_{1};
  std::size_t pieceSize_ = 0;  // 0: each piece holds one read's bytes
  uint64_t uses_ = 0;
  std::size_t recent_ = 0;  // the piece used last
};

// One data record, decoded.
struct V7Record {
  uint32_t offset = 0;
  uint32_t length = 0;
  FidoAddress address;
  int16_t hubOrPoint = 0;
  uint16_t callCost = 0;
  uint16_t messageFee = 0;
  uint16_t nodeFlags = 0;
  uint8_t modemType = 0;
  uint8_t baudCode = 0;
  std::string phone;
  std::string password;
  // The unpacked texts: upper case, blanks for what the packing dropped.
  // A redirected entry's system name is given without its "-R-".
  std::string systemName;
  std::string sysopName;
  std::string location;
  bool redirected = false;
  // What is wrong with the record itself ("" when nothing): an odd packed
  // length, a word that is no base-40 group.
  std::string fault;
};

// Decodes the record at offset of the data file; false with error() of the
// reader when it does not fit the file or its texts do not fit its words.
class V7DataReader {
 public:
  bool open(const std::string& path) { return file_.open(path); }
  void readAhead(std::size_t pieces, std::size_t pieceSize) { file_.readAhead(pieces, pieceSize); }
  bool read(uint32_t offset, V7Record& out);
  // The same with only what the indexes key filled in: the fixed fields
  // and the sysop name (the other texts empty, redirected false).
  bool readKeyed(uint32_t offset, V7Record& out);
  // What a walk through the whole file needs: the length of the record at
  // offset and what is wrong with it (V7Record::fault), its texts not
  // unpacked. False with error() where read() fails.
  bool measure(uint32_t offset, uint32_t& length, std::string& fault);
  // The length its header gives, for a record already measured.
  bool length(uint32_t offset, uint32_t& length);
  const std::string& error() const { return error_.empty() ? file_.error() : error_; }
  uint64_t size() const { return file_.size(); }
  const std::string& path() const { return file_.path(); }

 private:
  // What decode() unpacks of a record: nothing but its length and its
  // faults (with no record to fill), the sysop name, or every text.
  enum class Unpack { Nothing, SysopName, AllTexts };
  bool decode(uint32_t offset, V7Record* out, Unpack unpack, uint32_t& length,
              std::string& fault);
  V7InputFile file_;
  std::string error_;
};

enum class V7KeyKind { Address, Name };

struct V7ControlBlock {
  uint16_t blockSize = 0;
  uint32_t root = 0;
  uint32_t highest = 0;
  uint32_t firstLeaf = 0;
  uint32_t lastLeaf = 0;
  uint32_t freeList = 0;
  uint16_t levels = 0;
  uint16_t parity = 0;
  uint16_t computedParity = 0;  // of the twelve words before the parity
  bool restZero = true;         // the bytes of block 0 after those in use all zero
};

struct V7Key {
  std::string key;  // the raw key bytes
  uint32_t dataOffset = 0;
  uint32_t child = 0;  // index nodes only
  uint16_t keyOffset = 0;
};

struct V7Node {
  uint32_t block = 0;
  int32_t firstChild = -1;
  uint32_t previous = 0;
  uint32_t next = 0;
  uint16_t keyAreaStart = 0;
  std::vector<V7Key> entries;
  // A byte that is neither header, entry nor key is not zero.
  bool strayBytes = false;
  bool leaf() const { return firstChild == -1; }
};

class V7IndexReader {
 public:
  // Opens the file and reads its control block; false with error() when it
  // cannot be read, is shorter than one block or names a root outside it.
  bool open(const std::string& path, V7KeyKind kind);
  void readAhead(std::size_t pieces, std::size_t pieceSize) { file_.readAhead(pieces, pieceSize); }
  const V7ControlBlock& control() const { return control_; }
  uint32_t blockCount() const {
    return static_cast<uint32_t>(std::min<uint64_t>(file_.size() / kV7BlockSize, UINT32_MAX));
  }
  V7KeyKind kind() const { return kind_; }
  const std::string& path() const { return file_.path(); }
  const std::string& error() const { return error_; }
  // How many nodes were read since the file was opened.
  uint64_t nodesRead() const { return nodesRead_; }

  // Reads and checks one node: entries inside the block, keys between the
  // entries and the end of the block, children inside the file.
  bool readNode(uint32_t block, V7Node& node);

  // Key order of this index: addresses by zone, net, node and point as
  // unsigned numbers; names byte by byte with "A" to "Z" folded to lower
  // case, a prefix first. A malformed address key sorts by what it holds.
  int compare(std::string_view a, std::string_view b) const;

  // Descends from the root to the leaf where keys not less than target
  // begin and hands every leaf key from there on to visit, leaf after leaf,
  // until visit returns false or the keys end. False with error() on a
  // fault of the tree on the way. Each level lies before the one above it
  // in the file, the leaves first and in key order, so the descent only
  // goes towards the start of the file and the leaves towards its end: no
  // block is read twice, whatever the links say, and the leaves' keys must
  // keep their order.
  bool scanFrom(std::string_view target, const std::function<bool(const V7Key&)>& visit);

 private:
  bool fail(uint32_t block, const std::string& what);
  V7InputFile file_;
  V7KeyKind kind_ = V7KeyKind::Address;
  V7ControlBlock control_;
  std::string error_;
  uint64_t nodesRead_ = 0;
};

// Address key: zone, net and node as little-endian 16-bit numbers, and the
// point only when it is not 0.
std::string v7AddressKey(const FidoAddress& address);
// False when the key is neither 6 nor 8 bytes long.
bool v7KeyAddress(std::string_view key, FidoAddress& out);

// A key as messages show it: an address, or a name in quotes (UTF-8,
// control characters as "?").
std::string v7KeyText(V7KeyKind kind, std::string_view key);

// Whether a sysop key is the one the compiler makes of the sysop field of
// a record that unpacks as sysopName: the field's first 40 characters,
// where they hold an underscore the part after the last one first, then
// ", " and the rest ("John_Q_Public" is listed as "Public, John Q"). The
// packing keeps letters in upper case, digits, "-" and "'" and turns every
// other character into a blank, and the key is compared so.
bool v7SysopKeyNames(std::string_view key, std::string_view sysopName);

// Names of the bits of a node flags word, as the compiler sets them
// ("hub", "host", "region", "zone", "CM", "point"); a bit a Flags override
// set is named by its hexadecimal bit number ("bitA").
std::vector<std::string> v7FlagNames(uint16_t flags);

// The stored texts are in code page 437; this gives them in UTF-8 (bytes
// below 0x80 unchanged).
std::string cp437ToUtf8(std::string_view stored);
// UTF-8 text in code page 437, for a name to be looked up; false (out
// unchanged) when the text is no UTF-8 or holds a character the code page
// has not.
bool utf8ToCp437(std::string_view text, std::string& out);

enum class V7Answer { Found, Absent, Fault };

// Each record found, as it is found; false stops the walk (the answer is
// then Found).
using V7RecordVisitor = std::function<bool(const V7Record&)>;
// The same with the sysop key as stored.
using V7SysopVisitor = std::function<bool(const std::string& key, const V7Record&)>;

// The three questions a mailer or a script asks, each answer checked
// against the data file: the record a key names must be there and be the
// record of the key, of its address or of its sysop name.
class V7Database {
 public:
  // The data file and the address index; false with error().
  bool open(const std::string& dataPath, const std::string& indexPath);
  bool openSysopIndex(const std::string& path);
  V7Answer findAddress(const FidoAddress& address, V7Record& out);
  // Every entry of zone:net, in address order.
  V7Answer findNet(uint16_t zone, uint16_t net, const V7RecordVisitor& visit);
  // Every entry whose sysop key equals name (or begins with it), "A" to
  // "Z" folded as the index orders them.
  V7Answer findSysop(std::string_view name, bool prefix, const V7SysopVisitor& visit);
  // Which file, and why.
  const std::string& error() const { return error_; }

 private:
  V7Answer indexFault(const V7IndexReader& index);
  bool readRecord(const V7IndexReader& index, const V7Key& key, V7Record& out);
  V7DataReader data_;
  V7IndexReader addresses_;
  V7IndexReader sysops_;
  std::string error_;
};

}  // namespace korvane
