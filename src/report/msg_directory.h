// *.MSG stored messages: a directory in which message N is the file "N.msg"
// (lower case, decimal), a 190-byte header followed by the zone and point
// lines, the control lines and the body, ending in one NUL.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "report/msgbase.h"

namespace korvane {

inline constexpr std::size_t kStoredHeaderSize = 190;
// Message numbers stay within 16 bits for the readers.
inline constexpr unsigned kStoredMaxNumber = 65535;

// The bytes of one stored message. INTL is added when either zone differs
// from the default zone, FMPT and TOPT for non-zero points, each only when
// the control information lacks it.
std::vector<uint8_t> buildStoredMessage(const MsgHeader& header, std::span<const uint8_t> text,
                                        std::span<const uint8_t> control, int defaultZone);

// The number of a stored message file name ("12.msg" in any case); 0 when
// the name is not one.
unsigned storedMessageNumber(const std::string& fileName);

// Opens (mode 0: creating the directory tree when missing) the area in the
// given directory.
MsgResult openStoredMessageArea(MsgApi& api, const std::string& directory,
                                std::unique_ptr<MsgArea>& area);

}  // namespace korvane
