// The reader of korvane-lookup (layout in compile/v7_format.h). It trusts
// no length or offset it reads before it has checked it against the file.
#include "index/v7_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/encoding.h"

namespace korvane {

namespace {

// Limits how far scanFrom() goes down before it gives up: the nodes at depth 0 to 63 are read, and
// if none of them is a leaf the scan fails.
constexpr int kMaxDepth = 64;

// The attribute lets the compiler check the arguments against the format string at every call. A
// message longer than 511 characters is cut, because vsnprintf writes no more than the buffer
// holds and still ends it with a zero.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// The two special values are tested before strerror: a sharing violation gets a message of its
// own, and 0 means that the failed call left no reason.
std::string systemError(int error) {
  if (error == kSharingViolation) return "it is being written by another program";
  if (error == 0) return "unknown error";
  return std::strerror(error);
}

// Folds plain ASCII alone and asks no locale, so code page 437 bytes from 0x80 up compare by their
// raw value and the order is the same on every system.
unsigned char foldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

bool V7InputFile::open(const std::string& path) {
  path_ = path;
  error_.clear();
  // Others may read but not write while it is read, as mailers hold a
  // database: a data file the compiler writes in place is refused with a
  // clear message instead of being read half written, and the compiler
  // waits for a reader that holds it (it makes index files afresh, which
  // no lock can stop).
  file_ = platform().open(path, Access::Read, Share::DenyWrite);
  if (!file_) {
    error_ = systemError(platform().lastError());
    return false;
  }
  // The size is taken once and every later bounds check uses it. If it cannot be had, the file is
  // closed again, so isOpen() does not report a file whose bounds are unknown.
  const int64_t size = file_->size();
  if (size < 0) {
    error_ = systemError(file_->error());
    file_.reset();
    return false;
  }
  size_ = static_cast<uint64_t>(size);
  // A freshly opened file stands at its start, so a first read at offset 0 needs no seek. The
  // pieces are emptied because an object opened a second time would otherwise answer view() with
  // bytes of the former file.
  position_ = 0;
  for (Piece& piece : pieces_) piece = Piece{};
  return true;
}

// Drops everything kept so far, so pointers from an earlier view() end here. At least one piece
// stays even for a count of 0, since view() takes pieces_[0] and pieces_[recent_] without a test.
void V7InputFile::readAhead(std::size_t pieces, std::size_t pieceSize) {
  pieces_.assign(std::max<std::size_t>(pieces, 1), Piece{});
  pieceSize_ = pieceSize;
  uses_ = 0;
  recent_ = 0;
}

// Answers from a kept piece where one covers the whole range, and otherwise loads the least
// recently used one anew. The pointer leads into that piece's buffer, which the next call may
// overwrite or reallocate; whoever needs the bytes longer must copy them, as readAt() does.
const uint8_t* V7InputFile::view(uint64_t offset, std::size_t n) {
  static const uint8_t kNothing = 0;
  if (!file_) {
    error_ = "not open";
    return nullptr;
  }
  // The order of the two tests matters: once offset is known not to exceed size_, the subtraction
  // cannot wrap, whereas offset + n could overflow for a wild offset. With a size of 1000, offset
  // 990 allows 10 bytes and refuses 11.
  if (offset > size_ || n > size_ - offset) {
    error_ = format("%zu bytes at offset %llu lie past the end of the file (%llu bytes)", n,
                    static_cast<unsigned long long>(offset),
                    static_cast<unsigned long long>(size_));
    return nullptr;
  }
  // An empty range still needs a pointer that is not null, because callers take nullptr as
  // failure. decode() comes here with n = 0 for a record that has no phone, password or packed
  // text.
  if (n == 0) return &kNothing;
  ++uses_;
  // Most reads fall into the piece of the read before.
  Piece& recent = pieces_[recent_];
  if (recent.length > 0 && offset >= recent.start && offset - recent.start + n <= recent.length) {
    recent.lastUse = uses_;
    return recent.bytes.data() + (offset - recent.start);
  }
  Piece* oldest = &pieces_[0];
  for (Piece& piece : pieces_) {
    if (piece.length > 0 && offset >= piece.start && offset - piece.start + n <= piece.length) {
      piece.lastUse = uses_;
      recent_ = static_cast<std::size_t>(&piece - pieces_.data());
      return piece.bytes.data() + (offset - piece.start);
    }
    // A piece not filled yet has lastUse 0 and so is taken before one that holds data.
    if (piece.lastUse < oldest->lastUse) oldest = &piece;
  }
  // A piece starts at a multiple of its size, or where the bytes asked for
  // begin when they would cross its end.
  uint64_t start = offset;
  std::size_t length = n;
  // n is at least 1 here, so a pieceSize_ of 0 fails this test, which also keeps the modulo from
  // dividing by zero. With pieces of 4096 bytes, 100 bytes at offset 5000 load from 4096; 200
  // bytes at 4000 would end at 4200, past the piece's end, and so load from 4000. Near the end of
  // the file the piece is shortened, but it still covers the n bytes checked above.
  if (pieceSize_ >= n) {
    start = offset - offset % pieceSize_;
    if (offset + n > start + pieceSize_) start = offset;
    length = static_cast<std::size_t>(std::min<uint64_t>(pieceSize_, size_ - start));
  }
  if (!load(*oldest, start, length)) return nullptr;
  oldest->lastUse = uses_;
  recent_ = static_cast<std::size_t>(oldest - pieces_.data());
  return oldest->bytes.data() + (offset - start);
}

// Fills a piece with exactly n bytes from start, looping because one read may return fewer. The
// piece counts as empty until the last byte has arrived, so a failure halfway leaves nothing that
// view() could take for valid data.
bool V7InputFile::load(Piece& piece, uint64_t start, std::size_t n) {
  piece.length = 0;
  // The buffer grows but does not shrink, so its size may exceed the valid part; piece.length
  // tells how much of it counts.
  if (piece.bytes.size() < n) piece.bytes.resize(n);
  // Pieces read one after the other need no seek between them.
  if (start != position_ && !file_->seek(static_cast<int64_t>(start))) {
    position_ = UINT64_MAX;
    error_ = systemError(file_->error());
    return false;
  }
  // The position is unknown while reads are under way. If one fails, this value stays and makes
  // the next load() seek instead of trusting a place the file may not be at.
  position_ = UINT64_MAX;
  std::size_t got = 0;
  while (got < n) {
    const int64_t r = file_->read(piece.bytes.data() + got, n - got);
    if (r < 0) {
      error_ = systemError(file_->error());
      return false;
    }
    if (r == 0) {
      // Shorter now than when it was opened: cut by another program.
      error_ = format("the file ends at offset %llu, before the %zu bytes at offset %llu",
                      static_cast<unsigned long long>(start) + got, n,
                      static_cast<unsigned long long>(start));
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  position_ = start + n;
  piece.start = start;
  piece.length = n;
  return true;
}

// Copies the bytes out, so unlike the pointer from view() they outlast later reads.
bool V7InputFile::readAt(uint64_t offset, void* buffer, std::size_t n) {
  const uint8_t* bytes = view(offset, n);
  if (bytes == nullptr) return false;
  std::memcpy(buffer, bytes, n);
  return true;
}

// True means that the record could be taken apart, not that it is flawless: an odd packed length
// or a bad word is reported in out.fault. The fault goes through a local string and is moved in
// last, because decode() first resets the whole record. After false, out may hold the header
// fields of the record that failed.
bool V7DataReader::read(uint32_t offset, V7Record& out) {
  uint32_t length = 0;
  std::string fault;
  if (!decode(offset, &out, Unpack::AllTexts, length, fault)) return false;
  out.fault = std::move(fault);
  return true;
}

bool V7DataReader::readKeyed(uint32_t offset, V7Record& out) {
  uint32_t length = 0;
  std::string fault;
  if (!decode(offset, &out, Unpack::SysopName, length, fault)) return false;
  out.fault = std::move(fault);
  return true;
}

bool V7DataReader::measure(uint32_t offset, uint32_t& length, std::string& fault) {
  // The walk through a whole file comes here for every record: one view of
  // as much as the longest record takes, and decode() only for a record
  // that does not fit, to say why.
  fault.clear();
  using Field = V7RecordLayout;
  // Takes the longest possible record, or what is left of the file if that is less. The inner min
  // keeps the subtraction from wrapping when offset lies past the end; n is then 0, no view is
  // made, and decode() words the error.
  const std::size_t n = static_cast<std::size_t>(
      std::min<uint64_t>(kV7LongestRecord, file_.size() - std::min<uint64_t>(offset, file_.size())));
  const uint8_t* record = n >= Field::kHeaderSize ? file_.view(offset, n) : nullptr;
  if (record == nullptr) return decode(offset, nullptr, Unpack::Nothing, length, fault);
  const std::size_t packedLength = record[Field::kPackedLengthAt];
  const std::size_t textLength = std::size_t{record[Field::kSystemNameLengthAt]} +
                                 record[Field::kSysopNameLengthAt] + record[Field::kLocationLengthAt];
  // Either the record reaches past the bytes in view, or its three texts need more characters than
  // its words hold, at three characters to a word of two bytes. decode() repeats the tests and
  // sets the error.
  if (v7RecordLength(record) > n || textLength > packedLength / 2 * 3) {
    return decode(offset, nullptr, Unpack::Nothing, length, fault);
  }
  length = static_cast<uint32_t>(v7RecordLength(record));
  // This order of checks must match decode(): the odd length wins over a bad word, and of several
  // bad words the first is named. Otherwise measure() and read() would report different faults for
  // the same record.
  if (packedLength % 2 != 0) {
    fault = format("packed length %zu is odd", packedLength);
    return true;
  }
  const uint8_t* words = record + Field::kHeaderSize + record[Field::kPhoneLengthAt] +
                         record[Field::kPasswordLengthAt];
  for (std::size_t i = 0; i < packedLength / 2; ++i) {
    const unsigned word = getU16(words + 2 * i);
    if (!isV7Word(word)) {
      fault = format("packed word %zu (%u) is no base-40 group", i, word);
      break;
    }
  }
  error_.clear();
  return true;
}

// Reads the header alone and checks neither the texts nor whether the rest of the record lies
// inside the file, which is why the record must have passed measure() before.
bool V7DataReader::length(uint32_t offset, uint32_t& length) {
  error_.clear();
  const uint8_t* header = file_.view(offset, V7RecordLayout::kHeaderSize);
  if (header == nullptr) {
    error_ = format("record at offset %u: ", offset) + file_.error();
    return false;
  }
  length = static_cast<uint32_t>(v7RecordLength(header));
  return true;
}

// The common path of read(), readKeyed() and the failing cases of measure(). Damage that makes the
// extent or the texts unusable returns false with error_ set; damage within the words returns true
// with fault set. out may be null to check a record without unpacking it, and unpack then has no
// effect.
bool V7DataReader::decode(uint32_t offset, V7Record* out, Unpack unpack, uint32_t& length,
                          std::string& fault) {
  error_.clear();
  fault.clear();
  using Field = V7RecordLayout;
  const uint8_t* header = file_.view(offset, Field::kHeaderSize);
  if (header == nullptr) {
    error_ = format("record at offset %u: ", offset) + file_.error();
    return false;
  }
  const std::size_t phoneLength = header[Field::kPhoneLengthAt];
  const std::size_t passwordLength = header[Field::kPasswordLengthAt];
  const std::size_t systemLength = header[Field::kSystemNameLengthAt];
  const std::size_t sysopLength = header[Field::kSysopNameLengthAt];
  const std::size_t locationLength = header[Field::kLocationLengthAt];
  const std::size_t packedLength = header[Field::kPackedLengthAt];
  // Each part comes from a single length byte, so the sum is at most 765 and cannot overflow. The
  // three text lengths are not part of it: they divide up the characters inside the packed part.
  const std::size_t variable = phoneLength + passwordLength + packedLength;
  length = static_cast<uint32_t>(Field::kHeaderSize + variable);
  if (out != nullptr) {
    *out = V7Record{};
    out->offset = offset;
    out->length = length;
    out->hubOrPoint = getS16(header + Field::kHubOrPointAt);
    out->callCost = getU16(header + Field::kCallCostAt);
    out->messageFee = getU16(header + Field::kMessageFeeAt);
    out->nodeFlags = getU16(header + Field::kNodeFlagsAt);
    // hubOrPoint holds the point number of a point, the hub of any other.
    out->address = {getS16(header + Field::kZoneAt), getS16(header + Field::kNetAt),
                    getS16(header + Field::kNodeAt),
                    (out->nodeFlags & kV7FlagPoint) ? out->hubOrPoint : int16_t{0}};
    out->modemType = header[Field::kModemTypeAt];
    out->baudCode = header[Field::kBaudCodeAt];
  }

  // The header is gone with the next view.
  const uint8_t* rest = file_.view(uint64_t{offset} + Field::kHeaderSize, variable);
  if (rest == nullptr) {
    error_ = format("record at offset %u: ", offset) + file_.error();
    return false;
  }
  const uint8_t* words = rest + phoneLength + passwordLength;
  const std::size_t wordCount = packedLength / 2;
  const std::size_t textLength = systemLength + sysopLength + locationLength;
  // Three characters come out of each word, so 6 packed bytes hold up to 9 characters and texts of
  // 10 are refused. The unpacking below relies on this: it keeps every assign() inside the
  // characters that were unpacked.
  if (textLength > wordCount * 3) {
    error_ = format("record at offset %u: its texts of %zu characters do not fit its %zu packed bytes",
                    offset, textLength, packedLength);
    return false;
  }
  if (packedLength % 2 != 0) fault = format("packed length %zu is odd", packedLength);
  // Stops at the first fault, and does not start at all if the odd length has been noted.
  for (std::size_t i = 0; i < wordCount && fault.empty(); ++i) {
    const unsigned word = getU16(words + 2 * i);
    if (!isV7Word(word)) fault = format("packed word %zu (%u) is no base-40 group", i, word);
  }
  if (out == nullptr) return true;

  // Only the words that hold the sysop name, unless every text is wanted.
  const bool allTexts = unpack == Unpack::AllTexts;
  // The sysop name follows the system name without a gap and may start or end in the middle of a
  // word. With a system name of 10 characters and a sysop name of 8, words 3 to 5 are unpacked
  // into text[9] to text[17], and the name is text[10] to text[17]. The + 2 rounds up to the word
  // that holds the last character.
  const std::size_t firstWord = allTexts ? 0 : systemLength / 3;
  const std::size_t endWord = allTexts ? wordCount : (systemLength + sysopLength + 2) / 3;
  char text[kV7MaxFieldLength / 2 * 3];
  // Each word goes to the place it would have in the full text, so the offsets below hold for both
  // modes. In the short mode the characters before firstWord stay unset and must not be read,
  // hence the return right after the sysop name.
  for (std::size_t i = firstWord; i < endWord; ++i) unpackV7Word(getU16(words + 2 * i), text + 3 * i);
  // The lengths fit the words (checked above).
  out->sysopName.assign(text + systemLength, sysopLength);
  if (!allTexts) return true;
  // The length test comes first because a shorter system name would bring characters of the sysop
  // name into the comparison. The mark is removed from systemName at the end, once the other texts
  // have been cut out by their stored lengths.
  out->redirected = systemLength >= 3 && std::string_view(text, 3) == "-R-";
  out->phone.assign(reinterpret_cast<const char*>(rest), phoneLength);
  out->password.assign(reinterpret_cast<const char*>(rest + phoneLength), passwordLength);
  out->systemName.assign(text, systemLength);
  out->location.assign(text + systemLength + sysopLength, locationLength);
  if (out->redirected) out->systemName.erase(0, 3);
  return true;
}

std::string v7AddressKey(const FidoAddress& address) {
  uint8_t bytes[8];
  putAddress(bytes, address);
  return std::string(reinterpret_cast<const char*>(bytes),
                     address.point == 0 ? kV7AddressKeyShort : kV7AddressKeyLong);
}

// The buffer starts as zeros, so a short key, which leaves the point out, gives point 0.
bool v7KeyAddress(std::string_view key, FidoAddress& out) {
  if (key.size() != kV7AddressKeyShort && key.size() != kV7AddressKeyLong) return false;
  uint8_t bytes[8] = {};
  std::memcpy(bytes, key.data(), key.size());
  out = getAddress(bytes);
  return true;
}

// The named bits come first in table order, then the remaining set bits from the lowest up. named
// gathers every bit of the table whether it is set or not, so the second loop lists none of them
// again.
std::vector<std::string> v7FlagNames(uint16_t flags) {
  static const struct {
    uint16_t bit;
    const char* name;
  } kNamed[] = {{kV7FlagHub, "hub"},   {kV7FlagHost, "host"}, {kV7FlagRegion, "region"},
                {kV7FlagZone, "zone"}, {kV7FlagCm, "CM"},     {kV7FlagPoint, "point"}};
  std::vector<std::string> names;
  uint16_t named = 0;
  for (const auto& n : kNamed) {
    if (flags & n.bit) names.emplace_back(n.name);
    named = static_cast<uint16_t>(named | n.bit);
  }
  for (unsigned bit = 0; bit < 16; ++bit) {
    const auto mask = static_cast<uint16_t>(1u << bit);
    if (!(flags & mask) || (mask & named)) continue;
    names.push_back(format("bit%X", bit));
  }
  return names;
}

// Returns false so that a caller can set the error and leave in one statement.
bool V7IndexReader::fail(uint32_t block, const std::string& what) {
  error_ = format("block %u: ", block) + what;
  return false;
}

// Must succeed before a scan. Of the control block only the root is checked here; the other
// fields, the parity and the result of the zero test are stored for callers to judge and do not
// make open() fail.
bool V7IndexReader::open(const std::string& path, V7KeyKind kind) {
  kind_ = kind;
  error_.clear();
  control_ = V7ControlBlock{};
  if (!file_.open(path)) {
    error_ = file_.error();
    return false;
  }
  // Two whole blocks are the least a usable index has, which also keeps blockCount() - 1 in the
  // message below from wrapping. A partial block at the end does not count: 1300 bytes give blocks
  // 0 and 1.
  if (file_.size() < 2 * kV7BlockSize) {
    error_ = format("%llu bytes are fewer than a control block and one node",
                    static_cast<unsigned long long>(file_.size()));
    return false;
  }
  using Field = V7ControlLayout;
  uint8_t block[kV7BlockSize];
  if (!file_.readAt(0, block, sizeof block)) {
    error_ = file_.error();
    return false;
  }
  control_.blockSize = getU16(block + Field::kBlockSizeAt);
  control_.root = getU32(block + Field::kRootAt);
  control_.highest = getU32(block + Field::kHighestAt);
  control_.firstLeaf = getU32(block + Field::kFirstLeafAt);
  control_.lastLeaf = getU32(block + Field::kLastLeafAt);
  control_.freeList = getU32(block + Field::kFreeListAt);
  control_.levels = getU16(block + Field::kLevelsAt);
  control_.parity = getU16(block + Field::kParityAt);
  control_.computedParity = v7ControlParity(block);
  control_.restZero =
      std::all_of(block + Field::kUsedSize, block + kV7BlockSize, [](uint8_t b) { return b == 0; });
  // Block 0 is the control block, so a root of 0 can name no node.
  if (control_.root == 0 || control_.root >= blockCount()) {
    error_ = format("the control block names root block %u, but the file has blocks 1 to %u",
                    control_.root, blockCount() - 1);
    return false;
  }
  return true;
}

// Copies the block's contents into node, so the node stays valid when the next one is read.
// Callers may reuse one V7Node, since the header fields and entries are replaced each time; after
// false it may be half filled and must not be used.
bool V7IndexReader::readNode(uint32_t block, V7Node& node) {
  const uint32_t blocks = blockCount();
  if (block == 0 || block >= blocks) {
    return fail(block, format("no node: the file has blocks 1 to %u", blocks - 1));
  }
  ++nodesRead_;
  using Field = V7NodeLayout;
  using EntryField = V7EntryLayout;
  const uint8_t* b = file_.view(uint64_t{block} * kV7BlockSize, kV7BlockSize);
  if (b == nullptr) return fail(block, file_.error());
  node.block = block;
  node.firstChild = getS32(b + Field::kFirstChildAt);
  node.previous = getU32(b + Field::kPreviousAt);
  node.next = getU32(b + Field::kNextAt);
  const std::size_t count = getU16(b + Field::kKeyCountAt);
  node.keyAreaStart = getU16(b + Field::kKeyAreaStartAt);
  node.entries.clear();
  const bool leaf = node.firstChild == Field::kNoChild;
  if (!leaf && (node.firstChild < 1 || static_cast<uint32_t>(node.firstChild) >= blocks)) {
    return fail(block, format("first child %d is no node of the file", node.firstChild));
  }
  const std::size_t entrySize = leaf ? Field::kLeafEntrySize : Field::kIndexEntrySize;
  // Index entries are larger than leaf entries because they carry a child, so the kind of node
  // must be known before the end of the entry table can be computed. That end is tested before an
  // entry is read.
  const std::size_t entriesEnd = Field::kHeaderSize + count * entrySize;
  if (entriesEnd > kV7BlockSize) {
    return fail(block, format("%zu entries of %zu bytes do not fit the block", count, entrySize));
  }
  // entries was cleared above, so each V7Key starts from its defaults and child stays 0 in a leaf.
  node.entries.resize(count);
  bool used[kV7BlockSize] = {};
  std::fill(used, used + entriesEnd, true);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* e = b + Field::kHeaderSize + i * entrySize;
    V7Key& key = node.entries[i];
    key.keyOffset = getU16(e + EntryField::kKeyOffsetAt);
    const std::size_t length = getU16(e + EntryField::kKeyLengthAt);
    key.dataOffset = getU32(e + EntryField::kDataOffsetAt);
    // The offset is tested before it is subtracted, so the difference cannot wrap. In a block of
    // 512 bytes a key of 6 bytes may start at 506 but not at 507; an offset of 512 itself is good
    // for an empty key alone.
    if (key.keyOffset < entriesEnd || key.keyOffset > kV7BlockSize ||
        length > kV7BlockSize - key.keyOffset) {
      return fail(block, format("key %zu (%zu bytes at %u) lies outside the key area", i + 1, length,
                                key.keyOffset));
    }
    if (kind_ == V7KeyKind::Address && length != kV7AddressKeyShort && length != kV7AddressKeyLong) {
      return fail(block, format("key %zu is %zu bytes long, no address", i + 1, length));
    }
    key.key.assign(reinterpret_cast<const char*>(b + key.keyOffset), length);
    std::fill(used + key.keyOffset, used + key.keyOffset + length, true);
    if (!leaf) {
      key.child = getU32(e + EntryField::kChildAt);
      if (key.child == 0 || key.child >= blocks) {
        return fail(block, format("key %zu names child %u, no node of the file", i + 1, key.child));
      }
    }
  }
  node.strayBytes = false;
  // Bytes that neither the entries nor a key claimed are looked at one by one. Content there is
  // noted in the node and does not make the read fail.
  for (std::size_t i = entriesEnd; i < kV7BlockSize; ++i) {
    if (!used[i] && b[i] != 0) node.strayBytes = true;
  }
  return true;
}

// Gives -1, 0 or 1. Names that differ in ASCII case alone are equal, and a prefix sorts first:
// "Smith" comes before "Smith, John". findSysop() depends on this, because a scan from a prefix
// then meets the longer names right behind it.
int V7IndexReader::compare(std::string_view a, std::string_view b) const {
  if (kind_ == V7KeyKind::Address) {
    FidoAddress x, y;
    if (v7KeyAddress(a, x) && v7KeyAddress(b, y)) return compareAddresses(x, y);
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = foldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = foldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Both a visit that stops the walk and the end of the keys return true, so callers must note for
// themselves what they saw. The V7Key handed to visit lies in a node that the next leaf overwrites
// and has to be copied if it is kept.
bool V7IndexReader::scanFrom(std::string_view target,
                             const std::function<bool(const V7Key&)>& visit) {
  error_.clear();
  V7Node node;
  uint32_t block = control_.root;
  // The leaves come before every index node, so the lowest index node on
  // the way down ends the blocks a leaf's next link may name.
  uint32_t leavesEnd = blockCount();
  for (int depth = 0;; ++depth) {
    if (depth == kMaxDepth) {
      return fail(block, format("still no leaf %d levels below the root", kMaxDepth));
    }
    if (!readNode(block, node)) return false;
    if (node.leaf()) break;
    leavesEnd = block;
    // Keys equal to the target may end the child before the one an equal
    // key names, so the descent goes left of every equal key.
    uint32_t child = static_cast<uint32_t>(node.firstChild);
    // Takes the child of the last key below target. With keys 10, 20, 20, 30 and target 20 this is
    // the child of 10, whose leaf may hold the first 20 or may end just before it; the walk along
    // the next links covers the second case.
    for (const V7Key& e : node.entries) {
      if (compare(e.key, target) >= 0) break;
      child = e.child;
    }
    // Block numbers must fall at every step down, so a damaged link cannot lead back to a node
    // already passed.
    if (child >= block) return fail(block, format("its child %u does not lie before it", child));
    block = child;
  }
  // Keys that do not keep their order would answer twice, or wrongly.
  std::string last;
  bool haveLast = false;
  for (;;) {
    for (const V7Key& e : node.entries) {
      // The order is checked for keys below target as well, starting with the first leaf reached.
      // Equal neighbours are allowed for names, since several records may share a sysop, but not
      // for addresses. last is a copy because readNode() clears the entries it came from, and the
      // check must also hold from one leaf to the next.
      if (haveLast) {
        const int order = compare(last, e.key);
        if (order > 0 || (order == 0 && kind_ == V7KeyKind::Address)) {
          return fail(node.block, "its keys are out of order");
        }
      }
      last = e.key;
      haveLast = true;
      if (compare(e.key, target) >= 0 && !visit(e)) return true;
    }
    const uint32_t next = node.next;
    // Block 0 is no node, so a link of 0 can mark the last leaf. Any other link must name a higher
    // block below leavesEnd, which bounds the walk by the number of blocks.
    if (next == 0) return true;
    if (next <= node.block) return fail(node.block, "the next links of the leaves run in a circle");
    if (next >= leavesEnd) return fail(node.block, format("its next link %u leads past the leaves", next));
    if (!readNode(next, node)) return false;
    if (!node.leaf()) return fail(next, "the next node of a leaf is no leaf");
  }
}

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough because the code points come from ASCII or the 16-bit table. 0xE9 becomes
// C3 A9, and 0x2500 becomes E2 94 80.
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string cp437ToUtf8(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (char c : stored) {
    const auto u = static_cast<unsigned char>(c);
    appendUtf8(out, u < 0x80 ? u : kCp437High[u - 0x80]);
  }
  return out;
}

std::string v7KeyText(V7KeyKind kind, std::string_view key) {
  if (kind == V7KeyKind::Address) {
    FidoAddress a;
    if (!v7KeyAddress(key, a)) return format("a key of %zu bytes", key.size());
    // The parts are shown as unsigned numbers, as compare() orders them; a stored 0xFFFF reads
    // 65535 and not -1.
    std::string text = format("%u:%u/%u", static_cast<uint16_t>(a.zone), static_cast<uint16_t>(a.net),
                              static_cast<uint16_t>(a.node));
    if (a.point != 0) text += format(".%u", static_cast<uint16_t>(a.point));
    return text;
  }
  std::string text;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters are replaced before the conversion, while each character is still one
    // byte.
    text += u < 0x20 || u == 0x7F ? '?' : c;
  }
  return "\"" + cp437ToUtf8(text) + "\"";
}


namespace {

// The field's characters that make a sysop key ("John_Q_Public" is kept to
// 40 characters and then listed as "Public, John Q").
constexpr std::size_t kSysopKeySource = 40;

// Whether text gives packed back once packed and unpacked.
bool packsAs(std::string_view text, std::string_view packed) {
  if (text.size() != packed.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (v7PackedForm(static_cast<unsigned char>(text[i])) != packed[i]) return false;
  }
  return true;
}

}  // namespace

bool v7SysopKeyNames(std::string_view key, std::string_view sysopName) {
  const std::string_view field = sysopName.substr(0, kSysopKeySource);
  // A field without underscore is its own key.
  if (packsAs(key, field)) return true;
  // "Last, Rest" from Rest + "_" + Last, one character longer than the
  // field; Last may hold ", " too, so each ", " is tried.
  if (key.size() != field.size() + 1) return false;
  // For "Public, John Q" and the field "JOHN Q PUBLIC" the comma is at 6: last is "Public", rest
  // is "John Q", field[6] is the blank left by the underscore, and both halves match. As the key
  // is one longer than the field, rest.size() is field.size() - 1 - comma, so the index and both
  // substr() calls stay inside the field.
  for (std::size_t comma = 0; comma + 1 < key.size(); ++comma) {
    if (key[comma] != ',' || key[comma + 1] != ' ') continue;
    const std::string_view last = key.substr(0, comma), rest = key.substr(comma + 2);
    if (field[rest.size()] == ' ' && packsAs(rest, field.substr(0, rest.size())) &&
        packsAs(last, field.substr(rest.size() + 1))) {
      return true;
    }
  }
  return false;
}

// The text is gathered in result and moved to out at the very end, which leaves out untouched on
// every failure.
bool utf8ToCp437(std::string_view text, std::string& out) {
  std::string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    unsigned cp = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      cp = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      length = 3;
    } else {
      // A continuation byte in first place, or the start of a four-byte sequence, ends here; the
      // table holds no code point that would need four bytes.
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    i += length;
    if (cp < 0x80) {
      result += static_cast<char>(cp);
      continue;
    }
    // The place in the table gives the byte: C3 A9 decodes to 0xE9, which stands at index 2 and
    // becomes 0x82.
    const uint16_t* found = std::find(std::begin(kCp437High), std::end(kCp437High), cp);
    if (found == std::end(kCp437High)) return false;
    result += static_cast<char>(0x80 + (found - std::begin(kCp437High)));
  }
  out = std::move(result);
  return true;
}

bool V7Database::open(const std::string& dataPath, const std::string& indexPath) {
  error_.clear();
  if (!addresses_.open(indexPath, V7KeyKind::Address)) {
    error_ = "Cannot read \"" + indexPath + "\": " + addresses_.error();
    return false;
  }
  if (!data_.open(dataPath)) {
    error_ = "Cannot read \"" + dataPath + "\": " + data_.error();
    return false;
  }
  return true;
}

// Needed before findSysop() alone. Without it the sysop index has root 0, which readNode()
// refuses, so findSysop() answers Fault and not Absent.
bool V7Database::openSysopIndex(const std::string& path) {
  error_.clear();
  if (!sysops_.open(path, V7KeyKind::Name)) {
    error_ = "Cannot read \"" + path + "\": " + sysops_.error();
    return false;
  }
  return true;
}

// To be called right after the failed scan, as it takes over the error the index holds at that
// moment.
V7Answer V7Database::indexFault(const V7IndexReader& index) {
  error_ = "\"" + index.path() + "\" is damaged: " + index.error();
  return V7Answer::Fault;
}

// Reads the record a key points to and makes sure that it belongs to the key, which catches an
// index and a data file from different runs. A flaw noted in out.fault does not count as a
// mismatch; it reaches the caller with the record.
bool V7Database::readRecord(const V7IndexReader& index, const V7Key& key, V7Record& out) {
  const std::string differ = "\"" + index.path() + "\" and \"" + data_.path() + "\" do not match: ";
  if (!data_.read(key.dataOffset, out)) {
    error_ = differ + data_.error();
    return false;
  }
  const std::string names = "the key " + v7KeyText(index.kind(), key.key) +
                            format(" names the record at offset %u, which is for ", key.dataOffset);
  if (index.kind() == V7KeyKind::Address && v7AddressKey(out.address) != key.key) {
    error_ = differ + names + v7KeyText(V7KeyKind::Address, v7AddressKey(out.address));
    return false;
  }
  if (index.kind() == V7KeyKind::Name && !v7SysopKeyNames(key.key, out.sysopName)) {
    error_ = differ + names + "the sysop " + v7KeyText(V7KeyKind::Name, out.sysopName);
    return false;
  }
  return true;
}

V7Answer V7Database::findAddress(const FidoAddress& address, V7Record& out) {
  error_.clear();
  const std::string target = v7AddressKey(address);
  bool found = false;
  V7Key match;
  // The visitor stops at the first key not less than target. Because the keys are in order, that
  // key either is the address or proves that it is absent. match is a copy, since the node it lies
  // in ends with the scan.
  if (!addresses_.scanFrom(target, [&](const V7Key& key) {
        found = key.key == target;
        if (found) match = key;
        return false;
      })) {
    return indexFault(addresses_);
  }
  if (!found) return V7Answer::Absent;
  return readRecord(addresses_, match, out) ? V7Answer::Found : V7Answer::Fault;
}

// Node 0 without a point is the lowest address of a net in unsigned order, so a scan for 2:5020
// starts at 2:5020/0 and stops at the first key of another net, such as 2:5021/0.
V7Answer V7Database::findNet(uint16_t zone, uint16_t net, const V7RecordVisitor& visit) {
  error_.clear();
  const std::string target =
      v7AddressKey({static_cast<int16_t>(zone), static_cast<int16_t>(net), 0, 0});
  bool found = false, mismatch = false;
  V7Record record;
  if (!addresses_.scanFrom(target, [&](const V7Key& key) {
        FidoAddress a;
        if (!v7KeyAddress(key.key, a) || static_cast<uint16_t>(a.zone) != zone ||
            static_cast<uint16_t>(a.net) != net) {
          return false;
        }
        if (!readRecord(addresses_, key, record)) {
          // Stopping the scan from the visitor makes scanFrom() return true, so the mismatch needs
          // its own flag to become a Fault afterwards. Records passed to visit before that point
          // have already been delivered.
          mismatch = true;
          return false;
        }
        found = true;
        // The same record object is filled again for the next key, so a visitor that wants to keep
        // it must copy it.
        return visit(record);
      })) {
    return indexFault(addresses_);
  }
  if (mismatch) return V7Answer::Fault;
  return found ? V7Answer::Found : V7Answer::Absent;
}

// name must be in code page 437, like the stored keys; utf8ToCp437() converts it.
V7Answer V7Database::findSysop(std::string_view name, bool prefix, const V7SysopVisitor& visit) {
  error_.clear();
  bool found = false, mismatch = false;
  V7Record record;
  if (!sysops_.scanFrom(name, [&](const V7Key& key) {
        // For a prefix search the key is cut to the length of name: "Smith, John" becomes "Smith"
        // and equals "smith", while "Smyth, Ann" differs and ends the scan. An empty prefix
        // matches every key. Without prefix the whole key is compared, so a longer one ends the
        // scan.
        const std::string_view head = std::string_view(key.key).substr(0, prefix ? name.size() : key.key.size());
        if (sysops_.compare(head, name) != 0) return false;
        if (!readRecord(sysops_, key, record)) {
          mismatch = true;
          return false;
        }
        found = true;
        return visit(key.key, record);
      })) {
    return indexFault(sysops_);
  }
  if (mismatch) return V7Answer::Fault;
  return found ? V7Answer::Found : V7Answer::Absent;
}

}  // namespace korvane
