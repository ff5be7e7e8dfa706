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

MsgError lockError(int err) {
  if (err == kSharingViolation) return kMsgInUse;
  if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return kMsgNotLocked;
  return msgErrorFromErrno(err, MsgOperation::Opening);
}

// The byte-0 lock, taken without waiting.
MsgResult lockBase(File& sqd) {
  return sqd.tryLockRange(0, 1, LockKind::Exclusive) ? kMsgOk : lockError(sqd.error());
}

// A new empty base: parent directories, then NAME.sqd with its header and
// NAME.sqi, both created exclusively. What was created is removed when a
// later step fails. When another writer created a file first, nothing has
// failed but `raced` is set: the caller looks at the files again.
MsgResult createBase(const std::string& sqdPath, const std::string& sqiPath, bool& raced) {
  Platform& p = platform();
  raced = false;
  std::string dir = directoryPart(sqdPath);
  if (!dir.empty() && !p.isDirectory(dir) && !makeDirectories(dir)) {
    return msgErrorFromErrno(p.lastError(), MsgOperation::Opening);
  }
  OpenOptions exclusive;
  exclusive.exclusiveCreate = true;
  auto sqd = p.open(sqdPath, Access::ReadWrite, Share::DenyNone, exclusive);
  if (!sqd) {
    raced = p.lastError() == EEXIST;
    return raced ? kMsgOk : msgErrorFromErrno(p.lastError(), MsgOperation::Opening);
  }
  uint8_t header[kSquishBaseHeaderSize] = {};
  encodeSquishBaseHeader(SquishBaseHeader{}, header);
  sqd->tryLockRange(0, 1, LockKind::Exclusive);
  if (!sqd->write(header, sizeof header)) {
    MsgError failed = msgErrorFromErrno(sqd->error(), MsgOperation::Writing);
    sqd->close();
    p.erase(sqdPath);
    return failed;
  }
  auto sqi = p.open(sqiPath, Access::Write, Share::DenyNone, exclusive);
  if (!sqi) {
    int err = p.lastError();
    sqd->close();
    p.erase(sqdPath);
    raced = err == EEXIST;
    return raced ? kMsgOk : msgErrorFromErrno(err, MsgOperation::Opening);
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
MsgResult openBaseFiles(const std::string& base, std::unique_ptr<File>& sqd,
                        std::unique_ptr<File>& sqi) {
  Platform& p = platform();
  const std::string sqdPath = base + ".sqd";
  const std::string sqiPath = base + ".sqi";
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (p.isDirectory(sqdPath) || p.isDirectory(sqiPath)) return kMsgNotFound;
    bool haveSqd = p.exists(sqdPath);
    bool haveSqi = p.exists(sqiPath);
    if (haveSqd != haveSqi) return kMsgBadFile;
    if (!haveSqd) {
      bool raced = false;
      MsgResult created = createBase(sqdPath, sqiPath, raced);
      if (raced) continue;
      if (!created.ok()) return created;
    }
    sqd = p.open(sqdPath, Access::ReadWrite, Share::DenyNone);
    if (!sqd) return msgErrorFromErrno(p.lastError(), MsgOperation::Opening);
    sqi = p.open(sqiPath, Access::ReadWrite, Share::DenyNone);
    if (!sqi) {
      int err = p.lastError();
      sqd.reset();
      return err == ENOENT ? kMsgBadFile : msgErrorFromErrno(err, MsgOperation::Opening);
    }
    return kMsgOk;
  }
  return kMsgNotFound;
}

// A base open under its lock: both files, the header as read (all 256
// bytes, and decoded) and the sizes of the files.
struct LockedBase {
  File& sqd;
  File& sqi;
  uint8_t raw[kSquishBaseHeaderSize];
  SquishBaseHeader header;
  int64_t sqdSize;
  int64_t sqiSize;
};

// Reads and checks the base header (and the last frame) under the lock.
MsgResult readCheckedHeader(LockedBase& b) {
  b.sqdSize = b.sqd.size();
  b.sqiSize = b.sqi.size();
  if (b.sqdSize < 0 || b.sqiSize < 0) {
    return msgErrorFromErrno(b.sqdSize < 0 ? b.sqd.error() : b.sqi.error(),
                             MsgOperation::Opening);
  }
  if (!readAt(b.sqd, 0, b.raw, sizeof b.raw) || !decodeSquishBaseHeader(b.raw, b.header)) {
    return kMsgBadFile;
  }
  MsgResult checked = checkSquishBaseHeader(b.header, static_cast<uint64_t>(b.sqdSize),
                                            static_cast<uint64_t>(b.sqiSize));
  if (!checked.ok() || b.header.lastFrame == 0) return checked;
  uint8_t frame[kSquishFrameHeaderSize];
  if (!readAt(b.sqd, b.header.lastFrame, frame, sizeof frame)) return kMsgBadFile;
  return checkSquishLastFrame(b.header, frame);
}

// The whole frame of a new message in memory, to go at end_frame: frame
// header, XMSG, control information, text.
std::vector<uint8_t> buildFrame(const SquishBaseHeader& base, const MsgHeader& header,
                                const std::string& to, std::span<const uint8_t> text,
                                std::span<const uint8_t> control) {
  const std::size_t msgLength = kSquishXmsgSize + control.size() + text.size();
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
  putU32(x + 214, base.uid);
  putField(x + 218, header.ftsDate, kMsgDateField);
  if (!control.empty()) std::memcpy(x + kSquishXmsgSize, control.data(), control.size());
  if (!text.empty()) std::memcpy(x + kSquishXmsgSize + control.size(), text.data(), text.size());
  return frame;
}

// Writes the frame at end_frame, its index record and the link from the
// old last frame, syncs them, and then the header that makes them part of
// the base. A failure undoes what was written so far; the header then still
// describes the old base.
MsgResult appendFrame(LockedBase& b, std::span<const uint8_t> frame,
                      std::span<const uint8_t, kSquishIndexRecordSize> index) {
  SquishBaseHeader base = b.header;
  const uint32_t newFrame = base.endFrame;
  const int64_t indexOffset = static_cast<int64_t>(base.numMsg) * kSquishIndexRecordSize;
  const int64_t linkOffset = static_cast<int64_t>(base.lastFrame) + 4;
  uint8_t oldNext[4] = {};
  uint8_t oldHeader[kSquishBaseHeaderSize];
  std::memcpy(oldHeader, b.raw, sizeof oldHeader);
  bool linked = false;
  bool headerTouched = false;
  auto undo = [&](int err) {
    if (headerTouched) writeAt(b.sqd, 0, oldHeader, sizeof oldHeader);
    if (linked) writeAt(b.sqd, linkOffset, oldNext, sizeof oldNext);
    b.sqi.truncate(b.sqiSize);
    b.sqd.truncate(b.sqdSize);
    return msgErrorFromErrno(err, MsgOperation::Writing);
  };

  if (!writeAt(b.sqd, newFrame, frame.data(), frame.size())) return undo(b.sqd.error());
  if (!writeAt(b.sqi, indexOffset, index.data(), index.size()) ||
      !b.sqi.truncate(indexOffset + static_cast<int64_t>(index.size()))) {
    return undo(b.sqi.error());
  }
  if (base.lastFrame != 0) {
    uint8_t next[4];
    putU32(next, newFrame);
    if (!readAt(b.sqd, linkOffset, oldNext, sizeof oldNext)) return undo(b.sqd.error());
    linked = true;
    if (!writeAt(b.sqd, linkOffset, next, sizeof next)) return undo(b.sqd.error());
  }
  // The frame, its index record and its link are on disk before the
  // header makes them part of the base.
  if (!b.sqi.sync()) return undo(b.sqi.error());
  if (!b.sqd.sync()) return undo(b.sqd.error());

  base.numMsg += 1;
  base.highMsg = base.numMsg;
  base.uid += 1;
  base.lastFrame = newFrame;
  if (base.beginFrame == 0) base.beginFrame = newFrame;
  base.endFrame = static_cast<uint32_t>(newFrame + frame.size());
  encodeSquishBaseHeader(base, b.raw);
  headerTouched = true;
  if (!writeAt(b.sqd, 0, b.raw, sizeof b.raw)) return undo(b.sqd.error());
  return kMsgOk;
}

// Appends a message to the base held under its lock, checked afresh: another
// program may have changed it since it was opened.
MsgResult appendLocked(LockedBase& b, const MsgHeader& header, std::span<const uint8_t> text,
                       std::span<const uint8_t> control) {
  MsgResult checked = readCheckedHeader(b);
  if (!checked.ok()) return checked;
  if (b.header.numMsg >= kSquishMaxMessages || b.header.uid == 0xFFFFFFFFu) return kMsgDiskFull;
  const uint64_t msgLength = kSquishXmsgSize + control.size() + text.size();
  if (b.header.endFrame + kSquishFrameHeaderSize + msgLength > kSquishMaxOffset) return kMsgTooBig;
  const std::string to = storedName(header.to);
  uint8_t index[kSquishIndexRecordSize];
  putU32(index, b.header.endFrame);
  putU32(index + 4, b.header.uid);
  putU32(index + 8, squishNameHash(to) | ((header.attr & kMsgAttrReceived) ? 0x80000000u : 0));
  return appendFrame(b, buildFrame(b.header, header, to, text, control), index);
}

class SquishArea : public MsgArea {
 public:
  SquishArea(MsgApi& api, std::string base) : MsgArea(api, std::move(base)) {}
  MsgResult createMessage(std::unique_ptr<MsgMessage>& message) override;
  MessageAreaType type() const override { return MessageAreaType::Squish; }
  MsgResult append(const MsgHeader& header, std::span<const uint8_t> text,
                   std::span<const uint8_t> control);
};

class SquishMessage : public MsgMessage {
 public:
  explicit SquishMessage(SquishArea& area) : MsgMessage(area), area_(area) {}
  ~SquishMessage() override { (void)SquishMessage::close(); }
  MsgResult write(const MsgHeader& header, std::span<const uint8_t> text,
                  std::span<const uint8_t> control) override {
    if (written()) return kMsgBadArgument;
    MsgResult appended = area_.append(header, text, control);
    if (appended.ok()) markWritten();
    return appended;
  }
  MsgResult close() override {
    detach();
    return kMsgOk;
  }

 private:
  SquishArea& area_;
};

MsgResult SquishArea::createMessage(std::unique_ptr<MsgMessage>& message) {
  message = std::make_unique<SquishMessage>(*this);
  return kMsgOk;
}

// Takes the byte-0 lock, waiting for a base held by another process.
MsgResult SquishArea::append(const MsgHeader& header, std::span<const uint8_t> text,
                             std::span<const uint8_t> control) {
  std::unique_ptr<File> sqd, sqi;
  MsgResult result;
  for (int attempt = 0;; ++attempt) {
    result = openBaseFiles(path(), sqd, sqi);
    if (result.ok()) result = lockBase(*sqd);
    if (result.code() != kMsgInUse || attempt >= kAppendLockRetries) break;
    sqi.reset();
    sqd.reset();
    platform().sleepSeconds(1);
  }
  if (!result.ok()) return result;
  LockedBase locked{*sqd, *sqi, {}, {}, 0, 0};
  result = appendLocked(locked, header, text, control);
  sqd->unlockRange(0, 1);
  bool closed = sqi->close();
  closed = sqd->close() && closed;
  if (result.ok() && !closed) result = kMsgDiskFull;
  return result;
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

MsgResult checkSquishBaseHeader(const SquishBaseHeader& h, uint64_t sqdSize, uint64_t sqiSize) {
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

MsgResult checkSquishLastFrame(const SquishBaseHeader& h, std::span<const uint8_t> bytes) {
  if (h.lastFrame == 0) return kMsgOk;
  SquishFrameHeader f;
  if (!decodeSquishFrameHeader(bytes, f)) return kMsgBadFile;
  bool ok = f.id == kSquishFrameId && (f.nextFrame == 0 || f.nextFrame == h.endFrame) &&
            static_cast<uint64_t>(h.lastFrame) + kSquishFrameHeaderSize + f.frameLength <= h.endFrame;
  return ok ? kMsgOk : kMsgBadFile;
}

MsgResult checkSquishImage(std::span<const uint8_t> sqd, uint64_t sqiSize) {
  SquishBaseHeader h;
  if (!decodeSquishBaseHeader(sqd, h)) return kMsgBadFile;
  MsgResult checked = checkSquishBaseHeader(h, sqd.size(), sqiSize);
  if (!checked.ok() || h.lastFrame == 0) return checked;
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

MsgResult openSquishArea(MsgApi& api, const std::string& basePath,
                         std::unique_ptr<MsgArea>& area) {
  area.reset();
  std::string base = normalizeSeparators(basePath);
  if (base.empty() || base.back() == '/') return kMsgBadArgument;
  std::unique_ptr<File> sqd, sqi;
  MsgResult result = openBaseFiles(base, sqd, sqi);
  if (result.ok()) result = lockBase(*sqd);
  if (!result.ok()) return result;
  LockedBase locked{*sqd, *sqi, {}, {}, 0, 0};
  result = readCheckedHeader(locked);
  sqd->unlockRange(0, 1);
  if (result.ok()) area = std::make_unique<SquishArea>(api, base);
  return result;
}

}  // namespace korvane
