// Squish message bases.
//
// NAME.sqd, little-endian throughout:
//   base header (256 bytes)
//     0 u16 len 256 | 2 u16 0 | 4 u32 num_msg | 8 u32 high_msg (= num_msg)
//     12 u32 skip_msg | 16 u32 high_water | 20 u32 uid (next UMSGID)
//     24 char[80] base name (zeros) | 104 u32 begin_frame | 108 u32 last_frame
//     112 u32 free_frame | 116 u32 last_free_frame | 120 u32 end_frame
//     124 u32 max_msg | 128 u16 keep_days | 130 u16 sz_sqhdr 28 | 132 reserved
//   frames, a doubly linked chain in message order from begin_frame:
//     0 u32 id 0xAFAE4453 | 4 u32 next_frame | 8 u32 prev_frame
//     12 u32 frame_length | 16 u32 msg_length | 20 u32 clen | 24 u16 type 0
//     26 u16 0 | 28 XMSG (238) | 266 control information (clen) | text
//   XMSG: 0 u32 attr | 4 from[36] | 40 to[36] | 76 subj[72]
//     148 orig zone,net,node,point u16 | 156 dest likewise
//     164 u32 date written | 168 u32 date arrived (DOS stamps)
//     172 s16 utc_ofs | 174 u32 replyto | 178 u32 replies[9]
//     214 u32 umsgid | 218 char[20] FTS date
// NAME.sqi: per message u32 frame offset, u32 umsgid, u32 name hash of "to"
//   (bit 31: received), exactly num_msg records.
//
// A message is appended under a write lock on byte 0 of the .sqd: the new
// frame goes to end_frame, then the index record, then the link from the
// old last frame, and the header last. Until the header is rewritten it
// still describes the old base, so a failure at any step (which is undone
// as far as it got) or a crash leaves the old messages readable.
#include "report/squish_base.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/encoding.h"
#include "common/path.h"
#include "common/platform.h"

namespace korvane {
namespace {

// While appending, a base held by another process is tried again after
// each of ten one-second waits.
constexpr int kAppendLockRetries = 10;

bool readAt(File& file, int64_t offset, uint8_t* out, std::size_t n) {
  return file.seek(offset) && file.read(out, n) == static_cast<int64_t>(n);
}

bool writeAt(File& file, int64_t offset, const void* data, std::size_t n) {
  return file.seek(offset) && file.write(data, n);
}

// Text, NUL, NUL padding: at most width - 1 characters.
void putField(uint8_t* out, std::string_view text, std::size_t width) {
  std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memset(out, 0, width);
  std::memcpy(out, text.data(), n);
}

void putAddressWords(uint8_t* out, const FidoAddress& a) {
  putU16(out, static_cast<uint16_t>(a.zone));
  putU16(out + 2, static_cast<uint16_t>(a.net));
  putU16(out + 4, static_cast<uint16_t>(a.node));
  putU16(out + 6, static_cast<uint16_t>(a.point));
}

std::string storedName(std::string_view name) {
  std::string s(name.substr(0, kMsgNameField - 1));
  std::size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

int lockError(int err) {
  if (err == kSharingViolation) return kMsgInUse;
  if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return kMsgNotLocked;
  return msgErrorFromErrno(err, false);
}

// The byte-0 lock, taken without waiting.
int lockBase(File& sqd) {
  return sqd.tryLockRange(0, 1, true) ? kMsgOk : lockError(sqd.error());
}

constexpr int kCreateRace = -1;

// A new empty base: parent directories, then NAME.sqd with its header and
// NAME.sqi, both created exclusively. What was created is removed when a
// later step fails. kCreateRace when another writer created a file first.
int createBase(const std::string& sqdPath, const std::string& sqiPath) {
  Platform& p = platform();
  std::string dir = directoryPart(sqdPath);
  if (!dir.empty() && !p.isDirectory(dir) && !makeDirectories(dir)) {
    return msgErrorFromErrno(p.lastError(), false);
  }
  OpenOptions exclusive;
  exclusive.exclusiveCreate = true;
  auto sqd = p.open(sqdPath, Access::ReadWrite, Share::DenyNone, exclusive);
  if (!sqd) return p.lastError() == EEXIST ? kCreateRace : msgErrorFromErrno(p.lastError(), false);
  uint8_t header[kSquishBaseHeaderSize] = {};
  encodeSquishBaseHeader(SquishBaseHeader{}, header);
  sqd->tryLockRange(0, 1, true);
  if (!sqd->write(header, sizeof header)) {
    int rc = msgErrorFromErrno(sqd->error(), true);
    sqd->close();
    p.erase(sqdPath);
    return rc;
  }
  auto sqi = p.open(sqiPath, Access::Write, Share::DenyNone, exclusive);
  if (!sqi) {
    int err = p.lastError();
    sqd->close();
    p.erase(sqdPath);
    return err == EEXIST ? kCreateRace : msgErrorFromErrno(err, false);
  }
  bool closed = sqi->close();
  sqd->unlockRange(0, 1);
  closed = sqd->close() && closed;
  if (!closed) {
    p.erase(sqiPath);
    p.erase(sqdPath);
    return kMsgDiskFull;
  }
  return kMsgOk;
}

// Both files of the base, open for reading and writing; a new base when
// neither exists.
int openBaseFiles(const std::string& base, std::unique_ptr<File>& sqd, std::unique_ptr<File>& sqi) {
  Platform& p = platform();
  const std::string sqdPath = base + ".sqd";
  const std::string sqiPath = base + ".sqi";
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (p.isDirectory(sqdPath) || p.isDirectory(sqiPath)) return kMsgNotFound;
    bool haveSqd = p.exists(sqdPath);
    bool haveSqi = p.exists(sqiPath);
    if (haveSqd != haveSqi) return kMsgBadFile;
    if (!haveSqd) {
      int rc = createBase(sqdPath, sqiPath);
      if (rc == kCreateRace) continue;
      if (rc != kMsgOk) return rc;
    }
    sqd = p.open(sqdPath, Access::ReadWrite, Share::DenyNone);
    if (!sqd) return msgErrorFromErrno(p.lastError(), false);
    sqi = p.open(sqiPath, Access::ReadWrite, Share::DenyNone);
    if (!sqi) {
      int err = p.lastError();
      sqd.reset();
      return err == ENOENT ? kMsgBadFile : msgErrorFromErrno(err, false);
    }
    return kMsgOk;
  }
  return kMsgNotFound;
}

// Reads and checks the base header (and the last frame) under the lock.
int readCheckedHeader(File& sqd, File& sqi, uint8_t (&raw)[kSquishBaseHeaderSize],
                      SquishBaseHeader& header, int64_t& sqdSize, int64_t& sqiSize) {
  sqdSize = sqd.size();
  sqiSize = sqi.size();
  if (sqdSize < 0 || sqiSize < 0) return msgErrorFromErrno(sqdSize < 0 ? sqd.error() : sqi.error(), false);
  if (!readAt(sqd, 0, raw, sizeof raw) || !decodeSquishBaseHeader(raw, header)) return kMsgBadFile;
  int rc = checkSquishBaseHeader(header, static_cast<uint64_t>(sqdSize), static_cast<uint64_t>(sqiSize));
  if (rc != kMsgOk || header.lastFrame == 0) return rc;
  uint8_t frame[kSquishFrameHeaderSize];
  if (!readAt(sqd, header.lastFrame, frame, sizeof frame)) return kMsgBadFile;
  return checkSquishLastFrame(header, frame);
}

class SquishArea : public MsgArea {
 public:
  explicit SquishArea(std::string base) : MsgArea(std::move(base)) {}
  std::unique_ptr<MsgMessage> createMessage(int& error) override;
  int type() const override { return kMsgTypeSquish; }
  int append(const MsgHeader& header, std::span<const uint8_t> text, std::span<const uint8_t> control);

 private:
  int appendLocked(File& sqd, File& sqi, const MsgHeader& header, std::span<const uint8_t> text,
                   std::span<const uint8_t> control);
};

class SquishMessage : public MsgMessage {
 public:
  explicit SquishMessage(SquishArea& area) : MsgMessage(area), area_(area) {}
  ~SquishMessage() override { SquishMessage::close(); }
  int write(const MsgHeader& header, std::span<const uint8_t> text,
            std::span<const uint8_t> control) override {
    if (written()) return kMsgBadArgument;
    int rc = area_.append(header, text, control);
    if (rc == kMsgOk) markWritten();
    return rc;
  }
  int close() override {
    detach();
    return kMsgOk;
  }

 private:
  SquishArea& area_;
};

std::unique_ptr<MsgMessage> SquishArea::createMessage(int& error) {
  error = kMsgOk;
  return std::make_unique<SquishMessage>(*this);
}

int SquishArea::append(const MsgHeader& header, std::span<const uint8_t> text,
                       std::span<const uint8_t> control) {
  std::unique_ptr<File> sqd, sqi;
  int rc = kMsgOk;
  for (int attempt = 0;; ++attempt) {
    rc = openBaseFiles(path(), sqd, sqi);
    if (rc == kMsgOk) rc = lockBase(*sqd);
    if (rc != kMsgInUse || attempt >= kAppendLockRetries) break;
    sqi.reset();
    sqd.reset();
    platform().sleepSeconds(1);
  }
  if (rc != kMsgOk) return rc;
  rc = appendLocked(*sqd, *sqi, header, text, control);
  sqd->unlockRange(0, 1);
  bool closed = sqi->close();
  closed = sqd->close() && closed;
  if (rc == kMsgOk && !closed) rc = kMsgDiskFull;
  return rc;
}

int SquishArea::appendLocked(File& sqd, File& sqi, const MsgHeader& header,
                             std::span<const uint8_t> text, std::span<const uint8_t> control) {
  uint8_t raw[kSquishBaseHeaderSize];
  SquishBaseHeader base;
  int64_t sqdSize = 0, sqiSize = 0;
  int rc = readCheckedHeader(sqd, sqi, raw, base, sqdSize, sqiSize);
  if (rc != kMsgOk) return rc;
  if (base.numMsg >= kSquishMaxMessages || base.uid == 0xFFFFFFFFu) return kMsgDiskFull;

  const uint64_t msgLength = kSquishXmsgSize + control.size() + text.size();
  const uint32_t newFrame = base.endFrame;
  if (newFrame + kSquishFrameHeaderSize + msgLength > kSquishMaxOffset) return kMsgTooBig;
  const uint32_t umsgid = base.uid;
  const std::string to = storedName(header.to);

  // The whole frame in memory: frame header, XMSG, control information, text.
  std::vector<uint8_t> frame(kSquishFrameHeaderSize + msgLength, 0);
  SquishFrameHeader fh;
  fh.prevFrame = base.lastFrame;
  fh.frameLength = static_cast<uint32_t>(msgLength);
  fh.msgLength = static_cast<uint32_t>(msgLength);
  fh.clen = static_cast<uint32_t>(control.size());
  encodeSquishFrameHeader(fh, std::span<uint8_t, 28>(frame.data(), 28));
  uint8_t* x = frame.data() + kSquishFrameHeaderSize;
  putU32(x, header.attr | kMsgAttrUmsgidValid);
  putField(x + 4, header.from, kMsgNameField);
  putField(x + 40, to, kMsgNameField);
  putField(x + 76, header.subject, kMsgSubjectField);
  putAddressWords(x + 148, header.orig);
  putAddressWords(x + 156, header.dest);
  putU32(x + 164, header.dateWritten);
  putU32(x + 168, header.dateArrived);
  putU32(x + 214, umsgid);
  putField(x + 218, header.ftsDate, kMsgDateField);
  if (!control.empty()) std::memcpy(x + kSquishXmsgSize, control.data(), control.size());
  if (!text.empty()) std::memcpy(x + kSquishXmsgSize + control.size(), text.data(), text.size());

  uint8_t index[kSquishIndexRecordSize];
  putU32(index, newFrame);
  putU32(index + 4, umsgid);
  putU32(index + 8, squishNameHash(to) | ((header.attr & kMsgAttrReceived) ? 0x80000000u : 0));
  const int64_t indexOffset = static_cast<int64_t>(base.numMsg) * kSquishIndexRecordSize;

  // Undoes what was written so far; the header still describes the old base.
  const int64_t linkOffset = static_cast<int64_t>(base.lastFrame) + 4;
  uint8_t oldNext[4] = {};
  uint8_t oldHeader[kSquishBaseHeaderSize];
  std::memcpy(oldHeader, raw, sizeof raw);
  bool linked = false;
  bool headerTouched = false;
  auto undo = [&](int err) {
    if (headerTouched) writeAt(sqd, 0, oldHeader, sizeof oldHeader);
    if (linked) writeAt(sqd, linkOffset, oldNext, sizeof oldNext);
    sqi.truncate(sqiSize);
    sqd.truncate(sqdSize);
    return msgErrorFromErrno(err, true);
  };

  if (!writeAt(sqd, newFrame, frame.data(), frame.size())) return undo(sqd.error());
  if (!writeAt(sqi, indexOffset, index, sizeof index) ||
      !sqi.truncate(indexOffset + static_cast<int64_t>(sizeof index))) {
    return undo(sqi.error());
  }
  if (base.lastFrame != 0) {
    uint8_t next[4];
    putU32(next, newFrame);
    if (!readAt(sqd, linkOffset, oldNext, sizeof oldNext)) return undo(sqd.error());
    linked = true;
    if (!writeAt(sqd, linkOffset, next, sizeof next)) {
      return undo(sqd.error());
    }
  }
  // The frame, its index record and its link are on disk before the
  // header makes them part of the base.
  if (!sqi.sync()) return undo(sqi.error());
  if (!sqd.sync()) return undo(sqd.error());

  base.numMsg += 1;
  base.highMsg = base.numMsg;
  base.uid += 1;
  base.lastFrame = newFrame;
  if (base.beginFrame == 0) base.beginFrame = newFrame;
  base.endFrame = static_cast<uint32_t>(newFrame + kSquishFrameHeaderSize + msgLength);
  encodeSquishBaseHeader(base, raw);
  headerTouched = true;
  if (!writeAt(sqd, 0, raw, sizeof raw)) return undo(sqd.error());
  return kMsgOk;
}

}  // namespace

bool decodeSquishBaseHeader(std::span<const uint8_t> b, SquishBaseHeader& h) {
  if (b.size() < kSquishBaseHeaderSize) return false;
  const uint8_t* p = b.data();
  h.len = getU16(p);
  h.numMsg = getU32(p + 4);
  h.highMsg = getU32(p + 8);
  h.skipMsg = getU32(p + 12);
  h.highWater = getU32(p + 16);
  h.uid = getU32(p + 20);
  h.beginFrame = getU32(p + 104);
  h.lastFrame = getU32(p + 108);
  h.freeFrame = getU32(p + 112);
  h.lastFreeFrame = getU32(p + 116);
  h.endFrame = getU32(p + 120);
  h.maxMsg = getU32(p + 124);
  h.keepDays = getU16(p + 128);
  h.szSqhdr = getU16(p + 130);
  return true;
}

bool decodeSquishFrameHeader(std::span<const uint8_t> b, SquishFrameHeader& f) {
  if (b.size() < kSquishFrameHeaderSize) return false;
  const uint8_t* p = b.data();
  f.id = getU32(p);
  f.nextFrame = getU32(p + 4);
  f.prevFrame = getU32(p + 8);
  f.frameLength = getU32(p + 12);
  f.msgLength = getU32(p + 16);
  f.clen = getU32(p + 20);
  f.frameType = getU16(p + 24);
  return true;
}

void encodeSquishBaseHeader(const SquishBaseHeader& h, std::span<uint8_t, 256> out) {
  uint8_t* p = out.data();
  putU16(p, h.len);
  putU32(p + 4, h.numMsg);
  putU32(p + 8, h.highMsg);
  putU32(p + 12, h.skipMsg);
  putU32(p + 16, h.highWater);
  putU32(p + 20, h.uid);
  putU32(p + 104, h.beginFrame);
  putU32(p + 108, h.lastFrame);
  putU32(p + 112, h.freeFrame);
  putU32(p + 116, h.lastFreeFrame);
  putU32(p + 120, h.endFrame);
  putU32(p + 124, h.maxMsg);
  putU16(p + 128, h.keepDays);
  putU16(p + 130, h.szSqhdr);
}

void encodeSquishFrameHeader(const SquishFrameHeader& f, std::span<uint8_t, 28> out) {
  uint8_t* p = out.data();
  putU32(p, f.id);
  putU32(p + 4, f.nextFrame);
  putU32(p + 8, f.prevFrame);
  putU32(p + 12, f.frameLength);
  putU32(p + 16, f.msgLength);
  putU32(p + 20, f.clen);
  putU16(p + 24, f.frameType);
  putU16(p + 26, 0);
}

int checkSquishBaseHeader(const SquishBaseHeader& h, uint64_t sqdSize, uint64_t sqiSize) {
  const uint32_t end = h.endFrame;
  bool ok = h.len >= kSquishBaseHeaderSize && h.len < 1024 && h.numMsg == h.highMsg &&
            h.numMsg <= static_cast<uint64_t>(h.uid) + 1 && h.numMsg <= kSquishMaxMessages &&
            end != 0 && end >= h.len && h.beginFrame <= end && h.lastFrame <= end &&
            h.freeFrame <= end && h.lastFreeFrame <= end &&
            // A chain has both ends or none, and frames never overlap the header.
            (h.beginFrame == 0) == (h.lastFrame == 0) &&
            (h.beginFrame == 0 || (h.beginFrame >= h.len && h.lastFrame >= h.len)) &&
            (h.numMsg == 0 || h.lastFrame != 0) && sqdSize >= end &&
            sqiSize >= static_cast<uint64_t>(h.numMsg) * kSquishIndexRecordSize;
  return ok ? kMsgOk : kMsgBadFile;
}

int checkSquishLastFrame(const SquishBaseHeader& h, std::span<const uint8_t> bytes) {
  if (h.lastFrame == 0) return kMsgOk;
  SquishFrameHeader f;
  if (!decodeSquishFrameHeader(bytes, f)) return kMsgBadFile;
  bool ok = f.id == kSquishFrameId && (f.nextFrame == 0 || f.nextFrame == h.endFrame) &&
            static_cast<uint64_t>(h.lastFrame) + kSquishFrameHeaderSize + f.frameLength <= h.endFrame;
  return ok ? kMsgOk : kMsgBadFile;
}

int checkSquishImage(std::span<const uint8_t> sqd, uint64_t sqiSize) {
  SquishBaseHeader h;
  if (!decodeSquishBaseHeader(sqd, h)) return kMsgBadFile;
  int rc = checkSquishBaseHeader(h, sqd.size(), sqiSize);
  if (rc != kMsgOk || h.lastFrame == 0) return rc;
  if (sqd.size() - h.lastFrame < kSquishFrameHeaderSize) return kMsgBadFile;
  return checkSquishLastFrame(h, sqd.subspan(h.lastFrame, kSquishFrameHeaderSize));
}

uint32_t squishNameHash(std::string_view name) {
  uint32_t h = 0;
  for (char ch : name) {
    uint32_t c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (c >= 'A' && c <= 'Z') c += 32;
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h |= (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

std::unique_ptr<MsgArea> openSquishArea(const std::string& basePath, int& error) {
  std::string base = normalizeSeparators(basePath);
  if (base.empty() || base.back() == '/') {
    error = kMsgBadArgument;
    return nullptr;
  }
  std::unique_ptr<File> sqd, sqi;
  error = openBaseFiles(base, sqd, sqi);
  if (error != kMsgOk) return nullptr;
  error = lockBase(*sqd);
  if (error != kMsgOk) return nullptr;
  uint8_t raw[kSquishBaseHeaderSize];
  SquishBaseHeader header;
  int64_t sqdSize = 0, sqiSize = 0;
  error = readCheckedHeader(*sqd, *sqi, raw, header, sqdSize, sqiSize);
  sqd->unlockRange(0, 1);
  if (error != kMsgOk) return nullptr;
  return std::make_unique<SquishArea>(base);
}

}  // namespace korvane
