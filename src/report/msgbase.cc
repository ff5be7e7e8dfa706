// The entry points of the message-base kit: the interface, the handles, and
// the date forms both formats store.
#include "report/msgbase.h"

#include <cerrno>
#include <cstdio>

#include "common/platform.h"
#include "report/msg_directory.h"
#include "report/squish_base.h"

namespace korvane {
namespace {

// Turns calendar times into the two stored date forms, maps errno values to kit codes, and guards
// the handle operations before they reach a format's own code. Opening dispatches on the area
// type; creating, writing and closing go through virtual calls. Areas count themselves in their
// MsgApi and messages in their MsgArea, and closing either owner is refused while its count is
// above zero.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

uint32_t dosStamp(const std::tm& t) {
  // 15 March 2024, 13:45:31 gives year 44, date word 0x586F and time word 0x6DAF, so the stamp is
  // 0x6DAF586F. Clamping keeps each value inside its bit field; a leap second of 60 becomes 59 and
  // is stored as 29.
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
  // The second modulo keeps years before 1900 non-negative: tm_year 124 prints 24, -1 prints 99.
  // Two-digit clamps hold the text to 19 characters, which with its NUL fills kMsgDateField.
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", clampInt(t.tm_mday, 0, 99),
                kMonths[clampInt(t.tm_mon, 0, 11)], ((t.tm_year % 100) + 100) % 100,
                clampInt(t.tm_hour, 0, 99), clampInt(t.tm_min, 0, 99), clampInt(t.tm_sec, 0, 99));
  return text;
}

MsgError msgErrorFromErrno(int err, MsgOperation operation) {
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
    default: return operation == MsgOperation::Writing ? kMsgDiskFull : kMsgNotFound;
  }
}

MsgArea::MsgArea(MsgApi& api, std::string path) : api_(&api), path_(std::move(path)) {
  ++api_->openAreas_;
}
MsgArea::~MsgArea() { --api_->openAreas_; }

MsgMessage::MsgMessage(MsgArea& area) : area_(&area) { ++area.openMessages_; }

MsgMessage::~MsgMessage() { detach(); }

// Clearing area_ makes a repeated call harmless, so the destructor can follow close() without
// lowering the count twice.
void MsgMessage::detach() {
  if (area_) --area_->openMessages_;
  area_ = nullptr;
}

MsgResult msgOpenApi(MsgApi& api, int version, int defaultZone) {
  if (version != 0) return kMsgBadArgument;
  api.open_ = true;
  api.defaultZone_ = defaultZone;
  return kMsgOk;
}

MsgResult msgCloseApi(MsgApi& api) {
  if (!api.open_) return kMsgBadHandle;
  if (api.openAreas_ > 0) return kMsgMessagesOpen;
  api.open_ = false;
  return kMsgOk;
}

MsgResult msgOpenArea(MsgApi& api, const std::string& path, int mode, MessageAreaType type,
                      std::unique_ptr<MsgArea>& area) {
  area.reset();
  if (!api.isOpen()) return kMsgBadHandle;
  if (mode != 0 || path.empty()) return kMsgBadArgument;
  switch (type) {
    case MessageAreaType::StoredMessages: return openStoredMessageArea(api, path, area);
    case MessageAreaType::Squish: return openSquishArea(api, path, area);
  }
  // Reached only when type holds a value outside the two cases.
  return kMsgBadArgument;
}

MsgResult msgCloseArea(std::unique_ptr<MsgArea>& area) {
  if (!area) return kMsgBadHandle;
  // An open message keeps a pointer to its area and lowers the count there on release, so the area
  // must outlive it.
  if (area->openMessages() > 0) return kMsgMessagesOpen;
  area.reset();
  return kMsgOk;
}

MsgResult msgCreateMessage(MsgArea* area, std::unique_ptr<MsgMessage>& message) {
  message.reset();
  if (!area) return kMsgBadHandle;
  return area->createMessage(message);
}

MsgResult msgWriteMessage(MsgMessage* message, MsgWrite how, const MsgHeader* header,
                          const uint8_t* text, uint32_t textLength, uint32_t totalLength,
                          const uint8_t* control, uint32_t controlLength) {
  if (!message) return kMsgBadHandle;
  if (how != MsgWrite::Whole || !header || totalLength != textLength || message->written() ||
      (!text && textLength > 0) || (!control && controlLength > 0)) {
    return kMsgBadArgument;
  }
  std::span<const uint8_t> body(text, textLength);
  std::span<const uint8_t> ctrl(control, controlLength);
  return message->write(*header, body, ctrl);
}

MsgResult msgCloseMessage(std::unique_ptr<MsgMessage>& message) {
  if (!message) return kMsgBadHandle;
  // The result is taken before the reset, since a destructor cannot report a failure.
  MsgResult closed = message->close();
  message.reset();
  return closed;
}

}  // namespace korvane
