// Opening and closing the report and comments areas of the run.
#include "report/message_report.h"

#include <memory>

#include "common/build_profile.h"
#include "common/platform.h"
#include "report/message_serial.h"
#include "report/message_writer.h"
#include "report/msgbase.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// A locked area is tried once more after each of ten one-second waits.
constexpr int kAreaRetries = 10;

struct RunMessage {
  std::unique_ptr<MsgArea> area;
  std::unique_ptr<MessageWriter> writer;
};

bool gInterfaceOpen = false;
RunMessage gReport;
RunMessage gComments;

std::unique_ptr<MsgArea> openAreaWithRetries(const MessageArea& config) {
  std::unique_ptr<MsgArea> area = msgOpenArea(config.path, 0, config.type);
  for (int retries = 0; !area && msgError() == kMsgInUse && retries < kAreaRetries; ++retries) {
    platform().sleepSeconds(1);
    area = msgOpenArea(config.path, 0, config.type);
  }
  return area;
}

void openRunMessage(const GlobalConfig& global, const MessageArea& config, const char* subject,
                    RunMessage& message, MessageSink*& sink) {
  message.area = openAreaWithRetries(config);
  if (!message.area) {
    say("Cannot open message area \"%s\"\n", config.path.c_str());
    reportMessageBaseError();
    endRun(kMsgAreaOpen);
  }
  // MsgTo without a name leaves the addressee open: the report still goes
  // to the usual one.
  const std::string to = global.msgTo ? *global.msgTo : std::string("SysOp");
  message.writer = createMessageWriter(message.area.get(), buildProfile().identity,
                                       global.msgFromNode, to, global.msgToNode, subject,
                                       global.msgAttr, std::nullopt, global.msgSize);
  message.writer->setAreaName(config.path);
  sink = message.writer.get();
}

void closeRunMessage(RunMessage& message, MessageSink*& sink, bool discard) {
  sink = nullptr;
  closeMessageWriter(message.writer, discard);
  if (message.area && msgCloseArea(message.area) != kMsgOk) reportMessageBaseError();
  message.area.reset();
}

}  // namespace

void openMessageAreas(const GlobalConfig& global, const std::optional<std::string>& stateFile) {
  if (msgOpenApi(0, 0) != kMsgOk) {
    say("Error initializing MSGAPI !\n");
    endRun(kMsgApiInit);
  }
  gInterfaceOpen = true;
  useMessageSerialFile(messageSerialFileName(stateFile));
  RunState& state = runState();
  if (!global.msgLogArea.path.empty()) {
    say("Reporting to \"%s\"\n", global.msgLogArea.path.c_str());
    openRunMessage(global, global.msgLogArea, "Nodelist Compilation Report", gReport,
                   state.reportMessage);
  }
  if (!global.msgRemArea.path.empty()) {
    say("Sending Nodelist Comments to \"%s\"\n", global.msgRemArea.path.c_str());
    openRunMessage(global, global.msgRemArea, "Nodelist Comments", gComments,
                   state.commentsMessage);
  }
  // Both messages in one area: a part of either that cannot be written
  // stops both, and it is said once.
  if (gReport.area && gComments.area && gReport.area->type() == gComments.area->type() &&
      gReport.area->path() == gComments.area->path()) {
    gComments.writer->shareAreaWith(*gReport.writer);
  }
}

void closeMessageAreas(bool discard) {
  if (!gInterfaceOpen) return;
  RunState& state = runState();
  closeRunMessage(gReport, state.reportMessage, discard);
  closeRunMessage(gComments, state.commentsMessage, discard);
  gInterfaceOpen = false;
  if (msgCloseApi() != kMsgOk) say("Error closing MsgApi !\n");
}

bool messageAreasOpen() { return gInterfaceOpen; }

}  // namespace korvane
