// *.MSG stored messages.
//
// N.msg, little-endian:
//   0 fromUserName[36] | 36 toUserName[36] | 72 subject[72]
//   144 DateTime[20] (FTS date text) | 164 u16 timesRead 0 | 166 u16 destNode
//   168 u16 origNode | 170 u16 cost 0 | 172 u16 origNet | 174 u16 destNet
//   176 u32 date written | 180 u32 date arrived (DOS stamps)
//   184 u16 replyTo 0 | 186 u16 attribute | 188 u16 nextReply 0
//   190 text: ^AINTL/^AFMPT/^ATOPT lines, the control information as lines
//       (each ^A kludge followed by CR), the body, one NUL.
//
// A new message takes the number after the highest one in the directory
// (any case of ".msg" counts), 2 in an area without messages, and is
// created exclusively, so two writers
// never share a number; the whole file is written at once, and a message
// that could not be written completely is removed again.
#include "report/msg_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/encoding.h"
#include "common/path.h"
#include "common/platform.h"

namespace korvane {
namespace {

void putField(uint8_t* out, std::string_view text, std::size_t width) {
  std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memset(out, 0, width);
  std::memcpy(out, text.data(), n);
}

void appendText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The kludges of Squish-style control information: each starts with ^A and
// runs to the next ^A; the first NUL ends them all.
std::vector<std::string_view> controlKludges(std::span<const uint8_t> control) {
  std::string_view all(reinterpret_cast<const char*>(control.data()), control.size());
  all = all.substr(0, all.find('\0'));
  std::vector<std::string_view> kludges;
  std::size_t pos = all.find('\x01');
  while (pos != std::string_view::npos) {
    std::size_t next = all.find('\x01', pos + 1);
    std::string_view k = all.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos
                                                                             : next - pos - 1);
    if (!k.empty()) kludges.push_back(k);
    pos = next;
  }
  return kludges;
}

bool hasKludge(const std::vector<std::string_view>& kludges, std::string_view name) {
  for (std::string_view k : kludges) {
    if (k.substr(0, name.size()) == name &&
        (k.size() == name.size() || k[name.size()] == ' ' || k[name.size()] == ':')) {
      return true;
    }
  }
  return false;
}

unsigned word(int16_t v) { return static_cast<uint16_t>(v); }

class StoredArea : public MsgArea {
 public:
  StoredArea(MsgApi& api, std::string directory) : MsgArea(api, std::move(directory)) {}
  MsgResult createMessage(std::unique_ptr<MsgMessage>& message) override;
  MessageAreaType type() const override { return MessageAreaType::StoredMessages; }
  unsigned highestNumber() const;
};

class StoredMessage : public MsgMessage {
 public:
  StoredMessage(StoredArea& area, std::unique_ptr<File> file, std::string name)
      : MsgMessage(area), defaultZone_(area.api().defaultZone()), file_(std::move(file)),
        name_(std::move(name)) {}
  ~StoredMessage() override { (void)StoredMessage::close(); }

  MsgResult write(const MsgHeader& header, std::span<const uint8_t> text,
                  std::span<const uint8_t> control) override {
    if (written() || !file_) return kMsgBadArgument;
    std::vector<uint8_t> bytes = buildStoredMessage(header, text, control, defaultZone_);
    if (!file_->write(bytes.data(), bytes.size())) {
      MsgError failed = msgErrorFromErrno(file_->error(), MsgOperation::Writing);
      discard();
      return failed;
    }
    markWritten();
    return kMsgOk;
  }

  MsgResult close() override {
    MsgResult result;
    if (file_) {
      bool closed = file_->close();
      file_.reset();
      if (!written()) {
        platform().erase(name_);  // a number reserved but never used
      } else if (!closed) {
        platform().erase(name_);
        result = kMsgDiskFull;
      }
    }
    detach();
    return result;
  }

 private:
  void discard() {
    file_->close();
    file_.reset();
    platform().erase(name_);
  }
  int defaultZone_;
  std::unique_ptr<File> file_;
  std::string name_;
};

unsigned StoredArea::highestNumber() const {
  unsigned highest = 0;
  for (const DirEntry& e : platform().findFiles(path() + "*.msg")) {
    unsigned n = storedMessageNumber(e.name);
    if (n > highest) highest = n;
  }
  return highest;
}

MsgResult StoredArea::createMessage(std::unique_ptr<MsgMessage>& message) {
  Platform& p = platform();
  OpenOptions exclusive;
  exclusive.exclusiveCreate = true;
  // An area without messages starts at 2: tossers that keep 1.msg as
  // their high-water mark never read a message there.
  const unsigned highest = highestNumber();
  for (unsigned n = highest == 0 ? 2 : highest + 1; n <= kStoredMaxNumber; ++n) {
    std::string name = path() + std::to_string(n) + ".msg";
    if (p.exists(name)) continue;  // also "N.MSG" of another writer
    auto file = p.open(name, Access::Write, Share::DenyNone, exclusive);
    if (file) {
      message = std::make_unique<StoredMessage>(*this, std::move(file), name);
      return kMsgOk;
    }
    if (p.lastError() != EEXIST) {
      return msgErrorFromErrno(p.lastError(), MsgOperation::Opening);
    }
  }
  return kMsgDiskFull;  // no message number left in the area
}

}  // namespace

std::vector<uint8_t> buildStoredMessage(const MsgHeader& header, std::span<const uint8_t> text,
                                        std::span<const uint8_t> control, int defaultZone) {
  std::vector<uint8_t> out(kStoredHeaderSize, 0);
  uint8_t* h = out.data();
  putField(h, header.from, kMsgNameField);
  putField(h + 36, header.to, kMsgNameField);
  putField(h + 72, header.subject, kMsgSubjectField);
  putField(h + 144, header.ftsDate, kMsgDateField);
  putU16(h + 166, static_cast<uint16_t>(header.dest.node));
  putU16(h + 168, static_cast<uint16_t>(header.orig.node));
  putU16(h + 172, static_cast<uint16_t>(header.orig.net));
  putU16(h + 174, static_cast<uint16_t>(header.dest.net));
  putU32(h + 176, header.dateWritten);
  putU32(h + 180, header.dateArrived);
  putU16(h + 186, static_cast<uint16_t>(header.attr));

  std::vector<std::string_view> kludges = controlKludges(control);
  const FidoAddress& o = header.orig;
  const FidoAddress& d = header.dest;
  char line[128];
  if (!hasKludge(kludges, "INTL") && (o.zone != defaultZone || d.zone != defaultZone)) {
    std::snprintf(line, sizeof line, "\x01INTL %u:%u/%u %u:%u/%u\r", word(d.zone), word(d.net),
                  word(d.node), word(o.zone), word(o.net), word(o.node));
    appendText(out, line);
  }
  if (!hasKludge(kludges, "FMPT") && o.point != 0) {
    std::snprintf(line, sizeof line, "\x01" "FMPT %u\r", word(o.point));
    appendText(out, line);
  }
  if (!hasKludge(kludges, "TOPT") && d.point != 0) {
    std::snprintf(line, sizeof line, "\x01TOPT %u\r", word(d.point));
    appendText(out, line);
  }
  for (std::string_view k : kludges) {
    if (k.substr(0, 5) != "AREA:") out.push_back(0x01);
    appendText(out, k);
    out.push_back('\r');
  }
  std::string_view body(reinterpret_cast<const char*>(text.data()), text.size());
  appendText(out, body.substr(0, body.find('\0')));
  out.push_back(0);
  return out;
}

unsigned storedMessageNumber(const std::string& fileName) {
  std::size_t dot = fileName.find('.');
  if (dot == 0 || dot == std::string::npos || !equalsIgnoreCase(fileName.substr(dot), ".msg")) {
    return 0;
  }
  unsigned long n = 0;
  for (std::size_t i = 0; i < dot; ++i) {
    char c = fileName[i];
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > kStoredMaxNumber) return 0;  // not a number this area hands out
  }
  return static_cast<unsigned>(n);
}

MsgResult openStoredMessageArea(MsgApi& api, const std::string& directory,
                                std::unique_ptr<MsgArea>& area) {
  Platform& p = platform();
  area.reset();
  std::string dir = normalizeSeparators(directory);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return kMsgBadArgument;
  if (!p.isDirectory(dir)) {
    if (p.exists(dir)) return kMsgNotFound;  // a file stands where the area should be
    if (!makeDirectories(dir)) {
      return msgErrorFromErrno(p.lastError(), MsgOperation::Opening);
    }
  }
  area = std::make_unique<StoredArea>(api, dir == "/" ? dir : dir + "/");
  return kMsgOk;
}

}  // namespace korvane
