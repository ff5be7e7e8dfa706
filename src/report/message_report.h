// The compilation report and the nodelist comments as messages in Squish or
// *.MSG areas: the report module of the run, which says what went wrong in
// the message bases and sets the errorlevel for it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/config_types.h"
#include "report/message_serial.h"
#include "report/msgbase.h"
#include "run/failures.h"

namespace korvane {

class RunMessage;

// The message areas of one run and the report and comments messages in
// them. The run sequence holds one for the whole run; while the areas are
// open the output channels reach the messages through runState().
class RunMessages {
 public:
  RunMessages();
  ~RunMessages();
  RunMessages(const RunMessages&) = delete;
  RunMessages& operator=(const RunMessages&) = delete;

  // Opens the message-base interface and the configured areas and creates
  // the report and comments writers (runState().reportMessage and
  // commentsMessage). Failure::kMsgApiInit or kMessageAreaCannotOpen (with
  // the message base's text as its detail) on failure, which ends the run;
  // what was opened until then stays open for closeMessageAreas. The MSGID
  // serials are kept in the serial file beside the state file (none: within
  // this run only).
  Result openMessageAreas(const GlobalConfig& global,
                          const std::optional<std::string>& stateFile = std::nullopt);
  // Writes the last parts of the report and then of the comments
  // (discarded when discard is set); the messages take no more text. A
  // last part that cannot be written gives the errorlevel of a message that
  // could not be written whole at once, and is told by closeMessageAreas.
  void writeLastParts(bool discard);
  // Writes the last parts that writeLastParts did not, tells those that
  // were lost, closes the areas and the interface. Failures to close are
  // only reported.
  void closeMessageAreas(bool discard);
  // The interface is open: closeMessageAreas has something to close.
  bool areasOpen() const { return interfaceOpen_; }

 private:
  Result openMessage(const GlobalConfig& global, const MessageArea& config, const char* subject,
                     std::unique_ptr<RunMessage>& message);

  MsgApi api_;  // outlives the areas below
  MessageSerials serials_;
  bool interfaceOpen_ = false;
  std::unique_ptr<RunMessage> report_;
  std::unique_ptr<RunMessage> comments_;
};

}  // namespace korvane
