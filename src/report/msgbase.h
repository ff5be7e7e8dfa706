// Korvane's own message-base kit: the few operations the report writers use
// on a Squish base (NAME.sqd + NAME.sqi) or a directory of *.MSG stored
// messages. Every operation returns its result, kMsgOk or the code of the
// failure; an operation that yields a handle leaves it empty on failure.
// Areas are opened through an interface (MsgApi), which is opened before
// its first area, closed after its last, and outlives them all.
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
#include "config/message_area_type.h"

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

// The outcome of an operation of the kit: success or the code of the
// failure.
class [[nodiscard]] MsgResult {
 public:
  constexpr MsgResult() = default;
  // Implicit: a code is a result.
  constexpr MsgResult(MsgError code) : code_(code) {}
  constexpr bool ok() const { return code_ == kMsgOk; }
  constexpr MsgError code() const { return code_; }
  // The first failure stands: a later result replaces only a success.
  constexpr void keepFirst(MsgResult later) {
    if (ok()) code_ = later.code_;
  }
  friend bool operator==(const MsgResult&, const MsgResult&) = default;

 private:
  MsgError code_ = kMsgOk;
};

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

// The file operation that failed with an errno.
enum class MsgOperation { Opening, Writing };
// Maps the errno of a failed file operation onto the kit's codes; opening
// gives kMsgNotFound for the unknown ones, writing kMsgDiskFull.
MsgError msgErrorFromErrno(int err, MsgOperation operation);

class MsgArea;
class MsgMessage;

// The interface of the kit: its state between opening and closing.
class MsgApi {
 public:
  MsgApi() = default;
  MsgApi(const MsgApi&) = delete;
  MsgApi& operator=(const MsgApi&) = delete;

  bool isOpen() const { return open_; }
  // The zone given at opening: *.MSG messages get an INTL line when either
  // address has another zone.
  int defaultZone() const { return defaultZone_; }

 private:
  friend class MsgArea;
  friend MsgResult msgOpenApi(MsgApi& api, int version, int defaultZone);
  friend MsgResult msgCloseApi(MsgApi& api);
  bool open_ = false;
  int defaultZone_ = 0;
  int openAreas_ = 0;
};

class MsgArea {
 public:
  virtual ~MsgArea();
  MsgArea(const MsgArea&) = delete;
  MsgArea& operator=(const MsgArea&) = delete;
  // A new message (message number 0, create mode).
  virtual MsgResult createMessage(std::unique_ptr<MsgMessage>& message) = 0;
  virtual MessageAreaType type() const = 0;
  const std::string& path() const { return path_; }
  int openMessages() const { return openMessages_; }
  const MsgApi& api() const { return *api_; }

 protected:
  MsgArea(MsgApi& api, std::string path);

 private:
  friend class MsgMessage;
  MsgApi* api_;
  std::string path_;
  int openMessages_ = 0;
};

// A message in create mode. It takes one write: header, text and control
// information together; the message is in the base once the write succeeds.
class MsgMessage {
 public:
  virtual ~MsgMessage();
  virtual MsgResult write(const MsgHeader& header, std::span<const uint8_t> text,
                          std::span<const uint8_t> control) = 0;
  // Releases the message; a message that was never written leaves nothing.
  virtual MsgResult close() = 0;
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

MsgResult msgOpenApi(MsgApi& api, int version, int defaultZone);
// Fails while areas of the interface are open.
MsgResult msgCloseApi(MsgApi& api);

MsgResult msgOpenArea(MsgApi& api, const std::string& path, int mode, MessageAreaType type,
                      std::unique_ptr<MsgArea>& area);
// Releases the area (also on failure, except with messages still open).
MsgResult msgCloseArea(std::unique_ptr<MsgArea>& area);
MsgResult msgCreateMessage(MsgArea* area, std::unique_ptr<MsgMessage>& message);
// How a message is written: whole, in one call, or appended to what an
// earlier call wrote.
enum class MsgWrite { Whole, Appended };
// Writes a message in one call: MsgWrite::Whole, with the total length
// equal to the text length (the kit writes no message in pieces).
MsgResult msgWriteMessage(MsgMessage* message, MsgWrite how, const MsgHeader* header,
                          const uint8_t* text, uint32_t textLength, uint32_t totalLength,
                          const uint8_t* control, uint32_t controlLength);
// Releases the message (also on failure).
MsgResult msgCloseMessage(std::unique_ptr<MsgMessage>& message);

}  // namespace korvane
