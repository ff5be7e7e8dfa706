// Opening and closing the report and comments areas of the run, and what
// the run is told when a message base fails.
#include "report/message_report.h"

#include <optional>

#include "common/build_profile.h"
#include "common/platform.h"
#include "report/message_writer.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// A locked area is tried once more after each of ten one-second waits.
constexpr int kAreaRetries = 10;

// The text of the kit's error code, a line of its own.
const char* messageBaseErrorText(MsgResult result) {
  switch (result.code()) {
    case kMsgBadHandle: return "MSGAPI Error: Invalid handle !\n";
    case kMsgBadFile: return "MSGAPI Error: Corrupted file !\n";
    case kMsgNoMemory: return "MSGAPI Error: Not enough memory !\n";
    case kMsgDiskFull: return "MSGAPI Error: Disk Full !\n";
    case kMsgNotFound: return "MSGAPI Error: File/Message not found !\n";
    case kMsgBadArgument: return "MSGAPI Error: Bad argument !\n";
    case kMsgMessagesOpen: return "MSGAPI Error: Open messages: cannot close Area !\n";
    case kMsgNotLocked: return "MSGAPI Error: Base needs to be locked !\n";
    case kMsgInUse: return "MSGAPI Error: Resource in use by other process !\n";
    case kMsgAccessDenied: return "MSGAPI Error: Access denied !\n";
    case kMsgBadFrame: return "MSGAPI Error: Bad Message Frame !\n";
    case kMsgTooBig: return "MSGAPI Error: Too much text/ctrlinfo !\n";
    default: return "MSGAPI Error: Unknown !\n";
  }
}

// The text of the kit's error code, also into the message given (none:
// console and status log only).
void sayMessageBaseError(MsgResult result, MessageSink* message) {
  sayTextAndReport(message, messageBaseErrorText(result));
}

// The text of the kit's error code through say.
void reportMessageBaseError(MsgResult result) { sayMessageBaseError(result, nullptr); }

// The area, or why it could not be opened; a user break stops the retries.
Result openAreaWithRetries(MsgApi& api, const MessageArea& config, std::unique_ptr<MsgArea>& area) {
  MsgResult opened = msgOpenArea(api, config.path, 0, config.type, area);
  for (int retries = 0; opened.code() == kMsgInUse && retries < kAreaRetries; ++retries) {
    if (!pauseBeforeRetry()) return Result::failed(Failure::kUserBreak);
    opened = msgOpenArea(api, config.path, 0, config.type, area);
  }
  if (opened.ok()) return {};
  Result failed = Result::failed(Failure::kMessageAreaCannotOpen, config.path);
  failed.detail = messageBaseErrorText(opened);
  return failed;
}

}  // namespace

// One message of the run in its area. The output channels write into it;
// it tells the run when a part of it is lost.
class RunMessage : public MessageSink {
 public:
  RunMessage(std::string areaName, std::unique_ptr<MsgArea> area,
             std::unique_ptr<MessageWriter> writer)
      : areaName_(std::move(areaName)), area_(std::move(area)), writer_(std::move(writer)) {}

  void appendText(const char* format, va_list args) override {
    if (*stopped_) return;
    check(writer_->append(format, args));
  }

  bool sharesAreaWith(const RunMessage& other) const {
    return area_->type() == other.area_->type() && area_->path() == other.area_->path();
  }
  // Another message into the same area: once a part of either cannot be
  // written, neither writes any more.
  void shareStopWith(const RunMessage& other) { stopped_ = other.stopped_; }

  // Writes the last part unless discard is set (once). A last part that
  // is lost counts at once, so that the run's closing line can give the
  // errorlevel it ends with; it is told when the area is closed, after
  // that line.
  void writeLastPart(bool discard) {
    if (!writer_) return;
    holdLoss_ = true;
    check(closeMessageWriter(writer_, discard || *stopped_));
  }

  // Writes the last part unless it was written or discard is set, then
  // closes the area.
  void close(bool discard) {
    writeLastPart(discard);
    tellLoss();
    MsgResult closed = msgCloseArea(area_);
    if (!closed.ok()) reportMessageBaseError(closed);
    area_.reset();
  }

 private:
  // The part is lost (the kit has already retried a base held by another
  // program), or the base turned out damaged: the message in that area
  // could only go on with a hole, so nothing more is written there. That
  // is said once, also in the report while its own area still takes it,
  // and the run does not end 0: it gets the errorlevel of an area that
  // cannot be opened, unless another failure has set one (the 100 of a run
  // that compiled nothing is no failure). The run goes on.
  void check(MsgResult result) {
    if (result.ok() || *stopped_) return;
    *stopped_ = true;
    lost_ = result;
    if (holdLoss_) {
      recordFailure(Failure::kReportPartLost);
    } else {
      tellLoss();
    }
  }

  void tellLoss() {
    if (!lost_) return;
    sayFailure(Failure::kReportPartLost, areaName_.c_str());
    sayMessageBaseError(*lost_, report());
    lost_.reset();
  }

  std::string areaName_;  // as the configuration names it
  std::unique_ptr<MsgArea> area_;
  std::unique_ptr<MessageWriter> writer_;
  std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);
  bool holdLoss_ = false;  // the last part is written: a loss is told on closing
  std::optional<MsgResult> lost_;  // a part lost and not yet told
};

RunMessages::RunMessages() = default;

// Messages that outlive their areas' closing (a run that ended before it)
// are no longer reached by the output channels.
RunMessages::~RunMessages() {
  RunState& state = runState();
  if (report_ && state.reportMessage == report_.get()) state.reportMessage = nullptr;
  if (comments_ && state.commentsMessage == comments_.get()) state.commentsMessage = nullptr;
}

Result RunMessages::openMessage(const GlobalConfig& global, const MessageArea& config,
                                const char* subject, std::unique_ptr<RunMessage>& message) {
  std::unique_ptr<MsgArea> area;
  if (Result opened = openAreaWithRetries(api_, config, area); !opened.ok()) return opened;
  // MsgTo without a name leaves the addressee open: the report still goes
  // to the usual one.
  const std::string to = global.msgTo ? *global.msgTo : std::string("SysOp");
  std::unique_ptr<MessageWriter> writer =
      createMessageWriter(area.get(), serials_, buildProfile().identity, global.msgFromNode, to,
                          global.msgToNode, subject, global.msgAttr, std::nullopt, global.msgSize);
  message = std::make_unique<RunMessage>(config.path, std::move(area), std::move(writer));
  return {};
}

Result RunMessages::openMessageAreas(const GlobalConfig& global,
                                     const std::optional<std::string>& stateFile) {
  if (!msgOpenApi(api_, 0, 0).ok()) return Result::failed(Failure::kMsgApiInit);
  interfaceOpen_ = true;
  serials_ = MessageSerials(messageSerialFileName(stateFile));
  RunState& state = runState();
  if (!global.msgLogArea.path.empty()) {
    say("Reporting to \"%s\"\n", global.msgLogArea.path.c_str());
    Result opened = openMessage(global, global.msgLogArea, "Nodelist Compilation Report", report_);
    if (!opened.ok()) return opened;
    state.reportMessage = report_.get();
  }
  if (!global.msgRemArea.path.empty()) {
    say("Sending Nodelist Comments to \"%s\"\n", global.msgRemArea.path.c_str());
    Result opened = openMessage(global, global.msgRemArea, "Nodelist Comments", comments_);
    if (!opened.ok()) return opened;
    state.commentsMessage = comments_.get();
  }
  // Both messages in one area: a part of either that cannot be written
  // stops both, and it is said once.
  if (report_ && comments_ && report_->sharesAreaWith(*comments_)) {
    comments_->shareStopWith(*report_);
  }
  return {};
}

void RunMessages::writeLastParts(bool discard) {
  if (!interfaceOpen_) return;
  RunState& state = runState();
  state.reportMessage = nullptr;
  state.commentsMessage = nullptr;
  if (report_) report_->writeLastPart(discard);
  if (comments_) comments_->writeLastPart(discard);
}

void RunMessages::closeMessageAreas(bool discard) {
  if (!interfaceOpen_) return;
  RunState& state = runState();
  state.reportMessage = nullptr;
  if (report_) report_->close(discard);
  report_.reset();
  state.commentsMessage = nullptr;
  if (comments_) comments_->close(discard);
  comments_.reset();
  interfaceOpen_ = false;
  if (!msgCloseApi(api_).ok()) say("Error closing MsgApi !\n");
}

}  // namespace korvane
