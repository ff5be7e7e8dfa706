// The nodelist reader: one input list, line by line, into data records and
// index entries, with the listings, comments and export lines on the way.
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

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/build_profile.h"
#include "common/comma_scan.h"
#include "common/decimal.h"
#include "common/nodelist_crc.h"
#include "common/platform.h"
#include "common/short_copy.h"
#include "common/stream.h"
#include "compile/binkd_nodes.h"
#include "compile/data_record.h"
#include "compile/export_segments.h"
#include "compile/listing.h"
#include "compile/override_tables.h"
#include "compile/phone_translation.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kMaxHeaderTitle = 71;
constexpr std::size_t kMaxSysopName = 40;
constexpr std::size_t kFieldsBeforeFlags = 7;
constexpr std::size_t kLongestKeyword = 6;  // "REGION"
constexpr char kEndOfFile = 0x1A;

char upperCaseLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Every known keyword has at most six letters; a longer one is unknown.
KeywordKind keywordKind(std::string_view keyword) {
  if (keyword.size() > kLongestKeyword) return KeywordKind::Unknown;
  char upper[kLongestKeyword];
  for (std::size_t i = 0; i < keyword.size(); ++i) upper[i] = upperCaseLetter(keyword[i]);
  return classifyKeyword(std::string_view(upper, keyword.size()));
}

// The fields of line, split at the commas that scan found inside it: the
// seven fields before the flag list, a missing one empty, and the flag list
// everything after the seventh comma. The entry is built in one piece: a
// default-built entry and field array cost more to clear than the split.
// readable: how many bytes from the line's start may be read (at least its
// length), which lets the two numbers be read a word at a time.
NodelistEntry entryOf(std::string_view line, const CommaScan& scan, std::size_t readable) {
  const char* const text = line.data();
  const std::size_t size = line.size();
  // Where each of the seven fields ends: at its comma, or at the end of the
  // line for the field that runs to it and every missing one after it (the
  // offsets are in order, so once one lies past the line all later do).
  // Field k begins after the comma of the one before; a missing field (and
  // the flag list of a line with fewer than seven commas) is empty at the
  // end of the line.
  std::size_t ends[kFieldsBeforeFlags];
  std::size_t begins[kFieldsBeforeFlags + 1];
  begins[0] = 0;
  for (std::size_t k = 0; k < kFieldsBeforeFlags; ++k) {
    ends[k] = k < scan.commas && scan.at[k] < size ? scan.at[k] : size;
    begins[k + 1] = std::min(ends[k] + 1, size);
  }
  auto field = [&](std::size_t k) {
    return std::string_view(text + begins[k], ends[k] - begins[k]);
  };
  auto number = [&](std::string_view digits) {
    return listNumberAt(digits.data(), digits.size(),
                        readable - static_cast<std::size_t>(digits.data() - text));
  };
  const KeywordKind kind = keywordKind(field(0));
  const std::string_view numberField = field(1);
  return NodelistEntry{
      .kind = kind,
      .level = kind == KeywordKind::Node ? kLevelPlain : levelOf(kind),
      .number = static_cast<int16_t>(number(numberField)),
      .numberField = numberField,
      .systemName = field(2),
      .location = field(3),
      .sysopName = field(4),
      .phone = field(5),
      .baud = number(field(6)),
      .flags = line.substr(begins[kFieldsBeforeFlags]),
  };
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

bool rejects(const NodeOverrides& overrides, const AddressContext& context) {
  const FidoAddress address = context.address();
  if (!overrides.incAddr.empty() &&
      !matchesPatternList(address, context.region, context.hub, overrides.incAddr)) {
    return true;
  }
  return !overrides.excAddr.empty() &&
         matchesPatternList(address, context.region, context.hub, overrides.excAddr);
}

bool hasAddressFilter(const NodeOverrides* overrides) {
  return overrides && (!overrides->incAddr.empty() || !overrides->excAddr.empty());
}

}  // namespace

// ---- Parse ------------------------------------------------------------------

NodelistEntry parseEntry(std::string_view line) {
  return entryOf(line, scanCommas(line.data(), line.size(), NulByte::Ordinary, line.size()),
                 line.size());
}

const char* listingKeyword(KeywordKind kind) {
  switch (kind) {
    case KeywordKind::Zone: return "ZONE";
    case KeywordKind::Region: return "REGION";
    case KeywordKind::Host: return "HOST";
    case KeywordKind::Hub: return "HUB";
    case KeywordKind::Boss: return "BOSS";
    case KeywordKind::Node: return "NODE";
    case KeywordKind::Point: return "POINT";
    default: return "";
  }
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of every byte of word that is '_': the usual zero-byte test
// of word ^ "________", made exact by testing the low seven bits apart from
// the eighth.
uint64_t underscoresOf(uint64_t word) {
  const uint64_t x = word ^ (kOnes * '_');
  return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}

// word with every '_' made a blank ('_' ^ ' ' is 0x7F, which each marked
// byte takes from its high bit).
uint64_t underscoresAsBlanks(uint64_t word) {
  const uint64_t marks = underscoresOf(word);
  return word ^ (marks - (marks >> 7));
}

// copyShort with every '_' made a blank, a word at a time.
void copyNameUnderscoresAsBlanks(char* to, const char* from, std::size_t n) {
  auto turn = [to, from](std::size_t at, std::size_t bytes) {
    uint64_t word = 0;
    std::memcpy(&word, from + at, bytes);
    word = underscoresAsBlanks(word);
    std::memcpy(to + at, &word, bytes);
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) turn(i, 8);
    turn(n - 8, 8);
  } else if (n >= 4) {
    turn(0, 4);
    turn(n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i] == '_' ? ' ' : from[i];
  }
}

// Where the last '_' of the n bytes at text is, npos without one: a word at
// a time from the end.
std::size_t lastUnderscore(const char* text, std::size_t n) {
  std::size_t end = n;
  for (; end >= 8; end -= 8) {
    uint64_t word;
    std::memcpy(&word, text + end - 8, 8);
    if (const uint64_t marks = underscoresOf(word)) {
      return end - 8 + static_cast<std::size_t>(63 - __builtin_clzll(marks)) / 8;
    }
  }
  while (end > 0) {
    if (text[--end] == '_') return end;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t makeSysopName(std::string_view field, char* out) {
  const std::size_t size = std::min(field.size(), kMaxSysopName);
  const char* const name = field.data();
  const std::size_t underscore = lastUnderscore(name, size);
  if (underscore == std::string_view::npos) {
    copyShort(out, name, size);
    out[size] = '\0';
    return size;
  }
  // The last word, ", ", then the words before it with blanks between.
  std::size_t at = size - underscore - 1;
  copyShort(out, name + underscore + 1, at);
  out[at++] = ',';
  out[at++] = ' ';
  copyNameUnderscoresAsBlanks(out + at, name, underscore);
  at += underscore;
  out[at] = '\0';
  return at;
}

// ---- Decide -----------------------------------------------------------------

bool EntryFilters::any() const {
  return hasAddressFilter(compileLevel) || hasAddressFilter(listLevel);
}

bool excludedByFilters(const EntryFilters& filters, const AddressContext& address, int level) {
  if (level >= filters.incCoord) return false;
  return (filters.compileLevel && rejects(*filters.compileLevel, address)) ||
         (filters.listLevel && rejects(*filters.listLevel, address));
}

std::string_view phoneOf(const NodelistEntry& entry, const EntryOverrides& overrides) {
  return overrides.phone ? std::string_view(overrides.phone->phone) : entry.phone;
}

Dialling chooseDialling(const NodelistEntry& entry, const AddressContext& address,
                        const EntryOverrides& overrides, const CoordinatorRoute& route,
                        bool noRedir) {
  const std::string_view phone = phoneOf(entry, overrides);
  const bool held = entry.kind == KeywordKind::Hold;
  if (!phone.empty() && phone[0] >= '0' && phone[0] <= '9' && (!held || overrides.phone)) {
    return Dialling::OwnPhone;
  }
  if (noRedir || address.point != 0 || overrides.password || route.password ||
      route.dialString.empty() || entry.level > kLevelPlain) {
    return Dialling::NullPhone;
  }
  return Dialling::Redirected;
}

// ---- The list ---------------------------------------------------------------

namespace {

class ListReader final : public NodelistReader {
 public:
  ListReader(const GlobalConfig& global, const ListDef& list, ListRun& run,
             CompileContext& context, const CompileDef& compileDef)
      : global_(global),
        list_(list),
        run_(run),
        options_(list.options),
        context_(context),
        compileDef_(compileDef) {}

  Result prepare() override;
  ListRead read(bool verifyCrc) override;
  void close() override;

 private:
  static constexpr std::size_t kLineBuffer = 512;  // at most 511 bytes per read

  void noteSettings();
  bool openListFile();
  void readList(bool verifyCrc);
  void readFailed(ReportedFailure failure);
  long readLine();
  long readHeader(long length, bool verifyCrc);
  void startList();
  void readLines();
  bool handleLine(const char* text, std::size_t length, std::size_t readable, NulByte nul);
  void handleDataLine(std::string_view line, const CommaScan& commas, std::size_t readable);
  bool countKeyword(KeywordKind kind);
  bool advance(const NodelistEntry& entry);
  void countSystem(const FidoAddress& address);
  void writeListing(const NodelistEntry& entry);
  EntryOverrides lookUpOverrides(const FidoAddress& address) const;
  void countDialling(Dialling dialling, const FidoAddress& address);
  V7RecordInput buildRecord(const NodelistEntry& entry, Dialling dialling,
                            const EntryOverrides& overrides);
  void dialOwnPhone(V7RecordInput& record, const NodelistEntry& entry, Dialling dialling,
                    const EntryOverrides& overrides);
  void keepRoute(const V7RecordInput& record, const PasswordOverride* password);
  void takeRoute(V7RecordInput& record) const;
  void resetRoute();
  void emitEntry(const NodelistEntry& entry, const V7RecordInput& record, std::string_view line,
                 const EntryOverrides& overrides);
  bool sysopEntryDue(const FidoAddress& address) const;
  bool writeSysopEntry(const FidoAddress& address, std::string_view sysopName);
  void writeRecord(const V7RecordInput& record, const NodelistEntry& entry, std::string_view line);
  void cutDataFile();
  void logEntry(const char* what, const FidoAddress& address);

  const GlobalConfig& global_;
  const ListDef& list_;
  ListRun& run_;
  const CompileOptions& options_;
  CompileContext& context_;
  const CompileDef& compileDef_;

  std::unique_ptr<OverrideTables> listTables_;
  ListingState listing_;
  std::unique_ptr<InputStream> input_;
  EntryFilters filters_;
  bool hasFilters_ = false;
  bool hasExports_ = false;
  bool hasSysopFilter_ = false;
  bool sysopIndexWanted_ = false;
  bool hasOverrides_ = false;
  bool flagListUsed_ = false;
  ListCrc crc_;
  ListRead result_;
  void addToCrc(std::string_view bytes) {
    if (crc_.checked) crc_.actual = updateNodelistCrc(bytes, crc_.actual);
  }

  AddressContext address_;
  CoordinatorRoute route_;

  // Working buffers, reserved once per list.
  char line_[kLineBuffer]{};
  static constexpr std::size_t kRunLines = 256;  // lines taken from the stream at once
  std::size_t lineEnds_[kRunLines]{};
  std::string flags_;
  PhoneTranslation translation_;
  // With the room a Version 7+ link takes after the longest record.
  uint8_t record_[kV7MaxRecordSize + EntryLineSink::kLinkRoom]{};
};

}  // namespace

std::unique_ptr<NodelistReader> makeNodelistReader(const GlobalConfig& global,
                                                   const ListDef& list, ListRun& run,
                                                   CompileContext& context,
                                                   const CompileDef& compileDef) {
  return std::make_unique<ListReader>(global, list, run, context, compileDef);
}

Result ListReader::prepare() {
  listTables_ = buildOverrideTables(list_.overrides);
  return openListings(listing_, options_);
}

void ListReader::close() {
  closeListings(listing_);
  freeOverrideTables(listTables_);
}

ListRead ListReader::read(bool verifyCrc) {
  noteSettings();
  if (openListFile()) readList(verifyCrc);
  // After a full disk or a break the list stays open until the reader goes.
  if (input_ && result_.ok()) {
    input_->close();
    input_.reset();
  }
  result_.crc = crc_;
  return result_;
}

void ListReader::readList(bool verifyCrc) {
  long length = readLine();
  if (length == 0) readFailed(Failure::kListCannotRead);
  if (length <= 0) return;
  length = readHeader(length, verifyCrc);
  if (length <= 0) return;
  startList();
  // The first line is the one read after the header (or instead of one);
  // the rest are handled where the stream holds them.
  if (line_[0] == kEndOfFile) return;
  const auto first = static_cast<std::size_t>(length);
  addToCrc(std::string_view(line_, first));
  if (handleLine(line_, first, sizeof line_, NulByte::EndsText)) readLines();
}

// The lines come in runs of up to kRunLines that the stream holds whole, each
// line handled in place and the CRC taken over a whole run at once (which
// takes a run in much less time than its lines one by one). A line that
// begins with 0x1A ends the list outside the CRC.
void ListReader::readLines() {
  constexpr std::size_t kMaxLine = kLineBuffer - 1;
  for (;;) {
    std::size_t lines = 0;
    const std::string_view run = input_->nextLines(kMaxLine, kRunLines, lines, lineEnds_);
    if (input_->failed()) {
      readFailed(Failure::kListCannotRead);
      return;
    }
    if (run.empty()) return;
    // A NUL is rare: one search over the run spares every line of a run
    // without one the search for it in the comma scan.
    const NulByte nul = std::memchr(run.data(), '\0', run.size()) != nullptr ? NulByte::EndsText
                                                                               : NulByte::Ordinary;
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines; ++i) {
      const char* const line = run.data() + at;
      if (line[0] == kEndOfFile) {
        addToCrc(run.substr(0, at));
        return;
      }
      // The stream's slack lies past the end of the run.
      const std::size_t readable = run.size() - at + InputStream::kViewSlack;
      if (!handleLine(line, lineEnds_[i] - at, readable, nul)) return;
      at = lineEnds_[i];
    }
    addToCrc(run);
  }
}

// The list file is closed at once when it could not be read.
void ListReader::readFailed(ReportedFailure failure) {
  result_.fail(Result::failed(failure, run_.name));
  input_->close();
  input_.reset();
}

// What applies to every line of the list.
void ListReader::noteSettings() {
  hasExports_ = !list_.exports.empty();
  filters_ = {&compileDef_.overrides, &list_.overrides, options_.incCoord};
  hasFilters_ = filters_.any();
  hasSysopFilter_ = !compileDef_.overrides.incSysOp.empty() || !list_.overrides.incSysOp.empty();
  sysopIndexWanted_ = (!compileDef_.sysopIndexPath.empty() || !compileDef_.userListPath.empty()) &&
                      options_.sysOpLst;
  // Most lists have no per-node overrides: then no entry looks them up.
  hasOverrides_ = (listTables_ && !listTables_->empty()) ||
                  (context_.compileTables && !context_.compileTables->empty());
  // The upper-cased flag list of an entry serves the typedefs and the cost
  // entries that take flags off; the CM flag alone does without it.
  flagListUsed_ = !global_.typeTable.empty() || mayRemoveFlags(global_);
  address_.previousLevel = kLevelPlain;
  resetRoute();  // empty: nothing can be redirected before a coordinator
}

// Once the title is known: the first page header, the list announced in
// the report and the comments, the address at its start.
void ListReader::startList() {
  writePageHeader(listing_);
  sayAndReport(report(), "Processing \"%s\"\n", run_.name.c_str());
  if (options_.msgRem) addToMessage(comments(), "\r\rComments in \"%s\"\r\r", run_.name.c_str());
  resetAddressContext(address_, list_.defaultAddress, options_.germanPointList);
}

bool ListReader::openListFile() {
  auto file = platform().open(run_.name, Access::Read, Share::DenyWrite);
  if (!file) {
    result_.fail(Result::failed(Failure::kListCannotOpen, run_.name, platform().lastError()));
    return false;
  }
  input_ = std::make_unique<InputStream>(std::move(file), buildProfile().streamBuffer);
  return true;
}

// The next piece of the list: its length, 0 at the end, -1 after a read
// error, which counts like an unreadable list rather than compiling half a
// list.
long ListReader::readLine() {
  long length = input_->readLine(line_, sizeof line_);
  if (length < 0 || input_->failed()) {
    readFailed(Failure::kListCannotRead);
    return -1;
  }
  return length;
}

// The header line ";A ... : crc" gives the listing title and the CRC, and
// the first line to handle is the one after it. Any other first line is a
// line of a private list, without CRC. Returns the length of the first line
// to handle, 0 or less when there is none (a failure).
long ListReader::readHeader(long length, bool verifyCrc) {
  std::string_view first(line_, static_cast<std::size_t>(length));
  std::size_t colon = first.find(':');
  if (first.substr(0, 3) != ";A " || colon == std::string_view::npos) {
    listing_.title = "Private List - P";
    return length;
  }
  crc_.header = true;
  crc_.checked = verifyCrc;
  if (crc_.checked) {
    // The number ends at the first byte that is no digit (a NUL included).
    crc_.expected = crcNumber(first.substr(colon + 1));
    crc_.actual = 0;
  }
  std::string_view title = first.substr(3, kMaxHeaderTitle);
  listing_.title.assign(title.substr(0, title.find(':')));
  listing_.title += "- P";
  length = readLine();
  if (length == 0) readFailed(Failure::kListEmpty);
  return length;
}

// One line as read, line end included (readable: how many bytes from text
// on may be read, for the comma scan; nul: NulByte::Ordinary when the line
// is known to hold no NUL). False when the list ends here (a failure).
bool ListReader::handleLine(const char* text, std::size_t readLength, std::size_t readable,
                            NulByte nul) {
  // One pass finds the NUL that ends the line and the commas of its fields;
  // without a NUL the scan may stop at the seventh comma. (Each call has its
  // flag fixed, so the scan without one is built without the NUL search.)
  const CommaScan commas = nul == NulByte::EndsText
                               ? scanCommas(text, readLength, NulByte::EndsText, readable)
                               : scanCommas(text, readLength, NulByte::Ordinary, readable);
  std::size_t length = commas.end;
  if (length < 2) return true;
  if (text[length - 2] == '\r') {
    length -= 2;
  } else if (text[length - 1] == '\n') {
    length -= 1;
  }
  if (length > 0 && text[0] == ';') {
    // The comment handling takes the line as a C string.
    if (text != line_) std::memcpy(line_, text, length);
    line_[length] = '\0';
    handleCommentLine(listing_, options_, line_);
    return true;
  }
  handleDataLine(std::string_view(text, length), commas, readable);
  return result_.ok();
}

// ---- One data line ----------------------------------------------------------

// commas: those of the line before its line end was removed; the ones past
// its end are not taken. readable: how many bytes from the line's start may
// be read.
void ListReader::handleDataLine(std::string_view line, const CommaScan& commas,
                                std::size_t readable) {
  const NodelistEntry entry = entryOf(line, commas, readable);
  if (entry.number == 0 || !countKeyword(entry.kind) || !advance(entry)) return;
  const FidoAddress address = address_.address();
  countSystem(address);
  // The exports take their lines before the filters.
  if (hasExports_) {
    ExportLineResult exported =
        exportLine(list_, run_, line, address, address_.region, address_.hub);
    if (!exported.ok()) {
      result_.fail(Result::failed(Failure::kExportNotWritten, std::move(exported.failedExport)));
      return;
    }
  }

  if (hasFilters_ && excludedByFilters(filters_, address_, entry.level)) {
    ++context_.excluded;
    return;
  }
  // The listing shows the list's own values, before any override.
  if (listing_.open() && listedUnder(address_)) writeListing(entry);

  const EntryOverrides overrides = lookUpOverrides(address);
  const Dialling dialling = chooseDialling(entry, address_, overrides, route_, global_.noRedir);
  countDialling(dialling, address);
  emitEntry(entry, buildRecord(entry, dialling, overrides), line, overrides);
}

// Counts the line by its keyword; false when the line is dropped here (Down
// and unknown keywords).
bool ListReader::countKeyword(KeywordKind kind) {
  switch (kind) {
    case KeywordKind::Down: ++context_.down; return false;
    case KeywordKind::Unknown: ++context_.unknown; return false;
    case KeywordKind::Zone: ++context_.zoneCoordinators; break;
    case KeywordKind::Region: ++context_.regionalCoordinators; break;
    case KeywordKind::Host:
      if (!options_.germanPointList) ++context_.networkCoordinators;
      break;
    case KeywordKind::Hub: ++context_.hubCoordinators; break;
    default: break;
  }
  return true;
}

// Moves the address on by the line, showing the net of host and Boss lines
// on the console; false when the line ends here (a Boss line, the host line
// of a German point list).
bool ListReader::advance(const NodelistEntry& entry) {
  const KeywordKind kind = entry.kind;
  if (kind == KeywordKind::Boss || kind == KeywordKind::Node) resetRoute();
  bool goesOn = advanceAddress(address_, kind, entry.number, entry.numberField, entry.systemName,
                               options_.germanPointList);
  if (levelOf(kind) >= kLevelHost || kind == KeywordKind::Boss) {
    showProgress("%hd:%hd          \r", address_.zone, address_.net);
  }
  return goesOn;
}

void ListReader::countSystem(const FidoAddress& address) {
  if (address.point != 0) {
    ++context_.points;
  } else {
    ++context_.nodes;
  }
}

// The listing formats take C strings: the fields are copied, each with its
// terminator.
void ListReader::writeListing(const NodelistEntry& entry) {
  char text[kLineBuffer + 8];
  char* at = text;
  auto terminated = [&at](std::string_view field) {
    const char* start = at;
    at += field.copy(at, field.size());
    *at++ = '\0';
    return start;
  };
  ListingEntry listed;
  listed.keyword = listingKeyword(entry.kind);
  listed.number = entry.number;
  listed.systemName = terminated(entry.systemName);
  listed.phone = terminated(entry.phone);
  listed.location = terminated(entry.location);
  listed.sysopName = terminated(entry.sysopName);
  listed.baud = entry.baud;
  listed.flags = terminated(entry.flags);
  listed.level = entry.level;
  writeListingEntry(listing_, listed);
}

EntryOverrides ListReader::lookUpOverrides(const FidoAddress& address) const {
  EntryOverrides found;
  if (!hasOverrides_) return found;
  const OverrideTables* own = listTables_.get();
  const OverrideTables* top = context_.compileTables;
  if (!hasAnyOverride(address, own, top)) return found;
  found.nodeFlags = findOverride<OverrideKind::NodeFlags>(address, own, top);
  found.phone = findOverride<OverrideKind::Phone>(address, own, top);
  found.password = findOverride<OverrideKind::Password>(address, own, top);
  found.cost = findOverride<OverrideKind::Cost>(address, own, top);
  found.flags = findOverride<OverrideKind::Flags>(address, own, top);
  return found;
}

void ListReader::countDialling(Dialling dialling, const FidoAddress& address) {
  if (dialling == Dialling::NullPhone) {
    ++context_.nullPhone;
    const bool isPoint = address.point != 0;
    if ((options_.msgLog & kLogNullPhone) && (!isPoint || (options_.msgLog & kLogPoints))) {
      logEntry("Null Phone", address);
    }
  } else if (dialling == Dialling::Redirected) {
    ++context_.redirected;
    if (options_.msgLog & kLogRedirected) logEntry("Redirected", address);
  }
}

void ListReader::logEntry(const char* what, const FidoAddress& address) {
  addToMessage(report(), "%d:%d/%d.%d %s\r", static_cast<uint16_t>(address.zone),
               static_cast<uint16_t>(address.net), static_cast<uint16_t>(address.node),
               static_cast<uint16_t>(address.point), what);
}

// ---- Build ------------------------------------------------------------------

// A coordinator becomes the route of the entries after it; a redirected
// entry takes the dialling of the route.
V7RecordInput ListReader::buildRecord(const NodelistEntry& entry, Dialling dialling,
                                        const EntryOverrides& overrides) {
  const FidoAddress address = address_.address();
  const bool isPoint = address.point != 0;
  V7RecordInput record;
  record.address = address;
  record.hubOrPoint = isPoint ? address.point : address_.hub;
  record.baud = entry.baud;
  record.redirected = dialling == Dialling::Redirected;
  record.systemName = entry.systemName;
  record.location = entry.location;
  record.sysopName = entry.sysopName;
  if (!record.redirected) dialOwnPhone(record, entry, dialling, overrides);
  if (!global_.noRedir) {
    if (entry.level > kLevelPlain) {
      keepRoute(record, overrides.password);
    } else if (record.redirected) {
      takeRoute(record);
    }
  }
  record.nodeFlags |= levelBits(entry.level);
  if (isPoint) record.nodeFlags |= kV7FlagPoint;
  if (overrides.flags) record.nodeFlags |= overrides.flags->bits;
  return record;
}

// The entry's own phone (or null phone) translated, with its cost, modem
// type, CM flag and password. The flag list in force is the NodeFlags
// override's or the list's, upper-cased; the cost table may take flags off.
// Without typedefs and without a cost entry that takes flags off, the list
// is asked for CM alone, which its own text answers as it stands.
void ListReader::dialOwnPhone(V7RecordInput& record, const NodelistEntry& entry,
                              Dialling dialling, const EntryOverrides& overrides) {
  const std::string_view ownFlags =
      overrides.nodeFlags ? std::string_view(overrides.nodeFlags->flags) : entry.flags;
  const bool nullPhone = dialling == Dialling::NullPhone;
  if (flagListUsed_) {
    flags_.assign(ownFlags);
    upperCaseAscii(flags_);
    translatePhone(global_, phoneOf(entry, overrides), nullPhone, flags_, translation_);
    record.modemType = modemTypeOf(flags_, global_.typeTable, global_.bitType);
    if (hasFlag(flags_, "CM")) record.nodeFlags |= kV7FlagCm;
  } else {
    flags_.clear();  // no cost entry takes flags off: translatePhone leaves it
    translatePhone(global_, phoneOf(entry, overrides), nullPhone, flags_, translation_);
    if (hasCmFlag(ownFlags)) record.nodeFlags |= kV7FlagCm;
  }
  record.callCost = translation_.cost;
  record.messageFee = translation_.fee;
  if (overrides.cost) {
    record.callCost = static_cast<uint16_t>(overrides.cost->cost);
    record.messageFee = static_cast<uint16_t>(overrides.cost->fee);
  }
  record.dialString = translation_.dialString();
  if (overrides.password) record.password = overrides.password->password;
}

void ListReader::keepRoute(const V7RecordInput& record, const PasswordOverride* password) {
  route_.dialString.assign(record.dialString);
  route_.nodeFlags = record.nodeFlags;
  route_.baud = record.baud;
  route_.modemType = record.modemType;
  route_.callCost = record.callCost;
  route_.messageFee = record.messageFee;
  route_.password = password;
}

void ListReader::takeRoute(V7RecordInput& record) const {
  record.dialString = route_.dialString;
  record.nodeFlags |= route_.nodeFlags;
  record.baud = route_.baud;
  record.modemType = route_.modemType;
  record.callCost = route_.callCost;
  record.messageFee = route_.messageFee;
  if (route_.password) record.password = route_.password->password;
}

void ListReader::resetRoute() {
  route_.dialString.clear();
  route_.nodeFlags = 0;
  route_.baud = 300;
  route_.modemType = 0;
  route_.callCost = static_cast<uint16_t>(global_.costNullPhoneCost);
  route_.messageFee = static_cast<uint16_t>(global_.costNullPhoneFee);
  route_.password = nullptr;
}

// ---- Emit -------------------------------------------------------------------

// line: the data line as the list has it (without its line end), for
// Version 7+; the binkd node line is made from the flags in force, as the
// CM bit is.
void ListReader::emitEntry(const NodelistEntry& entry, const V7RecordInput& record,
                           std::string_view line, const EntryOverrides& overrides) {
  if (sysopEntryDue(record.address) && !writeSysopEntry(record.address, entry.sysopName)) return;
  writeRecord(record, entry, line);
  if (context_.binkdNodes && result_.ok()) {
    const std::string_view flags =
        overrides.nodeFlags ? std::string_view(overrides.nodeFlags->flags) : entry.flags;
    context_.binkdNodes->add({record.address, entry.kind, entry.systemName, flags});
  }
}

bool ListReader::sysopEntryDue(const FidoAddress& address) const {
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

// The sysop entry of the record about to be written; false when the disk
// is full (the data file is cut).
bool ListReader::writeSysopEntry(const FidoAddress& address, std::string_view sysopName) {
  char name[kSysopNameField];
  // The line ends at its first NUL, so the name holds none: its length
  // stands for the C string the entry takes.
  const std::size_t length = makeSysopName(sysopName, name);
  uint8_t sysDup = inAddressList(address, compileDef_.sysDup) ? 1 : 0;
  if (!context_.entries->addSysop(address, context_.dataOffset, sysDup,
                                  std::string_view(name, length))) {
    cutDataFile();
    result_.fail(Result::failed(Failure::kSysopEntriesDiskFull));
    return false;
  }
  return true;
}

// With V7Plus the entry's line is written first: the data record carries
// where it went.
void ListReader::writeRecord(const V7RecordInput& record, const NodelistEntry& entry,
                             std::string_view line) {
  std::size_t size = buildDataRecord(record, record_);
  bool written = true;
  if (context_.lines) {
    const EntryLine kept{record.address, context_.dataOffset, entry.level, address_.region,
                         address_.hub, line, entry.sysopName, entry.phone};
    const std::size_t linked = context_.lines->add(kept, record_, size);
    written = linked != 0;
    if (written) size = linked;
  }
  written = context_.dataFile->write(record_, size) && written;
  written = context_.entries->addAddress(record.address, context_.dataOffset) && written;
  context_.dataOffset += static_cast<uint32_t>(size);

  if (!written || userBreakPending()) {
    cutDataFile();
    result_.fail(written ? Result::failed(Failure::kUserBreak)
                         : Result::failed(Failure::kEntriesDiskFull));
  }
}

// Neither a full disk nor a break may leave a data file that looks whole
// (the sysop entries' disk is the same disk, so they count as well).
void ListReader::cutDataFile() {
  context_.dataFile->flush();
  context_.dataFile->file().truncate(0);
}

}  // namespace korvane
