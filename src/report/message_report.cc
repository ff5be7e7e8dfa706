// Opening and closing the report and comments areas of the run, and what
// the run is told when a message base fails.
#include "report/message_report.h"

#include <optional>

#include "common/build_profile.h"
#include "common/platform.h"
#include "report/message_writer.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// A locked area is tried once more after each of ten one-second waits.
constexpr int kAreaRetries = 10;

// The text of the kit's error code, also into the message given (none:
// console and status log only).
void sayMessageBaseError(MsgResult result, MessageSink* message) {
  // Each text is its own format, so that the status log gets it as one line.
  switch (result.code()) {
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

// The text of the kit's error code through say.
void reportMessageBaseError(MsgResult result) { sayMessageBaseError(result, nullptr); }

MsgResult openAreaWithRetries(MsgApi& api, const MessageArea& config,
                              std::unique_ptr<MsgArea>& area) {
  MsgResult opened = msgOpenArea(api, config.path, 0, config.type, area);
  for (int retries = 0; opened.code() == kMsgInUse && retries < kAreaRetries; ++retries) {
    pauseBeforeRetry();
    opened = msgOpenArea(api, config.path, 0, config.type, area);
  }
  return opened;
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
    sayFailureAndReport(report(), Failure::kReportPartLost,
                        "Cannot write to message area \"%s\", message incomplete !\n",
                        areaName_.c_str());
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

std::unique_ptr<RunMessage> RunMessages::openMessage(const GlobalConfig& global,
                                                     const MessageArea& config,
                                                     const char* subject) {
  std::unique_ptr<MsgArea> area;
  MsgResult opened = openAreaWithRetries(api_, config, area);
  if (!opened.ok()) {
    say("Cannot open message area \"%s\"\n", config.path.c_str());
    reportMessageBaseError(opened);
    endRun(kMsgAreaOpen);
  }
  // MsgTo without a name leaves the addressee open: the report still goes
  // to the usual one.
  const std::string to = global.msgTo ? *global.msgTo : std::string("SysOp");
  std::unique_ptr<MessageWriter> writer =
      createMessageWriter(area.get(), serials_, buildProfile().identity, global.msgFromNode, to,
                          global.msgToNode, subject, global.msgAttr, std::nullopt, global.msgSize);
  return std::make_unique<RunMessage>(config.path, std::move(area), std::move(writer));
}

void RunMessages::openMessageAreas(const GlobalConfig& global,
                                   const std::optional<std::string>& stateFile) {
  if (!msgOpenApi(api_, 0, 0).ok()) {
    say("Error initializing MSGAPI !\n");
    endRun(kMsgApiInit);
  }
  interfaceOpen_ = true;
  serials_ = MessageSerials(messageSerialFileName(stateFile));
  RunState& state = runState();
  if (!global.msgLogArea.path.empty()) {
    say("Reporting to \"%s\"\n", global.msgLogArea.path.c_str());
    report_ = openMessage(global, global.msgLogArea, "Nodelist Compilation Report");
    state.reportMessage = report_.get();
  }
  if (!global.msgRemArea.path.empty()) {
    say("Sending Nodelist Comments to \"%s\"\n", global.msgRemArea.path.c_str());
    comments_ = openMessage(global, global.msgRemArea, "Nodelist Comments");
    state.commentsMessage = comments_.get();
  }
  // Both messages in one area: a part of either that cannot be written
  // stops both, and it is said once.
  if (report_ && comments_ && report_->sharesAreaWith(*comments_)) {
    comments_->shareStopWith(*report_);
  }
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
