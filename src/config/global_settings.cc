#include "config/global_settings.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/address.h"
#include "common/build_profile.h"
#include "common/decimal.h"
#include "common/path.h"
#include "config/archiver_defs.h"
#include "config/dial_cost_tables.h"
#include "config/node_overrides.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr uint32_t kMaxMsgSize = 4294966879u;

void skipLeadingBlanks(std::string_view& cursor) {
  while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
}

// A file that must be named (CompressCfg, statuslog), made a full path.
std::string requiredFile(const ConfigReader& reader, std::string_view& cursor) {
  std::string path;
  if (!readPathToken(reader, cursor, PathMode::File, "", path)) configLineError(reader);
  return path;
}

// A directory that must be named (tmppath, InputPath, ArcPath).
void readDirectory(ReadContext& context, std::string_view keyword, std::string_view& cursor,
                   DirectoryMaking making, std::string& path) {
  if (!readPathToken(context.reader, cursor, PathMode::Directory, "", path)) {
    configLineError(context.reader);
  }
  noteDirectory(context, path, keyword, making);
}

// MsgLogArea and MsgRemArea: path [-$]; -$ (exactly) is a Squish base.
void readMessageArea(const ConfigReader& reader, std::string_view& cursor, MessageArea& area) {
  skipLeadingBlanks(cursor);
  warnUnexpandedName(reader, cursor);
  std::string path = readQuotedDirectory(cursor);
  if (path.empty()) configLineError(reader);
  area.path = path;
  area.type = MessageAreaType::StoredMessages;
  if (readToken(cursor) == "-$") {
    area.type = MessageAreaType::Squish;
    area.path.pop_back();  // a base is named by its file name, not a directory
  }
}

// The directory that holds a message area: a Squish base's files lie in it,
// a *.MSG area is the directory itself. The report makes it when missing.
void noteAreaDirectory(ReadContext& context, std::string_view keyword, const MessageArea& area) {
  std::string path = fullPath(area.path);
  path = area.type == MessageAreaType::Squish ? directoryPart(path) : path + "/";
  noteDirectory(context, path, keyword, DirectoryMaking::WhenUsed);
}

// The whole rest must be the number in its plain decimal form, within 32
// bits.
void readMsgSize(const ConfigReader& reader, std::string_view& cursor, uint32_t& size) {
  std::optional<uint32_t> value = plainNumber(readRestOfLine(cursor));
  if (!value) configLineError(reader);
  size = *value > kMaxMsgSize ? kMaxMsgSize : *value;
}

uint16_t messageAttributes(std::string_view letters) {
  uint16_t bits = 0;
  for (char c : letters) {
    switch (c) {
      case 'P': case 'p': bits |= 0x0001; break;
      case 'K': case 'k': bits |= 0x0080; break;
      case 'C': case 'c': bits |= 0x0002; break;
      case 'H': case 'h': bits |= 0x0200; break;
      case 'D': case 'd': bits |= 0x0202; break;
      default: break;
    }
  }
  return bits;
}

// [zone:]net/node[.point], nothing else in the token.
FidoAddress readMessageAddress(const ConfigReader& reader, std::string_view& cursor) {
  std::string token = readToken(cursor);
  FidoAddress address;
  if (!parseWholeMessageAddress(token, address)) configLineError(reader);
  return address;
}

void stopReadingOnFailure(const ConfigReader& reader, const Result& step) {
  if (!step.ok()) stopReading(reader, step);
}

void readCompressCfg(const ConfigReader& reader, std::string_view& cursor, GlobalConfig& global) {
  std::string path = requiredFile(reader, cursor);
  // Pack methods read so far keep pointing into the earlier definitions.
  global.retiredArchivers.insert(global.retiredArchivers.end(), global.archivers.begin(),
                                 global.archivers.end());
  // Named, even when a check finds it unreadable: the lines that need it
  // are not errors of their own.
  global.archiversLoaded = true;
  ArchiverList archivers;
  stopReadingOnFailure(reader, loadArchivers(path, archivers, &reader));
  global.archivers = std::move(archivers);
}

}  // namespace

bool applyGlobalKeyword(ReadContext& context, std::string_view keyword, std::string_view& cursor) {
  const ConfigReader& reader = context.reader;
  GlobalConfig& global = context.config.global;
  auto is = [&](const char* word) { return equalsIgnoreCase(keyword, word); };

  if (is("tmppath")) {
    readDirectory(context, keyword, cursor, DirectoryMaking::AtStart, global.tmpPath);
  } else if (is("StatePath")) {
    // Not created: a directory of the system, made when the program is installed.
    readDirectory(context, keyword, cursor, DirectoryMaking::No, global.statePath);
  } else if (is("FileMode")) {
    // The small-memory build always works through files.
    if (!buildProfile().smallMemory) global.memoryMode = false;
  } else if (is("Priority")) {
    // no effect on this platform
  } else if (is("CompressCfg")) {
    readCompressCfg(reader, cursor, global);
  } else if (is("statuslog")) {
    global.statusLogPath = requiredFile(reader, cursor);
    noteDirectory(context, directoryPart(global.statusLogPath), keyword, DirectoryMaking::No);
    if (!reader.check) stopReadingOnFailure(reader, openStatusLog(global.statusLogPath));
  } else if (is("InputPath")) {
    readDirectory(context, keyword, cursor, DirectoryMaking::AtStart, global.inputPath);
  } else if (is("ArcPath")) {
    readDirectory(context, keyword, cursor, DirectoryMaking::No, global.arcPath);
  } else if (is("killafter")) {
    global.killAfter = true;
  } else if (is("KillSource")) {
    global.killSource = true;
  } else if (is("BeforeKillSource")) {
    global.beforeKillSource = readRestOfLine(cursor);
    if (global.beforeKillSource.empty()) configLineError(reader);
    noteCommand(reader, global.beforeKillSource);
  } else if (is("dash2comma")) {
    global.dash2comma = true;
  } else if (is("nodash")) {
    global.nodash = true;
  } else if (is("noreport")) {
    global.noreport = true;
  } else if (is("V7BugFix")) {
    global.v7BugFix = true;
  } else if (is("cost")) {
    readCostTable(context);
  } else if (is("dial")) {
    readDialTable(context);
  } else if (is("NoRedir")) {
    global.noRedir = true;
  } else if (is("typedef")) {
    readTypedefTable(context);
  } else if (is("BitType")) {
    global.bitType = true;
  } else if (is("MsgLogArea")) {
    readMessageArea(reader, cursor, global.msgLogArea);
    noteAreaDirectory(context, keyword, global.msgLogArea);
  } else if (is("MsgRemArea")) {
    readMessageArea(reader, cursor, global.msgRemArea);
    noteAreaDirectory(context, keyword, global.msgRemArea);
  } else if (is("MsgSize")) {
    readMsgSize(reader, cursor, global.msgSize);
  } else if (is("MsgFromNode")) {
    global.msgFromNode = readMessageAddress(reader, cursor);
  } else if (is("MsgToNode")) {
    global.msgToNode = readMessageAddress(reader, cursor);
  } else if (is("MsgTo")) {
    std::string name = readText(cursor);
    if (name.empty()) {
      global.msgTo.reset();
    } else {
      global.msgTo = name;
    }
  } else if (is("MsgAttr")) {
    global.msgAttr = messageAttributes(readText(cursor));
  } else if (is("CostNullPhone")) {
    readCostAndFee(reader, cursor, global.costNullPhoneCost, global.costNullPhoneFee);
  } else {
    return false;
  }
  return true;
}

}  // namespace korvane
