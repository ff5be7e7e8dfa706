// Korvane's own message-base kit: the few operations the report writers use
// on a Squish base (NAME.sqd + NAME.sqi) or a directory of *.MSG stored
// messages. Failures are reported through one global error code, as the
// classic kit does; every operation returns 0 on success and the error code
// otherwise (handles: nullptr), and msgError() tells the code of the last
// failure.
//
// Open mode 0 creates a missing area: the directory (tree) of a *.MSG area,
// the parent directories and both files of a Squish base. A Squish base of
// which only one file exists is broken and never re-created.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/address.h"

namespace korvane {

enum MsgError : int {
  kMsgOk = 0,
  kMsgBadHandle = 1,     // invalid or closed handle
  kMsgBadFile = 2,       // corrupted base, one of .sqd/.sqi missing
  kMsgNoMemory = 3,
  kMsgDiskFull = 4,      // write or extend failed; no message number left
  kMsgNotFound = 5,      // area or file cannot be found or opened
  kMsgBadArgument = 6,
  kMsgMessagesOpen = 7,  // area closed with a message still open
  kMsgNotLocked = 8,
  kMsgInUse = 9,         // byte 0 of the .sqd held by another process
  kMsgAccessDenied = 10,
  kMsgBadFrame = 11,
  kMsgTooBig = 12,       // the message does not fit the base
};

enum MsgAreaType : int { kMsgTypeStored = 1, kMsgTypeSquish = 2 };

inline constexpr uint32_t kMsgAttrReceived = 0x0004;
inline constexpr uint32_t kMsgAttrLocal = 0x0100;
inline constexpr uint32_t kMsgAttrUmsgidValid = 0x00020000;  // Squish only

// Field widths of both formats: text, NUL, NUL padding.
inline constexpr std::size_t kMsgNameField = 36;
inline constexpr std::size_t kMsgSubjectField = 72;
inline constexpr std::size_t kMsgDateField = 20;

// The header a writer fills; longer texts are cut to the field widths
// (35, 35, 71 and 19 characters) when stored.
struct MsgHeader {
  uint32_t attr = 0;
  std::string from;
  std::string to;
  std::string subject;
  FidoAddress orig;
  FidoAddress dest;
  uint32_t dateWritten = 0;  // DOS stamp, see dosStamp
  uint32_t dateArrived = 0;
  std::string ftsDate;  // "DD Mon YY  HH:MM:SS"
};

// The DOS stamp as a 32-bit value: date word (day, month, year - 1980) in
// the low half, time word (seconds / 2, minutes, hours) in the high half, so
// that its little-endian bytes are date first, then time. Years outside
// 1980..2107 are clamped.
uint32_t dosStamp(const std::tm& local);
// "%d %b %y  %H:%M:%S" with English month names whatever the locale.
std::string ftsDateText(const std::tm& local);

// Maps the errno of a failed file operation onto the kit's codes; opening
// gives kMsgNotFound for the unknown ones, writing kMsgDiskFull.
int msgErrorFromErrno(int err, bool writing);

class MsgMessage;

class MsgArea {
 public:
  virtual ~MsgArea();
  // A new message (message number 0, create mode); nullptr and the error
  // code on failure.
  virtual std::unique_ptr<MsgMessage> createMessage(int& error) = 0;
  virtual int type() const = 0;
  const std::string& path() const { return path_; }
  int openMessages() const { return openMessages_; }

 protected:
  explicit MsgArea(std::string path);

 private:
  friend class MsgMessage;
  std::string path_;
  int openMessages_ = 0;
};

// A message in create mode. It takes one write: header, text and control
// information together; the message is in the base once the write succeeds.
class MsgMessage {
 public:
  virtual ~MsgMessage();
  virtual int write(const MsgHeader& header, std::span<const uint8_t> text,
                    std::span<const uint8_t> control) = 0;
  // Releases the message; a message that was never written leaves nothing.
  virtual int close() = 0;
  bool written() const { return written_; }

 protected:
  explicit MsgMessage(MsgArea& area);
  void markWritten() { written_ = true; }
  // Call once from close(): the area no longer counts the message.
  void detach();

 private:
  MsgArea* area_;
  bool written_ = false;
};

// ---- The kit's entry points ---------------------------------------------

// The code of the last failure (kMsgOk after a success).
int msgError();
int msgOpenApi(int version, int defaultZone);
int msgCloseApi();
bool msgApiIsOpen();
// The zone given to msgOpenApi: *.MSG messages get an INTL line when either
// address has another zone.
int msgDefaultZone();

std::unique_ptr<MsgArea> msgOpenArea(const std::string& path, int mode, int type);
// Releases the area (also on failure, except with messages still open).
int msgCloseArea(std::unique_ptr<MsgArea>& area);
std::unique_ptr<MsgMessage> msgCreateMessage(MsgArea* area);
// Writes a message in one call: append must be false and the total length
// equal to the text length (the kit writes no message in pieces).
int msgWriteMessage(MsgMessage* message, bool append, const MsgHeader* header,
                    const uint8_t* text, uint32_t textLength, uint32_t totalLength,
                    const uint8_t* control, uint32_t controlLength);
int msgCloseMessage(std::unique_ptr<MsgMessage>& message);

// Sets the global code (used by the formats); returns it.
int setMsgError(int code);

}  // namespace korvane
