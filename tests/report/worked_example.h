// The message of the format description's worked examples, as the writer's
// layer takes it: header, control information and text.
#pragma once

#include <string>

#include "report/msgbase.h"

namespace korvane::test {

inline MsgHeader exampleHeader() {
  MsgHeader h;
  h.attr = 0x0100;
  h.from = "Report Writer";
  h.to = "SysOp";
  h.subject = "Test Report";
  h.orig = {2, 240, 5, 0};
  h.dest = {2, 240, 1, 7};
  h.dateWritten = h.dateArrived = 0x70F55865;
  h.ftsDate = "05 Mar 24  14:07:42";
  return h;
}

inline const std::string kExampleControl("\x01MSGID: 2:240/5.0 65E7264E\0", 27);
inline const std::string kExampleText("Hello\r\r--- Writer 1.0 \r\0", 24);

}  // namespace korvane::test
