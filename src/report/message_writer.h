// A message of the run (the report or the comments) that collects text and
// writes it into its area in parts of at most MsgSize bytes, each part one
// message with its MSGID control line and the tear line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/address.h"
#include "report/message_serial.h"
#include "report/msgbase.h"
#include "run/output.h"

namespace korvane {

class MessageWriter : public MessageSink {
 public:
  // Use createMessageWriter, which fills the header.
  MessageWriter(MsgArea* area, MsgHeader header, uint32_t creationTime,
                std::optional<std::string> origin, uint32_t msgSize);
  // The text destination of sayAndReport and addToMessage.
  void appendText(const char* format, va_list args) override;

  const MsgHeader& header() const { return header_; }
  uint32_t partNumber() const { return partNumber_; }
  std::size_t used() const { return text_.size(); }

  // Writes the buffered text as one message and empties the buffer. A
  // part that cannot be written stops the area (below).
  void writePart();

  // The area as the configuration names it, for the messages.
  void setAreaName(std::string name) { areaName_ = std::move(name); }
  // Another message into the same area: once a part of either cannot be
  // written, neither writes any more.
  void shareAreaWith(const MessageWriter& other) { stopped_ = other.stopped_; }
  // A part could not be written: nothing more goes into the area.
  bool stopped() const { return *stopped_; }

 private:
  void stop(int error);

  MsgArea* area_;
  std::string areaName_;
  std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);
  MsgHeader header_;
  std::string text_;  // body text of the current part, CR line ends
  std::optional<std::string> origin_;
  uint32_t msgSize_;
  uint32_t partNumber_ = 0;  // 0: not split; otherwise the next part to write
  std::size_t subjectLength_ = 0;
  uint32_t creationTime_ = 0;
};

// Names and subject are cut to 35, 35 and 71 characters; the local
// attribute 0x0100 is added; the dates come from the current time.
std::unique_ptr<MessageWriter> createMessageWriter(MsgArea* area, const std::string& fromName,
                                                   const FidoAddress& from,
                                                   const std::string& toName,
                                                   const FidoAddress& to,
                                                   const std::string& subject,
                                                   uint32_t attributes,
                                                   std::optional<std::string> origin,
                                                   uint32_t msgSize);

// Does nothing when the writer is absent.
void appendMessageText(MessageWriter* writer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the last part unless discard is set, then releases the writer.
void closeMessageWriter(std::unique_ptr<MessageWriter>& writer, bool discard);

// Writes the text of the kit's current error code through say.
void reportMessageBaseError();

}  // namespace korvane
