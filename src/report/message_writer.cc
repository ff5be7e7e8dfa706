// The report and comments messages: text collected from the output
// channels, split into parts at MsgSize, each part written as one message
// with a MSGID control line and the tear line.
#include "report/message_writer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/build_profile.h"
#include "common/platform.h"
#include "run/errorlevels.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// Formatted texts are cut to this many characters.
constexpr std::size_t kMaxAppendedText = 2047;
// A part is closed after a complete line once it is this close to MsgSize.
constexpr uint32_t kPartSlack = 80;
constexpr std::size_t kMaxSubject = kMsgSubjectField - 1;
constexpr std::size_t kMaxName = kMsgNameField - 1;

// Also into the message given (none: console and status log only).
void sayMessageBaseError(int code, MessageSink* message) {
  // Each text is its own format, so that the status log gets it as one line.
  switch (code) {
    case kMsgBadHandle: sayAndReport(message, "MSGAPI Error: Invalid handle !\n"); break;
    case kMsgBadFile: sayAndReport(message, "MSGAPI Error: Corrupted file !\n"); break;
    case kMsgNoMemory: sayAndReport(message, "MSGAPI Error: Not enough memory !\n"); break;
    case kMsgDiskFull: sayAndReport(message, "MSGAPI Error: Disk Full !\n"); break;
    case kMsgNotFound: sayAndReport(message, "MSGAPI Error: File/Message not found !\n"); break;
    case kMsgBadArgument: sayAndReport(message, "MSGAPI Error: Bad argument !\n"); break;
    case kMsgMessagesOpen:
      sayAndReport(message, "MSGAPI Error: Open messages: cannot close Area !\n");
      break;
    case kMsgNotLocked: sayAndReport(message, "MSGAPI Error: Base needs to be locked !\n"); break;
    case kMsgInUse:
      sayAndReport(message, "MSGAPI Error: Resource in use by other process !\n");
      break;
    case kMsgAccessDenied: sayAndReport(message, "MSGAPI Error: Access denied !\n"); break;
    case kMsgBadFrame: sayAndReport(message, "MSGAPI Error: Bad Message Frame !\n"); break;
    case kMsgTooBig: sayAndReport(message, "MSGAPI Error: Too much text/ctrlinfo !\n"); break;
    default: sayAndReport(message, "MSGAPI Error: Unknown !\n"); break;
  }
}

}  // namespace

MessageWriter::MessageWriter(MsgArea* area, MsgHeader header, uint32_t creationTime,
                             std::optional<std::string> origin, uint32_t msgSize)
    : area_(area),
      areaName_(area ? area->path() : std::string()),
      header_(std::move(header)),
      origin_(std::move(origin)),
      msgSize_(msgSize),
      subjectLength_(header_.subject.size()),
      creationTime_(creationTime) {
  text_.reserve(msgSize_ < 65536 ? msgSize_ + 160 : 65536);
}

void MessageWriter::appendText(const char* format, va_list args) {
  if (stopped()) return;
  std::string lines(format);
  for (char& c : lines) {
    if (c == '\n') c = '\r';
  }
  char text[kMaxAppendedText + 1];
  va_list copy;
  va_copy(copy, args);
  int formatted = std::vsnprintf(text, sizeof text, lines.c_str(), copy);
  va_end(copy);
  if (formatted < 0) return;
  std::size_t n = static_cast<std::size_t>(formatted);
  if (n > kMaxAppendedText) n = kMaxAppendedText;

  if (static_cast<uint64_t>(text_.size()) + n > msgSize_) {
    if (partNumber_ == 0) partNumber_ = 1;
    writePart();
  }
  text_.append(text, n);
  // Unsigned, as the limit always was: below 80 bytes this never closes a part.
  const uint32_t nearlyFull = msgSize_ - kPartSlack;
  if (text_.size() > nearlyFull && n > 0 && text[n - 1] == '\r') {
    if (partNumber_ == 0) partNumber_ = 1;
    writePart();
  }
}

void MessageWriter::writePart() {
  if (stopped()) {
    text_.clear();
    return;
  }
  if (partNumber_ != 0) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, " (Part #%u)", partNumber_);
    ++partNumber_;
    std::size_t room = kMaxSubject - std::strlen(suffix);
    std::size_t at = subjectLength_ < room ? subjectLength_ : room;
    header_.subject = header_.subject.substr(0, at) + suffix;
    // Part k is dated k seconds after the creation time.
    header_.ftsDate = ftsDateText(platform().localTime(creationTime_ + (partNumber_ - 1)));
  }

  const std::string from = formatAddress(header_.orig);
  char control[64];
  std::snprintf(control, sizeof control, "\x01MSGID: %s %08X", from.c_str(), nextMessageSerial());

  text_ += "\r\r--- ";
  text_ += buildProfile().identity;
  text_ += " \r";
  if (origin_) {
    int width = 65 - static_cast<int>(from.size());
    if (width < 0) width = 0;
    char line[160];
    std::snprintf(line, sizeof line, " * Origin: %.*s (%s)\r", width, origin_->c_str(),
                  from.c_str());
    text_ += line;
  }

  std::unique_ptr<MsgMessage> message = msgCreateMessage(area_);
  int error = message ? kMsgOk : msgError();
  if (message) {
    // Body and control information both with their terminating NUL.
    const uint32_t bodyLength = static_cast<uint32_t>(text_.size() + 1);
    const uint32_t controlLength = static_cast<uint32_t>(std::strlen(control) + 1);
    if (msgWriteMessage(message.get(), false, &header_,
                        reinterpret_cast<const uint8_t*>(text_.c_str()), bodyLength, bodyLength,
                        reinterpret_cast<const uint8_t*>(control), controlLength) != kMsgOk) {
      error = msgError();
    }
    // A message that cannot be closed is not in the area either.
    if (msgCloseMessage(message) != kMsgOk && error == kMsgOk) error = msgError();
  }
  text_.clear();
  if (error != kMsgOk) stop(error);
}

// The part is lost (the kit has already retried a base held by another
// program), or the base turned out damaged: the message in that area could
// only go on with a hole, so nothing more is written there. That is said
// once, also in the report while its own area still takes it, and the run
// does not end 0: it gets the errorlevel of an area that cannot be opened,
// unless another failure has set one (the 100 of a run that compiled
// nothing is no failure). The run goes on.
void MessageWriter::stop(int error) {
  *stopped_ = true;
  sayAndReport(report(), "Cannot write to message area \"%s\", message incomplete !\n",
               areaName_.c_str());
  sayMessageBaseError(error, report());
  recordFailure(kMsgAreaOpen);
}

std::unique_ptr<MessageWriter> createMessageWriter(MsgArea* area, const std::string& fromName,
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
  return std::make_unique<MessageWriter>(area, std::move(header), now, std::move(origin), msgSize);
}

void appendMessageText(MessageWriter* writer, const char* format, ...) {
  if (!writer) return;
  va_list args;
  va_start(args, format);
  writer->appendText(format, args);
  va_end(args);
}

void closeMessageWriter(std::unique_ptr<MessageWriter>& writer, bool discard) {
  if (!writer) return;
  if (!discard) writer->writePart();
  writer.reset();
}

void reportMessageBaseError() { sayMessageBaseError(msgError(), nullptr); }

}  // namespace korvane
