// The entry points of the message-base kit: the interface state, the global
// error code, the handles, and the date forms both formats store.
#include "report/msgbase.h"

#include <cerrno>
#include <cstdio>

#include "common/platform.h"
#include "report/msg_directory.h"
#include "report/squish_base.h"

namespace korvane {
namespace {

bool gApiOpen = false;
int gDefaultZone = 0;
int gError = kMsgOk;
int gOpenAreas = 0;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

uint32_t dosStamp(const std::tm& t) {
  unsigned year = static_cast<unsigned>(clampInt(t.tm_year + 1900, 1980, 2107) - 1980);
  unsigned date = static_cast<unsigned>(clampInt(t.tm_mday, 1, 31)) |
                  (static_cast<unsigned>(clampInt(t.tm_mon + 1, 1, 12)) << 5) | (year << 9);
  unsigned time = (static_cast<unsigned>(clampInt(t.tm_sec, 0, 59)) / 2) |
                  (static_cast<unsigned>(clampInt(t.tm_min, 0, 59)) << 5) |
                  (static_cast<unsigned>(clampInt(t.tm_hour, 0, 23)) << 11);
  return (date & 0xFFFF) | ((time & 0xFFFF) << 16);
}

std::string ftsDateText(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", clampInt(t.tm_mday, 0, 99),
                kMonths[clampInt(t.tm_mon, 0, 11)], ((t.tm_year % 100) + 100) % 100,
                clampInt(t.tm_hour, 0, 99), clampInt(t.tm_min, 0, 99), clampInt(t.tm_sec, 0, 99));
  return text;
}

int msgErrorFromErrno(int err, bool writing) {
  switch (err) {
    case kSharingViolation: return kMsgInUse;
    case EACCES:
    case EPERM:
    case EROFS: return kMsgAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kMsgDiskFull;
    case ENOMEM: return kMsgNoMemory;
    case ENOLCK: return kMsgNotLocked;
    default: return writing ? kMsgDiskFull : kMsgNotFound;
  }
}

MsgArea::MsgArea(std::string path) : path_(std::move(path)) { ++gOpenAreas; }
MsgArea::~MsgArea() { --gOpenAreas; }

MsgMessage::MsgMessage(MsgArea& area) : area_(&area) { ++area.openMessages_; }

MsgMessage::~MsgMessage() { detach(); }

void MsgMessage::detach() {
  if (area_) --area_->openMessages_;
  area_ = nullptr;
}

int msgError() { return gError; }
int setMsgError(int code) { return gError = code; }

int msgOpenApi(int version, int defaultZone) {
  if (version != 0) return setMsgError(kMsgBadArgument);
  gApiOpen = true;
  gDefaultZone = defaultZone;
  return setMsgError(kMsgOk);
}

int msgCloseApi() {
  if (!gApiOpen) return setMsgError(kMsgBadHandle);
  if (gOpenAreas > 0) return setMsgError(kMsgMessagesOpen);
  gApiOpen = false;
  return setMsgError(kMsgOk);
}

bool msgApiIsOpen() { return gApiOpen; }
int msgDefaultZone() { return gDefaultZone; }

std::unique_ptr<MsgArea> msgOpenArea(const std::string& path, int mode, int type) {
  if (!gApiOpen) return setMsgError(kMsgBadHandle), nullptr;
  if (mode != 0 || path.empty()) return setMsgError(kMsgBadArgument), nullptr;
  int error = kMsgOk;
  std::unique_ptr<MsgArea> area;
  switch (type) {
    case kMsgTypeStored: area = openStoredMessageArea(path, error); break;
    case kMsgTypeSquish: area = openSquishArea(path, error); break;
    default: error = kMsgBadArgument; break;
  }
  setMsgError(area ? kMsgOk : (error != kMsgOk ? error : kMsgNotFound));
  return area;
}

int msgCloseArea(std::unique_ptr<MsgArea>& area) {
  if (!area) return setMsgError(kMsgBadHandle);
  if (area->openMessages() > 0) return setMsgError(kMsgMessagesOpen);
  area.reset();
  return setMsgError(kMsgOk);
}

std::unique_ptr<MsgMessage> msgCreateMessage(MsgArea* area) {
  if (!area) return setMsgError(kMsgBadHandle), nullptr;
  int error = kMsgOk;
  std::unique_ptr<MsgMessage> message = area->createMessage(error);
  setMsgError(message ? kMsgOk : (error != kMsgOk ? error : kMsgNotFound));
  return message;
}

int msgWriteMessage(MsgMessage* message, bool append, const MsgHeader* header,
                    const uint8_t* text, uint32_t textLength, uint32_t totalLength,
                    const uint8_t* control, uint32_t controlLength) {
  if (!message) return setMsgError(kMsgBadHandle);
  if (append || !header || totalLength != textLength || message->written() ||
      (!text && textLength > 0) || (!control && controlLength > 0)) {
    return setMsgError(kMsgBadArgument);
  }
  std::span<const uint8_t> body(text, textLength);
  std::span<const uint8_t> ctrl(control, controlLength);
  return setMsgError(message->write(*header, body, ctrl));
}

int msgCloseMessage(std::unique_ptr<MsgMessage>& message) {
  if (!message) return setMsgError(kMsgBadHandle);
  int rc = message->close();
  message.reset();
  return setMsgError(rc);
}

}  // namespace korvane
