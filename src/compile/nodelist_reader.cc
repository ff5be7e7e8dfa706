// The nodelist reader: one input list, line by line, into data records and
// index entries, with the listings, comments and exports on the way.
//
// Lines are read as bytes (CR LF included, which the nodelist CRC covers)
// with at most 511 bytes per read; a longer line arrives in pieces and each
// piece is handled as a line of its own. A line whose first byte is 0x1A
// ends the list. The CRC runs over every byte read; for everything else a
// line ends at its first NUL byte, so a NUL cannot smuggle bytes past the
// fields. CR LF is removed from the end of a line, and so is a lone LF: a
// list written with LF line ends must not carry the LF in its last flag
// (where it would hide CM or a typedef flag), in its listing lines or in its
// exports. A data line has the comma-separated fields keyword, number,
// system name, location, sysop name, phone, baud and the flag list (the
// rest of the line).
#include "compile/nodelist_reader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/build_profile.h"
#include "common/encoding.h"
#include "common/platform.h"
#include "compile/address_context.h"
#include "compile/data_record.h"
#include "compile/entry_store.h"
#include "compile/export_segments.h"
#include "compile/listing.h"
#include "compile/override_tables.h"
#include "compile/phone_translation.h"
#include "maint/export_finish.h"
#include "maint/external_command.h"
#include "maint/nodelist_crc.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kLineBuffer = 512;  // at most 511 bytes per read
constexpr std::size_t kMaxHeaderTitle = 71;
constexpr std::size_t kMaxSysopName = 40;
constexpr char kEndOfFile = 0x1A;

// A decimal number as the C library reads it: leading blanks, an optional
// sign, digits; anything after them is ignored. Out-of-range values wrap
// modulo 2^32 (the callers keep 16 or 32 bits), so no input can overflow.
uint32_t readNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
  return negative ? 0u - value : value;
}

void upperCaseAscii(char* text) {
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

void upperCaseAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

uint16_t levelBits(int level) {
  switch (level) {
    case kLevelHub: return kV7FlagHub;
    case kLevelHost: return kV7FlagHost;
    case kLevelRegion: return kV7FlagRegion;
    case kLevelZone: return kV7FlagZone;
    default: return 0;
  }
}

// The dialling data of the last coordinator line, for entries redirected
// to it.
struct CoordinatorRoute {
  std::string dialString;
  uint16_t nodeFlags = 0;
  uint32_t baud = 300;
  uint8_t modemType = 0;
  uint16_t callCost = 0;
  uint16_t messageFee = 0;
  const PasswordOverride* password = nullptr;
};

// "John_Q_Public" becomes "Public, John Q": the part after the last
// underscore first. The name is cut to 40 characters before, so the result
// has at most 41.
void makeSysopName(const char* field, char* out) {
  std::string_view name(field, strnlen(field, kMaxSysopName));
  std::size_t underscore = name.rfind('_');
  std::size_t at = 0;
  auto put = [&](std::string_view part) { at += part.copy(out + at, part.size()); };
  if (underscore == std::string_view::npos) {
    put(name);
  } else {
    put(name.substr(underscore + 1));
    put(", ");
    std::size_t start = at;
    put(name.substr(0, underscore));
    for (std::size_t i = start; i < at; ++i) {
      if (out[i] == '_') out[i] = ' ';
    }
  }
  out[at] = '\0';
}

class ListCompiler {
 public:
  ListCompiler(const Configuration& config, ListDef& list, CompileContext& context,
               const CompileDef& compileDef)
      : config_(config),
        global_(config.global),
        list_(list),
        options_(list.options),
        context_(context),
        compileDef_(compileDef) {}

  bool run(bool& exportNeededFlag);

 private:
  void openListFile();
  long readLine();
  void readHeader();
  void handleLine(long length);
  void handleDataLine(std::size_t length);
  bool rejectedByFilter(const FidoAddress& address) const;
  bool sysopEntryDue(const FidoAddress& address) const;
  void writeEntry(const V7RecordInput& record, bool sysopMade);
  void resetRoute();
  void cutDataFile();
  void logEntry(const char* what, const FidoAddress& address);

  const Configuration& config_;
  const GlobalConfig& global_;
  ListDef& list_;
  const CompileOptions& options_;
  CompileContext& context_;
  const CompileDef& compileDef_;

  std::unique_ptr<OverrideTables> listTables_;
  ListingState listing_;
  std::unique_ptr<InputStream> input_;
  bool hasExports_ = false;
  bool hasAddressFilter_ = false;
  bool hasSysopFilter_ = false;
  bool sysopIndexWanted_ = false;

  bool verifyCrc_ = false;
  uint16_t crc_ = 0;
  uint32_t expectedCrc_ = 0;

  AddressContext address_;
  CoordinatorRoute route_;

  // Working buffers, reserved once per list.
  char line_[kLineBuffer]{};
  char exportCopy_[kLineBuffer]{};
  std::string flags_;
  PhoneTranslation translation_;
  uint8_t record_[kV7MaxRecordSize]{};
};

void ListCompiler::resetRoute() {
  route_.dialString.clear();
  route_.nodeFlags = 0;
  route_.baud = 300;
  route_.modemType = 0;
  route_.callCost = static_cast<uint16_t>(global_.costNullPhoneCost);
  route_.messageFee = static_cast<uint16_t>(global_.costNullPhoneFee);
  route_.password = nullptr;
}

void ListCompiler::openListFile() {
  auto file = platform().open(list_.name, Access::Read, Share::DenyWrite);
  if (!file) {
    say("Could not open Nodelist File \"%s\"\n", list_.name.c_str());
    endRun(kListMissing);
  }
  input_ = std::make_unique<InputStream>(std::move(file), buildProfile().streamBuffer);
}

// The next piece of the list: its length, 0 at the end. A read error ends
// the run like an unreadable list, rather than compiling half a list.
long ListCompiler::readLine() {
  long length = input_->readLine(line_, sizeof line_);
  if (length < 0 || input_->failed()) {
    say("Could not read Nodelist File \"%s\"\n", list_.name.c_str());
    input_->close();
    endRun(kListMissing);
  }
  return length;
}

bool ListCompiler::run(bool& exportNeededFlag) {
  listTables_ = buildOverrideTables(list_.overrides);
  openListings(listing_, options_);
  if (!options_.beforeCompile.empty()) runExternalCommand(options_.beforeCompile, list_.name, "");
  hasExports_ = !list_.exports.empty();
  if (hasExports_ &&
      startExports(config_, list_, list_.state.listTime, list_.state.listDay, list_.name)) {
    exportNeededFlag = true;
  }
  const NodeOverrides& top = compileDef_.overrides;
  const NodeOverrides& own = list_.overrides;
  hasAddressFilter_ = !top.incAddr.empty() || !top.excAddr.empty() || !own.incAddr.empty() ||
                      !own.excAddr.empty();
  hasSysopFilter_ = !top.incSysOp.empty() || !own.incSysOp.empty();
  sysopIndexWanted_ = (!compileDef_.sysopIndexPath.empty() || !compileDef_.userListPath.empty()) &&
                      options_.sysOpLst;
  address_.previousLevel = kLevelPlain;
  resetRoute();  // empty: nothing can be redirected before a coordinator

  openListFile();
  long length = readLine();
  if (length == 0) {
    say("Could not read Nodelist File \"%s\"\n", list_.name.c_str());
    input_->close();
    endRun(kListMissing);
  }

  // The header line ";A ... : crc" gives the listing title and the CRC.
  std::string_view first(line_, static_cast<std::size_t>(length));
  std::size_t colon = first.find(':');
  if (first.substr(0, 3) == ";A " && colon != std::string_view::npos) {
    verifyCrc_ = list_.runFlags.verifyCrc;
    if (verifyCrc_) {
      std::string number(first.substr(colon + 1));
      expectedCrc_ = readNumber(number.c_str());
      crc_ = 0;
    }
    std::string_view title = first.substr(3, kMaxHeaderTitle);
    title = title.substr(0, title.find(':'));
    listing_.title.assign(title);
    listing_.title += "- P";
    length = readLine();
    if (length == 0) {
      say("Empty Nodelist File \"%s\"\n", list_.name.c_str());
      input_->close();
      endRun(kListMissing);
    }
  } else {
    list_.runFlags.verifyCrc = false;
    verifyCrc_ = false;
    listing_.title = "Private List - P";
  }

  writePageHeader(listing_);
  sayAndReport(report(), "Processing \"%s\"\n", list_.name.c_str());
  if (options_.msgRem) addToMessage(comments(), "\r\rComments in \"%s\"\r\r", list_.name.c_str());
  resetAddressContext(address_, list_.defaultAddress, options_.germanPointList);

  while (length > 0 && line_[0] != kEndOfFile) {
    if (verifyCrc_) {
      crc_ = updateNodelistCrc(std::string_view(line_, static_cast<std::size_t>(length)), crc_);
    }
    handleLine(length);
    length = readLine();
  }

  input_->close();
  input_.reset();
  if (hasExports_) finishExports(config_, list_);

  bool result = true;
  if (verifyCrc_ && crc_ != static_cast<uint16_t>(expectedCrc_)) {
    say("\n\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n", crc_,
        static_cast<uint16_t>(expectedCrc_));
    recordFailure(kListCrcError);
    result = runState().options.continueOnCrcError;
  }
  addToMessage(report(), "\"%s\" processed%s\r\r", list_.name.c_str(),
               result ? "." : " with ERRORS.");
  if (!options_.afterCompile.empty()) runExternalCommand(options_.afterCompile, list_.name, "");
  closeListings(listing_);
  freeOverrideTables(listTables_);
  return result;
}

void ListCompiler::handleLine(long readLength) {
  std::size_t length = strnlen(line_, static_cast<std::size_t>(readLength));
  if (length < 2) return;
  if (line_[length - 2] == '\r') {
    length -= 2;
  } else if (line_[length - 1] == '\n') {
    length -= 1;
  }
  line_[length] = '\0';
  if (line_[0] == ';') {
    handleCommentLine(listing_, options_, line_);
    return;
  }
  handleDataLine(length);
}

bool ListCompiler::rejectedByFilter(const FidoAddress& address) const {
  const NodeOverrides& top = compileDef_.overrides;
  const NodeOverrides& own = list_.overrides;
  int16_t region = address_.region;
  int16_t hub = address_.hub;
  if (!top.incAddr.empty() && !matchesPatternList(address, region, hub, top.incAddr)) return true;
  if (!top.excAddr.empty() && matchesPatternList(address, region, hub, top.excAddr)) return true;
  if (!own.incAddr.empty() && !matchesPatternList(address, region, hub, own.incAddr)) return true;
  if (!own.excAddr.empty() && matchesPatternList(address, region, hub, own.excAddr)) return true;
  return false;
}

bool ListCompiler::sysopEntryDue(const FidoAddress& address) const {
  if (!sysopIndexWanted_) return false;
  if (!hasSysopFilter_) return true;
  const NodeOverrides& top = compileDef_.overrides;
  const NodeOverrides& own = list_.overrides;
  int16_t region = address_.region;
  int16_t hub = address_.hub;
  if (!top.incSysOp.empty() && !matchesPatternList(address, region, hub, top.incSysOp)) {
    return false;
  }
  return own.incSysOp.empty() || matchesPatternList(address, region, hub, own.incSysOp);
}

void ListCompiler::logEntry(const char* what, const FidoAddress& address) {
  addToMessage(report(), "%d:%d/%d.%d %s\r", static_cast<uint16_t>(address.zone),
               static_cast<uint16_t>(address.net), static_cast<uint16_t>(address.node),
               static_cast<uint16_t>(address.point), what);
}

void ListCompiler::handleDataLine(std::size_t length) {
  if (hasExports_) std::memcpy(exportCopy_, line_, length + 1);

  // Fields 1 to 7 end at the first seven commas; the flag list is the rest.
  char* fields[8];
  char* cursor = line_;
  for (int i = 0; i < 7; ++i) {
    fields[i] = cursor;
    char* comma = std::strchr(cursor, ',');
    if (comma) {
      *comma = '\0';
      cursor = comma + 1;
    } else {
      cursor += std::strlen(cursor);
    }
  }
  fields[7] = cursor;
  char* keyword = fields[0];
  upperCaseAscii(keyword);
  const int16_t number = static_cast<int16_t>(readNumber(fields[1]));
  if (number == 0) return;

  KeywordKind kind = classifyKeyword(keyword);
  bool held = false;
  switch (kind) {
    case KeywordKind::Down: ++context_.down; return;
    case KeywordKind::Unknown: ++context_.unknown; return;
    case KeywordKind::Zone: ++context_.zoneCoordinators; break;
    case KeywordKind::Region: ++context_.regionalCoordinators; break;
    case KeywordKind::Host:
      if (!options_.germanPointList) ++context_.networkCoordinators;
      break;
    case KeywordKind::Hub: ++context_.hubCoordinators; break;
    case KeywordKind::Hold: held = true; [[fallthrough]];
    case KeywordKind::Pvt: keyword[0] = '\0'; break;
    default: break;
  }

  int level = levelOf(kind);
  if (kind == KeywordKind::Boss || kind == KeywordKind::Node) resetRoute();
  bool goesOn = advanceAddress(address_, kind, number, fields[1], fields[2],
                               options_.germanPointList);
  if (level >= kLevelHost || kind == KeywordKind::Boss) {
    consolePrint("%hd:%hd          \r", address_.zone, address_.net);
  }
  if (!goesOn) return;
  if (kind == KeywordKind::Node) level = kLevelPlain;

  const FidoAddress address = address_.address();
  const bool isPoint = address.point != 0;
  if (isPoint) {
    ++context_.points;
  } else {
    ++context_.nodes;
  }

  if (hasExports_) {
    exportLine(list_, std::string_view(exportCopy_, length), address, address_.region,
               address_.hub);
  }

  if (hasAddressFilter_ && rejectedByFilter(address) && level < options_.incCoord) {
    ++context_.excluded;
    return;
  }

  const char* systemName = fields[2];
  const char* location = fields[3];
  const char* sysopName = fields[4];
  const char* phone = fields[5];
  const uint32_t baud = readNumber(fields[6]);
  const char* flagList = fields[7];

  if (listing_.open() && address_.previousLevel != kLevelNode &&
      address_.previousLevel != kLevelBoss) {
    ListingEntry entry;
    entry.keyword = keyword;
    entry.number = number;
    entry.systemName = systemName;
    entry.phone = phone;
    entry.location = location;
    entry.sysopName = sysopName;
    entry.baud = baud;
    entry.flags = flagList;
    entry.level = level;
    writeListingEntry(listing_, entry);
  }

  // Overrides; the listing above shows the list's own values.
  const OverrideTables* top = context_.compileTables;
  const OverrideTables* own = listTables_.get();
  if (auto* nodeFlags = findOverride<OverrideKind::NodeFlags>(address, own, top)) {
    flags_.assign(nodeFlags->flags);
  } else {
    flags_.assign(flagList);
  }
  upperCaseAscii(flags_);
  const PhoneOverride* phoneOverride = findOverride<OverrideKind::Phone>(address, own, top);
  if (phoneOverride) phone = phoneOverride->phone.c_str();
  const PasswordOverride* password = findOverride<OverrideKind::Password>(address, own, top);

  bool nullPhone = false;
  bool redirected = false;
  if (!(phone[0] >= '0' && phone[0] <= '9' && (!held || phoneOverride))) {
    if (global_.noRedir || isPoint || password || route_.password || route_.dialString.empty() ||
        level > kLevelPlain) {
      nullPhone = true;
      ++context_.nullPhone;
      if ((options_.msgLog & kLogNullPhone) && (!isPoint || (options_.msgLog & kLogPoints))) {
        logEntry("Null Phone", address);
      }
    } else {
      redirected = true;
      ++context_.redirected;
      if (options_.msgLog & kLogRedirected) logEntry("Redirected", address);
    }
  }

  V7RecordInput record;
  record.address = address;
  record.hubOrPoint = isPoint ? address.point : address_.hub;
  record.baud = baud;
  record.redirected = redirected;
  record.systemName = systemName;
  record.location = location;
  record.sysopName = sysopName;
  uint16_t nodeFlags = 0;
  if (!redirected) {
    translatePhone(global_, phone, nullPhone, flags_, translation_);
    record.modemType = modemTypeOf(flags_, global_.typeTable, global_.bitType);
    if (hasFlag(flags_, "CM")) nodeFlags |= kV7FlagCm;
    record.callCost = translation_.cost;
    record.messageFee = translation_.fee;
    if (auto* cost = findOverride<OverrideKind::Cost>(address, own, top)) {
      record.callCost = static_cast<uint16_t>(cost->cost);
      record.messageFee = static_cast<uint16_t>(cost->fee);
    }
    record.dialString = translation_.dialString;
    if (password) record.password = password->password;
  }

  if (!global_.noRedir) {
    if (level > kLevelPlain) {
      route_.dialString.assign(record.dialString);
      route_.nodeFlags = nodeFlags;
      route_.baud = baud;
      route_.modemType = record.modemType;
      route_.callCost = record.callCost;
      route_.messageFee = record.messageFee;
      route_.password = password;
    } else if (redirected) {
      record.dialString = route_.dialString;
      nodeFlags |= route_.nodeFlags;
      record.baud = route_.baud;
      record.modemType = route_.modemType;
      record.callCost = route_.callCost;
      record.messageFee = route_.messageFee;
      if (route_.password) record.password = route_.password->password;
    }
  }

  nodeFlags |= levelBits(level);
  if (isPoint) nodeFlags |= kV7FlagPoint;
  if (auto* flags = findOverride<OverrideKind::Flags>(address, own, top)) nodeFlags |= flags->bits;
  record.nodeFlags = nodeFlags;

  bool sysopMade = false;
  if (sysopEntryDue(address)) {
    char name[kSysopNameField];
    makeSysopName(sysopName, name);
    uint8_t sysDup = inAddressList(address, compileDef_.sysDup) ? 1 : 0;
    if (context_.memoryMode()) {
      appendStoreEntry(*context_.store, address, context_.dataOffset, sysDup, name);
      sysopMade = true;
    } else if (context_.sysopEntryFile) {
      uint8_t entry[kSysopEntrySize];
      encodeSysopEntry(entry, context_.dataOffset, address, name, sysDup);
      if (!context_.sysopEntryFile->write(entry, sizeof entry)) {
        cutDataFile();
        say("\nDisk Full writing SysOpLst.$$$\n\n");
        endRun(kDiskFull);
      }
      sysopMade = true;
    }
  }
  writeEntry(record, sysopMade);
}

// Neither a full disk nor a break may leave a data file that looks whole
// (the sysop entries' disk is the same disk, so they count as well).
void ListCompiler::cutDataFile() {
  context_.dataFile->flush();
  context_.dataFile->file().truncate(0);
}

void ListCompiler::writeEntry(const V7RecordInput& record, bool sysopMade) {
  std::size_t size = buildDataRecord(record, record_);
  bool written = context_.dataFile->write(record_, size);
  if (context_.memoryMode()) {
    if (!sysopMade) appendStoreEntry(*context_.store, record.address, context_.dataOffset, 0, "");
  } else if (context_.addressEntryFile) {
    uint8_t entry[kAddressEntrySize];
    encodeAddressEntry(entry, record.address, context_.dataOffset);
    written = context_.addressEntryFile->write(entry, sizeof entry) && written;
  }
  context_.dataOffset += static_cast<uint32_t>(size);

  if (!written || userBreakPending()) {
    cutDataFile();
    if (!written) {
      say("\n\nDisk Full writing nodelist files !\n\n");
      endRun(kDiskFull);
    }
    endRun(kUserBreak);
  }
}

}  // namespace

bool compileList(const Configuration& config, ListDef& list, CompileContext& context,
                 const CompileDef& compileDef, bool& exportNeededFlag) {
  auto compiler = std::make_unique<ListCompiler>(config, list, context, compileDef);
  return compiler->run(exportNeededFlag);
}

}  // namespace korvane
