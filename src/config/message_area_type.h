// The two kinds of message area a report can go to. The configuration
// names them and the message-base kit opens them; the values are the area
// types of the kit's interface.
#pragma once

namespace korvane {

enum class MessageAreaType : int {
  StoredMessages = 1,  // a directory of *.MSG files
  Squish = 2,          // a Squish base, NAME.sqd and NAME.sqi
};

}  // namespace korvane
