// The report and comments messages: text collected from the output
// channels, split into parts at MsgSize, each part written as one message
// with a MSGID control line and the tear line.
#include "report/message_writer.h"

#include <cstdio>
#include <cstring>

#include "common/build_profile.h"
#include "common/platform.h"

namespace korvane {
namespace {

// Formatted texts are cut to this many characters.
constexpr std::size_t kMaxAppendedText = 2047;
// A part is closed after a complete line once it is this close to MsgSize.
constexpr uint32_t kPartSlack = 80;
constexpr std::size_t kMaxSubject = kMsgSubjectField - 1;
constexpr std::size_t kMaxName = kMsgNameField - 1;

}  // namespace

MessageWriter::MessageWriter(MsgArea* area, MessageSerials& serials, MsgHeader header,
                             uint32_t creationTime, std::optional<std::string> origin,
                             uint32_t msgSize)
    : area_(area),
      serials_(serials),
      header_(std::move(header)),
      origin_(std::move(origin)),
      msgSize_(msgSize),
      subjectLength_(header_.subject.size()),
      creationTime_(creationTime) {
  text_.reserve(msgSize_ < 65536 ? msgSize_ + 160 : 65536);
}

MsgResult MessageWriter::append(const char* format, va_list args) {
  if (!status_.ok()) return status_;
  std::string lines(format);
  for (char& c : lines) {
    if (c == '\n') c = '\r';
  }
  char text[kMaxAppendedText + 1];
  va_list copy;
  va_copy(copy, args);
  int formatted = std::vsnprintf(text, sizeof text, lines.c_str(), copy);
  va_end(copy);
  if (formatted < 0) return status_;
  std::size_t n = static_cast<std::size_t>(formatted);
  if (n > kMaxAppendedText) n = kMaxAppendedText;

  if (static_cast<uint64_t>(text_.size()) + n > msgSize_) {
    if (partNumber_ == 0) partNumber_ = 1;
    if (!writePart().ok()) return status_;
  }
  text_.append(text, n);
  // Unsigned, as the limit always was: below 80 bytes this never closes a part.
  const uint32_t nearlyFull = msgSize_ - kPartSlack;
  if (text_.size() > nearlyFull && n > 0 && text[n - 1] == '\r') {
    if (partNumber_ == 0) partNumber_ = 1;
    return writePart();
  }
  return status_;
}

MsgResult MessageWriter::writePart() {
  if (!status_.ok()) {
    text_.clear();
    return status_;
  }
  if (partNumber_ != 0) numberPart();
  const std::string from = formatAddress(header_.orig);
  char control[64];
  std::snprintf(control, sizeof control, "\x01MSGID: %s %08X", from.c_str(), serials_.next());
  appendClosingLines(from);
  status_ = storePart(control);
  text_.clear();
  return status_;
}

// The part suffix goes into the subject given at creation, cutting it only
// as far as the suffix needs; part k is dated k seconds after the creation
// time.
void MessageWriter::numberPart() {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, " (Part #%u)", partNumber_);
  ++partNumber_;
  std::size_t room = kMaxSubject - std::strlen(suffix);
  std::size_t at = subjectLength_ < room ? subjectLength_ : room;
  header_.subject = header_.subject.substr(0, at) + suffix;
  header_.ftsDate = ftsDateText(platform().localTime(creationTime_ + (partNumber_ - 1)));
}

// The tear line, and the origin line when there is an origin text.
void MessageWriter::appendClosingLines(const std::string& from) {
  text_ += "\r\r--- ";
  text_ += buildProfile().identity;
  text_ += " \r";
  if (!origin_) return;
  int width = 65 - static_cast<int>(from.size());
  if (width < 0) width = 0;
  char line[160];
  std::snprintf(line, sizeof line, " * Origin: %.*s (%s)\r", width, origin_->c_str(), from.c_str());
  text_ += line;
}

// The part as one message, created, written whole and closed: the first
// failure of the three.
MsgResult MessageWriter::storePart(const char* control) {
  std::unique_ptr<MsgMessage> message;
  MsgResult result = msgCreateMessage(area_, message);
  if (!result.ok()) return result;
  // Body and control information both with their terminating NUL.
  const uint32_t bodyLength = static_cast<uint32_t>(text_.size() + 1);
  const uint32_t controlLength = static_cast<uint32_t>(std::strlen(control) + 1);
  result = msgWriteMessage(message.get(), MsgWrite::Whole, &header_,
                           reinterpret_cast<const uint8_t*>(text_.c_str()), bodyLength, bodyLength,
                           reinterpret_cast<const uint8_t*>(control), controlLength);
  // A message that cannot be closed is not in the area either.
  result.keepFirst(msgCloseMessage(message));
  return result;
}

std::unique_ptr<MessageWriter> createMessageWriter(MsgArea* area, MessageSerials& serials,
                                                   const std::string& fromName,
                                                   const FidoAddress& from,
                                                   const std::string& toName,
                                                   const FidoAddress& to,
                                                   const std::string& subject,
                                                   uint32_t attributes,
                                                   std::optional<std::string> origin,
                                                   uint32_t msgSize) {
  if (!area) return nullptr;
  MsgHeader header;
  header.attr = attributes | kMsgAttrLocal;
  header.from = fromName.substr(0, kMaxName);
  header.to = toName.substr(0, kMaxName);
  header.subject = subject.substr(0, kMaxSubject);
  header.orig = from;
  header.dest = to;
  const uint32_t now = platform().now();
  const std::tm local = platform().localTime(now);
  header.dateWritten = dosStamp(local);
  header.dateArrived = header.dateWritten;
  header.ftsDate = ftsDateText(local);
  return std::make_unique<MessageWriter>(area, serials, std::move(header), now, std::move(origin),
                                         msgSize);
}

MsgResult appendMessageText(MessageWriter* writer, const char* format, ...) {
  if (!writer) return kMsgOk;
  va_list args;
  va_start(args, format);
  MsgResult result = writer->append(format, args);
  va_end(args);
  return result;
}

MsgResult closeMessageWriter(std::unique_ptr<MessageWriter>& writer, bool discard) {
  if (!writer) return kMsgOk;
  MsgResult result = discard ? writer->status() : writer->writePart();
  writer.reset();
  return result;
}

}  // namespace korvane
