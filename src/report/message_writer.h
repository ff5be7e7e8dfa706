// A message of the run (the report or the comments) that collects text and
// writes it into its area in parts of at most MsgSize bytes, each part one
// message with its MSGID control line and the tear line.
//
// The first part that cannot be written stops the writer, as a message that
// went on after it would have a hole: the writer keeps that failure
// (status), writes nothing more, and every later call returns it. Saying so
// is the caller's.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/address.h"
#include "report/message_serial.h"
#include "report/msgbase.h"

namespace korvane {

class MessageWriter {
 public:
  // Use createMessageWriter, which fills the header.
  MessageWriter(MsgArea* area, MessageSerials& serials, MsgHeader header, uint32_t creationTime,
                std::optional<std::string> origin, uint32_t msgSize);

  // Adds the formatted text to the current part; a part is written before
  // a text that would overflow it and after a line that ends it nearly
  // full. The writer's status.
  MsgResult append(const char* format, va_list args);
  // Writes the buffered text as one message and empties the buffer. The
  // writer's status.
  MsgResult writePart();
  // kMsgOk, or the failure of the part that stopped the writer.
  MsgResult status() const { return status_; }

  const MsgHeader& header() const { return header_; }
  uint32_t partNumber() const { return partNumber_; }
  std::size_t used() const { return text_.size(); }

 private:
  void numberPart();
  void appendClosingLines(const std::string& from);
  MsgResult storePart(const char* control);

  MsgArea* area_;
  MessageSerials& serials_;
  MsgResult status_;
  MsgHeader header_;
  std::string text_;  // body text of the current part, CR line ends
  std::optional<std::string> origin_;
  uint32_t msgSize_;
  uint32_t partNumber_ = 0;  // 0: not split; otherwise the next part to write
  std::size_t subjectLength_ = 0;
  uint32_t creationTime_ = 0;
};

// Names and subject are cut to 35, 35 and 71 characters; the local
// attribute 0x0100 is added; the dates come from the current time. The
// serials are those of the run.
std::unique_ptr<MessageWriter> createMessageWriter(MsgArea* area, MessageSerials& serials,
                                                   const std::string& fromName,
                                                   const FidoAddress& from,
                                                   const std::string& toName,
                                                   const FidoAddress& to,
                                                   const std::string& subject,
                                                   uint32_t attributes,
                                                   std::optional<std::string> origin,
                                                   uint32_t msgSize);

// The writer's status; does nothing when the writer is absent.
MsgResult appendMessageText(MessageWriter* writer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the last part unless discard is set, then releases the writer.
// The writer's status (kMsgOk when it is absent).
MsgResult closeMessageWriter(std::unique_ptr<MessageWriter>& writer, bool discard);

}  // namespace korvane
