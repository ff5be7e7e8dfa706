#include "run/lookup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "common/build_profile.h"
#include "common/path.h"
#include "common/platform.h"
#include "compile/compile_context.h"
#include "compile/internet_flags.h"
#include "compile/nodelist_reader.h"
#include "compile/v7_format.h"
#include "config/version7_line.h"
#include "index/dtp_reader.h"
#include "index/v7_check.h"
#include "index/v7_reader.h"

namespace korvane {

namespace {

// The usage text, the default configuration between its two parts.
const char* const kUsage =
    "usage: korvane-lookup [-d DIR | -c CONFIG] [-b BASE] [-s SYSOPBASE] [--json] ADDRESS...\n"
    "       korvane-lookup [options] --sysop NAME [--prefix]\n"
    "       korvane-lookup [options] --net ZONE:NET\n"
    "       korvane-lookup [-d DIR | -c CONFIG] [-b BASE] [-s SYSOPBASE] --check\n"
    "       korvane-lookup --version\n"
    "  ADDRESS        zone:net/node or zone:net/node.point\n"
    "  -d DIR         directory of the database (default: $KORVANE_DB, else the\n"
    "                 first Version7 line of CONFIG, else the current directory)\n"
    "  -c CONFIG      the configuration whose Version7 line names the database\n"
    "                 (default: ";
const char* const kUsageEnd =
    ")\n"
    "  -b BASE        name of the data file and address index (default: NODEX,\n"
    "                 or the database the Version7 line names)\n"
    "  -s SYSOPBASE   name of the sysop index (default: SYSOP, or the one the\n"
    "                 Version7 line names)\n"
    "  --sysop NAME   every entry of that sysop: \"Last, First\" as the index stores\n"
    "                 the name, or \"First Last\" as the nodelist writes it\n"
    "  --prefix       with --sysop: every sysop whose name begins with NAME\n"
    "  --net ZONE:NET every entry of the net, in address order\n"
    "  --json         one JSON object per line and entry\n"
    "  --check        walk the whole database and report every fault\n"
    "  --version      the version and build profile\n"
    "Exit status: 0 all found (or no fault), 1 something not found (or faults),\n"
    "2 a database that cannot be read or a bad command line.\n";

std::string usage(const LookupEnvironment& environment) {
  return kUsage + environment.configuration + kUsageEnd;
}

// Declared apart from its definition because GCC does not accept the format attribute on the
// definition itself; with it the compiler checks arguments against the format.
void append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* fmt, ...) {
  // One call adds at most 1023 characters, the rest is cut. printJson joins its stored strings
  // with += instead, so their length is not bound by this.
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  out += buffer;
}

struct Query {
  enum Kind { Address, Sysop, Net } kind = Address;
  std::string text;  // as given
  FidoAddress address;
  std::string name;  // Sysop: in the code page of the index
  std::string key;   // Sysop: the name in the index's form, when that differs
};

// Which sysop index there is to read.
enum class SysopIndex {
  Default,  // sysopBase in the directory, where there is one
  Named,    // sysopBase, which must be there
  None,     // the Version7 line names none
};

struct Options {
  std::string dir = ".";
  std::string base = "NODEX";
  std::string sysopBase = "SYSOP";
  SysopIndex sysopIndex = SysopIndex::Default;
  std::string config;  // -c
  bool dirGiven = false;
  bool baseGiven = false;
  bool json = false;
  bool prefix = false;
  bool check = false;
  bool help = false;
  bool version = false;
  // Where the database was looked for and why, for the messages of a
  // file that cannot be read; empty after -d.
  std::string whereFrom;
  std::string version7Line;  // "the Version7 line N of "FILE"" that named the database
  std::vector<Query> queries;
};

// One number of an address: decimal digits, at most 65535.
bool takeNumber(std::string_view& text, uint16_t& out) {
  // Works on a local index and changes text and out only on success. "240/1" gives 240 and leaves
  // "/1".
  std::size_t i = 0;
  unsigned value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Tested after each digit, so value cannot overflow however long the input is: "65536" fails
    // at its fifth digit.
    if (value > 0xFFFF) return false;
    ++i;
  }
  // No digit at all is no number, and leading zeros count towards the five digits: "00240" is
  // taken, "000240" is not.
  if (i == 0 || i > 5) return false;
  out = static_cast<uint16_t>(value);
  text.remove_prefix(i);
  return true;
}

// Takes c off the front of text, or leaves text as it was, which lets a caller probe for an
// optional part such as the ".point".
bool takeChar(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

// zone:net/node[.point], nothing else.
bool parseLookupAddress(std::string_view text, FidoAddress& out) {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
  if (!takeNumber(text, zone) || !takeChar(text, ':') || !takeNumber(text, net) ||
      !takeChar(text, '/') || !takeNumber(text, node)) {
    return false;
  }
  // The point may be missing and is then 0, but a point sign needs its number: "2:240/1" passes,
  // "2:240/1." does not.
  if (takeChar(text, '.') && !takeNumber(text, point)) return false;
  if (!text.empty()) return false;
  // The fields are signed 16-bit, so numbers above 32767 are stored as negatives: 65535 becomes
  // -1. Whoever prints or compares them casts back to uint16_t to get 65535 again.
  out = {static_cast<int16_t>(zone), static_cast<int16_t>(net), static_cast<int16_t>(node),
         static_cast<int16_t>(point)};
  return true;
}

// Accepts exactly "zone:net". Node and point are set to 0 merely to fill the address; answer does
// not pass them on.
bool parseNet(std::string_view text, FidoAddress& out) {
  uint16_t zone = 0, net = 0;
  if (!takeNumber(text, zone) || !takeChar(text, ':') || !takeNumber(text, net) || !text.empty()) {
    return false;
  }
  out = {static_cast<int16_t>(zone), static_cast<int16_t>(net), 0, 0};
  return true;
}

// The key the sysop index holds for a name written as the nodelist writes
// it, its words joined by underscores: korvane puts the part after the last
// underscore first ("First Last" and "First_Last" give "Last, First",
// "John Q Public" gives "Public, John Q"). A name with a comma is in the
// index's form already, and one word is kept as it is, as in the index.
std::string sysopKey(const std::string& name) {
  if (name.find(',') != std::string::npos) return name;
  std::string field;
  std::size_t at = 0;
  auto blank = [&](std::size_t i) { return name[i] == ' ' || name[i] == '\t'; };
  while (at < name.size()) {
    while (at < name.size() && blank(at)) ++at;
    const std::size_t word = at;
    while (at < name.size() && !blank(at)) ++at;
    if (at == word) break;
    if (!field.empty()) field += '_';
    field.append(name, word, at - word);
  }
  char key[kSysopNameField];
  return std::string(key, makeSysopName(field, key));
}

// The options without a value.
bool takeSwitch(const std::string& a, Options& o) {
  struct Switch {
    const char* name;
    bool Options::*set;
  };
  static constexpr Switch kSwitches[] = {
      {"-h", &Options::help},           {"-?", &Options::help},     {"--help", &Options::help},
      {"--version", &Options::version}, {"--json", &Options::json}, {"--prefix", &Options::prefix},
      {"--check", &Options::check},
  };
  for (const Switch& s : kSwitches) {
    if (a == s.name) {
      o.*s.set = true;
      return true;
    }
  }
  return false;
}

enum class ValueOption { Dir, Config, Base, SysopBase, Sysop, Net };

struct ValueOptionName {
  const char* shortName;  // nullptr: none
  const char* longName;
  ValueOption option;
};

constexpr ValueOptionName kValueOptions[] = {
    {"-d", "--dir", ValueOption::Dir},        {"-c", "--config", ValueOption::Config},
    {"-b", "--base", ValueOption::Base},      {"-s", "--sysop-base", ValueOption::SysopBase},
    {nullptr, "--sysop", ValueOption::Sysop}, {nullptr, "--net", ValueOption::Net},
};

enum class Taken { No, Yes, Missing };

// An option with a value takes it from the next argument, or attached
// ("-dDIR", "--net=2:240"); args[i] is the option, and i moves past a
// value in the next argument.
Taken takeValue(const std::vector<std::string>& args, std::size_t& i, const ValueOptionName& name,
                std::string& out) {
  const std::string& a = args[i];
  const std::string s = name.shortName ? name.shortName : "";
  const std::string l = name.longName;
  if ((!s.empty() && a == s) || a == l) {
    if (i + 1 >= args.size()) return Taken::Missing;
    out = args[++i];
    return Taken::Yes;
  }
  if (!s.empty() && a.size() > s.size() && a.compare(0, s.size(), s) == 0) {
    out = a.substr(s.size());
    return Taken::Yes;
  }
  if (a.compare(0, l.size() + 1, l + "=") == 0) {
    out = a.substr(l.size() + 1);
    return Taken::Yes;
  }
  return Taken::No;
}

Query sysopQuery(const std::string& v) {
  Query q;
  q.kind = Query::Sysop;
  q.text = v;
  // A name given in UTF-8 is looked up as the list stored it.
  if (!utf8ToCp437(v, q.name)) q.name = v;
  q.key = sysopKey(q.name);
  if (q.key == q.name) q.key.clear();
  return q;
}

// False with the message in err.
bool takeQuery(Query::Kind kind, const std::string& v, Options& o, std::string& err) {
  Query q;
  q.kind = kind;
  q.text = v;
  if (kind == Query::Net && !parseNet(v, q.address)) {
    err += "korvane-lookup: \"" + v + "\" is no net (ZONE:NET)\n";
    return false;
  }
  if (kind == Query::Address && !parseLookupAddress(v, q.address)) {
    err += "korvane-lookup: \"" + v + "\" is no address (zone:net/node[.point])\n";
    return false;
  }
  o.queries.push_back(q);
  return true;
}

// False with the message in err.
bool applyValue(ValueOption option, const std::string& v, Options& o, std::string& err) {
  switch (option) {
    case ValueOption::Dir:
      o.dir = v;
      o.dirGiven = true;
      return true;
    case ValueOption::Config:
      o.config = v;
      return true;
    case ValueOption::Base:
      o.base = v;
      o.baseGiven = true;
      return true;
    case ValueOption::SysopBase:
      o.sysopBase = v;
      o.sysopIndex = SysopIndex::Named;
      return true;
    case ValueOption::Sysop:
      o.queries.push_back(sysopQuery(v));
      return true;
    case ValueOption::Net:
      return takeQuery(Query::Net, v, o, err);
  }
  return false;
}

// One argument (and the value after it); false with the message in err.
bool takeArgument(const std::vector<std::string>& args, std::size_t& i, Options& o, std::string& err) {
  const std::string& a = args[i];
  if (takeSwitch(a, o)) return true;
  for (const ValueOptionName& name : kValueOptions) {
    std::string v;
    const Taken taken = takeValue(args, i, name, v);
    if (taken == Taken::Missing) {
      err += "korvane-lookup: " + a + " needs a value\n";
      return false;
    }
    if (taken == Taken::Yes) return applyValue(name.option, v, o, err);
  }
  if (a.size() > 1 && a[0] == '-') {
    err += "korvane-lookup: unknown option " + a + "\n";
    return false;
  }
  return takeQuery(Query::Address, a, o, err);
}

// False with the message in err.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!takeArgument(args, i, o, err)) return false;
  }
  if (o.help || o.version) return true;
  if (o.check && !o.queries.empty()) {
    err += "korvane-lookup: --check takes no addresses, --sysop or --net\n";
    return false;
  }
  if (!o.check && o.queries.empty()) {
    err += "korvane-lookup: nothing to look up\n";
    return false;
  }
  return true;
}

// An absolute base ignores the directory. With "-d db" and base "NODEX", ".DAT" gives
// "db/NODEX.DAT"; a directory that already ends in a slash or backslash gets no second one.
std::string databaseFile(const Options& o, const std::string& base, const char* extension) {
  std::string path = base + extension;
  if (isAbsolutePath(base) || o.dir.empty() || o.dir == ".") return path;
  std::string dir = o.dir;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + path;
}

// A point of 0 is left out: 2:240/1.0 reads "2:240/1".
std::string addressText(const FidoAddress& a) {
  std::string text;
  append(text, "%u:%u/%u", static_cast<uint16_t>(a.zone), static_cast<uint16_t>(a.net),
         static_cast<uint16_t>(a.node));
  if (a.point != 0) append(text, ".%u", static_cast<uint16_t>(a.point));
  return text;
}

// A stored text for the console: UTF-8, control characters as "?".
std::string shown(std::string_view stored) {
  // Without the replacement a line feed in a stored field would start an output line of its own.
  // Bytes from 0x80 up are left for the code page conversion.
  std::string clean(stored);
  for (char& c : clean) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return cp437ToUtf8(clean);
}

// A stored text as a JSON string: UTF-8 through the code page, control
// characters, quotes and backslashes escaped.
std::string jsonString(std::string_view stored) {
  std::string out = "\"";
  const std::string text = cp437ToUtf8(stored);
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters below; as unsigned they pass unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      append(out, "\\u%04x", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A record's entry as the list has it, when NODEX.DTP gives its line.
struct ListedLine {
  const DtpRecord* record = nullptr;
  DtpLineFields fields;
  InternetReach internet;
};

ListedLine listedLine(const DtpRecord* record) {
  ListedLine listed;
  if (record == nullptr) return listed;
  listed.record = record;
  listed.fields = splitDtpLine(record->line);
  listed.internet = parseInternetFlags(listed.fields.flags, listed.fields.systemName);
  return listed;
}

// A text of the entry: the line's field in the list's own case (its
// underscores as the blanks they stand for) where the line holds it whole,
// else the data record's, which the line's cut left longer.
std::string entryText(const ListedLine& listed, std::string_view field, const std::string& stored) {
  if (listed.record == nullptr || field.size() != stored.size()) return stored;
  std::string text(field);
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::string flagNames(const V7Record& r) {
  std::string flags;
  for (const std::string& name : v7FlagNames(r.nodeFlags)) flags += (flags.empty() ? "" : " ") + name;
  return flags;
}

// One line of a block; the texts of a DTP line can be longer than
// append's buffer.
void printField(std::string& out, std::string_view name, std::string_view text) {
  out += "  ";
  out += name;
  out.append(name.size() < 12 ? 12 - name.size() : 1, ' ');
  out += text;
  out += '\n';
}

void printRecord(std::string& out, const V7Record& r, const std::string* sysopKey, const ListedLine& listed) {
  const bool point = (r.nodeFlags & kV7FlagPoint) != 0;
  const DtpLineFields& f = listed.fields;
  out += addressText(r.address) + "\n";
  if (listed.record) printField(out, "Line", shown(listed.record->line));
  printField(out, "System", shown(entryText(listed, f.systemName, r.systemName)));
  printField(out, "Sysop", shown(entryText(listed, f.sysopName, r.sysopName)));
  if (sysopKey) printField(out, "Listed as", shown(*sysopKey));
  printField(out, "Location", shown(entryText(listed, f.location, r.location)));
  printField(out, "Phone", shown(r.phone));
  printField(out, "Baud", std::to_string(r.baudCode * kV7BaudUnit));
  if (listed.record) {
    printField(out, "Flags", shown(f.flags));
    printField(out, "Flag bits", flagNames(r));
    if (listed.internet.any()) printField(out, "Internet", internetText(listed.internet));
  } else {
    printField(out, "Flags", flagNames(r));
  }
  printField(out, "Modem type", std::to_string(r.modemType));
  append(out, "  Cost        %u, fee %u\n", r.callCost, r.messageFee);
  if (!point) append(out, "  Hub         %u\n", static_cast<uint16_t>(r.hubOrPoint));
  append(out, "  Redirected  %s\n\n", r.redirected ? "yes" : "no");
}

void printJson(std::string& out, const V7Record& r, const std::string* sysopKey, const ListedLine& listed) {
  const bool point = (r.nodeFlags & kV7FlagPoint) != 0;
  const FidoAddress& a = r.address;
  append(out, "{\"found\":true,\"address\":\"%s\",\"zone\":%u,\"net\":%u,\"node\":%u,\"point\":%u,",
         addressText(a).c_str(), static_cast<uint16_t>(a.zone), static_cast<uint16_t>(a.net),
         static_cast<uint16_t>(a.node), static_cast<uint16_t>(a.point));
  out += "\"system\":" + jsonString(r.systemName) + ",\"sysop\":" + jsonString(r.sysopName);
  if (sysopKey) out += ",\"sysopKey\":" + jsonString(*sysopKey);
  out += ",\"location\":" + jsonString(r.location) + ",\"phone\":" + jsonString(r.phone);
  append(out, ",\"baud\":%u,\"flags\":[", r.baudCode * kV7BaudUnit);
  bool first = true;
  for (const std::string& name : v7FlagNames(r.nodeFlags)) {
    out += (first ? "\"" : ",\"") + name + "\"";
    first = false;
  }
  append(out, "],\"flagsWord\":%u,\"modemType\":%u,\"cost\":%u,\"fee\":%u,", r.nodeFlags,
         r.modemType, r.callCost, r.messageFee);
  if (point) {
    out += "\"hub\":null,";
  } else {
    append(out, "\"hub\":%u,", static_cast<uint16_t>(r.hubOrPoint));
  }
  append(out, "\"redirected\":%s,\"offset\":%u", r.redirected ? "true" : "false", r.offset);
  if (listed.record) {
    out += ",\"line\":" + jsonString(listed.record->line) + ",\"internet\":";
    out += listed.internet.any() ? internetJson(listed.internet) : "null";
  }
  out += "}\n";
}

// An address is printed again from its numbers, so "02:240/1.0" is reported as "2:240/1", whereas
// a net is echoed as typed.
void printAbsent(std::string& out, const Options& o, const Query& q) {
  const char* what = q.kind == Query::Address ? "address" : q.kind == Query::Net ? "net" : "sysop";
  if (o.json) {
    std::string text;
    if (q.kind == Query::Sysop) {
      text = jsonString(q.name);
    } else {
      // Needs no escaping: addressText writes only digits and separators, and parseNet let through
      // nothing but digits and one colon.
      text = "\"" + (q.kind == Query::Net ? q.text : addressText(q.address)) + "\"";
    }
    out += std::string("{\"found\":false,\"") + what + "\":" + text + "}\n";
  } else if (q.kind == Query::Sysop) {
    out += "sysop \"" + shown(q.name) + "\" not found\n";
  } else {
    out += std::string(what) + " " + (q.kind == Query::Net ? q.text : addressText(q.address)) +
           " not found\n";
  }
}

// The answers of one attempt. They are held back while they are short, so
// that an attempt that meets a database in the middle of its replacement
// can be dropped and asked again; past kHeldBack bytes they go out as they
// are found, and that attempt is the last.
class Answers {
 public:
  static constexpr std::size_t kHeldBack = std::size_t{64} << 10;

  explicit Answers(LookupOutput& output) : output_(output) {}
  // False when the output cannot be written.
  bool add(std::string_view text) {
    if (released_) return send(text);
    held_ += text;
    return held_.size() <= kHeldBack || release();
  }
  bool release() {
    released_ = true;
    const bool sent = held_.empty() || send(held_);
    held_.clear();
    return sent;
  }
  bool released() const { return released_; }
  bool failed() const { return failed_; }

 private:
  bool send(std::string_view text) {
    if (!failed_ && !output_.write(text)) failed_ = true;
    return !failed_;
  }
  LookupOutput& output_;
  std::string held_;
  bool released_ = false;
  bool failed_ = false;
};

// Damaged and BeingReplaced are asked again: both are what a replacement
// shows for a moment.
enum class Outcome { AllFound, SomeAbsent, Unreadable, Damaged, BeingReplaced, Unwritable };

// NODEX.DTP beside the data file, when the compilation wrote one: each
// record that links to it is shown with its list line. A DTP that does
// not give a record's line (damaged, of another compilation than the data
// file, or not to be opened) is a fault of the database: the records are
// shown with their Version 7 data from then on, the DTP is not read again,
// and the fault is reported once. Damaged is asked again like any other
// damaged database (a replacement moves the DTP after the data file).
class ListedLines {
 public:
  ListedLines(std::string dataPath, std::string dtpPath)
      : dataPath_(std::move(dataPath)), dtpPath_(std::move(dtpPath)) {}

  // The line of r, or nullptr when r has none to show; valid until the
  // next call.
  const DtpRecord* find(const V7Record& r) {
    if (!error_.empty()) return nullptr;
    if (!lookup_) {
      if (!platform().exists(dtpPath_)) return nullptr;
      lookup_.emplace();
      if (!lookup_->open(dataPath_, dtpPath_)) return fail(r);
    }
    const V7Answer a = lookup_->find(r, record_);
    if (a == V7Answer::Fault) return fail(r);
    return a == V7Answer::Found ? &record_ : nullptr;
  }
  bool failed() const { return !error_.empty(); }
  // A DTP that could not be opened at all is a file that cannot be read.
  Outcome outcome() const { return cannotOpen_ ? Outcome::Unreadable : Outcome::Damaged; }
  std::string message() const {
    return "korvane-lookup: " + error_ + "\nkorvane-lookup: the entries from " + failedAt_ +
           " on are shown with their Version 7 data only\n";
  }

 private:
  const DtpRecord* fail(const V7Record& r) {
    error_ = lookup_->error();
    cannotOpen_ = lookup_->cannotOpen();
    failedAt_ = addressText(r.address);
    return nullptr;
  }
  std::string dataPath_;
  std::string dtpPath_;
  std::optional<V7PlusLookup> lookup_;
  DtpRecord record_;
  std::string error_;
  bool cannotOpen_ = false;
  std::string failedAt_;
};

// Each record found, printed with its line where NODEX.DTP has one; false
// when the output failed.
using Show = std::function<bool(const V7Record&, const std::string* sysopKey)>;

// The sysop index, opened for the first --sysop; false with the message.
bool openSysopIndex(const Options& o, V7Database& db, std::string& err) {
  if (o.sysopIndex == SysopIndex::None) {
    err += "korvane-lookup: " + o.version7Line + " names no sysop index\n";
    return false;
  }
  if (!db.openSysopIndex(databaseFile(o, o.sysopBase, ".NDX"))) {
    err += "korvane-lookup: " + db.error() + "\n" + o.whereFrom;
    return false;
  }
  return true;
}

// One question, its records handed to show as they are found.
V7Answer ask(const Query& q, const Options& o, V7Database& db, const Show& show) {
  if (q.kind == Query::Address) {
    V7Record r;
    const V7Answer a = db.findAddress(q.address, r);
    if (a == V7Answer::Found) show(r, nullptr);
    return a;
  }
  if (q.kind == Query::Net) {
    return db.findNet(static_cast<uint16_t>(q.address.zone), static_cast<uint16_t>(q.address.net),
                      [&](const V7Record& r) { return show(r, nullptr); });
  }
  auto visit = [&](const std::string& key, const V7Record& r) { return show(r, &key); };
  V7Answer a = db.findSysop(q.name, o.prefix, visit);
  // Not there as given: as the nodelist writes it.
  if (a == V7Answer::Absent && !q.key.empty()) a = db.findSysop(q.key, o.prefix, visit);
  return a;
}

// Answers every question from one opening of the database.
Outcome answer(const Options& o, Answers& answers, std::string& err) {
  V7Database db;
  const std::string dataPath = databaseFile(o, o.base, ".DAT");
  const std::string indexPath = databaseFile(o, o.base, ".NDX");
  if (!db.open(dataPath, indexPath)) {
    err += "korvane-lookup: " + db.error() + "\n" + o.whereFrom;
    // korvane erases the old address index before it moves the new data
    // file into place and renames the new index last: a data file without
    // its index is a database in the middle of its replacement.
    return !platform().exists(indexPath) && platform().exists(dataPath) ? Outcome::BeingReplaced
                                                                        : Outcome::Unreadable;
  }
  ListedLines lines(dataPath, databaseFile(o, o.base, ".DTP"));
  const auto print = o.json ? printJson : printRecord;
  std::string text;
  const Show show = [&](const V7Record& r, const std::string* sysopKey) {
    text.clear();
    print(text, r, sysopKey, listedLine(lines.find(r)));
    return answers.add(text);
  };
  // A fault of the DTP is told after the answers, which it left whole.
  auto withLines = [&](Outcome outcome) {
    if (!lines.failed() || outcome == Outcome::Unwritable) return outcome;
    err += lines.message();
    if (lines.outcome() == Outcome::Unreadable) err += o.whereFrom;
    const bool answered = outcome == Outcome::AllFound || outcome == Outcome::SomeAbsent;
    return answered ? lines.outcome() : outcome;
  };
  bool sysopOpen = false;
  bool absent = false;
  for (const Query& q : o.queries) {
    if (q.kind == Query::Sysop && !sysopOpen) {
      if (!openSysopIndex(o, db, err)) return withLines(Outcome::Unreadable);
      sysopOpen = true;
    }
    const V7Answer a = ask(q, o, db, show);
    if (answers.failed()) return Outcome::Unwritable;
    if (a == V7Answer::Fault) {
      err += "korvane-lookup: " + db.error() + "\n";
      return withLines(Outcome::Damaged);
    }
    if (a == V7Answer::Absent) {
      absent = true;
      text.clear();
      printAbsent(text, o, q);
      if (!answers.add(text)) return Outcome::Unwritable;
    }
  }
  return withLines(absent ? Outcome::SomeAbsent : Outcome::AllFound);
}

// A database replaced while it is read (a compiler renames its new files
// over the old ones one after the other) can give an index of one
// generation over the data file of the other, or a data file whose index
// is not there yet: the answers are then asked again of the files as they
// are now, and once more a second later.
int ask(const Options& o, LookupOutput& output) {
  auto askAgain = [](Outcome x) { return x == Outcome::Damaged || x == Outcome::BeingReplaced; };
  Outcome outcome = Outcome::Damaged;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt == 2) platform().sleepSeconds(1);
    Answers answers(output);
    std::string messages;
    outcome = answer(o, answers, messages);
    if (attempt < 2 && askAgain(outcome) && !answers.released()) continue;
    if (!answers.release()) outcome = Outcome::Unwritable;
    output.message(messages);
    break;
  }
  switch (outcome) {
    case Outcome::AllFound: return kLookupFound;
    case Outcome::SomeAbsent: return kLookupNotFound;
    default: return kLookupUnreadable;
  }
}

// Faults go out as the walk finds them; the lines on what each file holds
// follow them.
class CheckPrinter : public V7CheckSink {
 public:
  explicit CheckPrinter(LookupOutput& output) : output_(output) {}
  bool fault(const std::string& line) override { return write(line + "\n"); }
  void summary(const std::string& line) override { summary_.push_back(line); }
  bool write(std::string_view text) {
    if (!failed_ && !output_.write(text)) failed_ = true;
    return !failed_;
  }
  const std::vector<std::string>& summary() const { return summary_; }
  bool failed() const { return failed_; }

 private:
  LookupOutput& output_;
  std::vector<std::string> summary_;
  bool failed_ = false;
};

int check(const Options& o, LookupOutput& output) {
  const std::string dataPath = databaseFile(o, o.base, ".DAT");
  const std::string indexPath = databaseFile(o, o.base, ".NDX");
  std::string sysopPath = databaseFile(o, o.sysopBase, ".NDX");
  // Without -s the sysop index is checked where there is one.
  if (o.sysopIndex == SysopIndex::None ||
      (o.sysopIndex == SysopIndex::Default && !platform().exists(sysopPath))) {
    sysopPath.clear();
  }
  // NODEX.DTP of Version 7+, where the compilation wrote one.
  std::string dtpPath = databaseFile(o, o.base, ".DTP");
  if (!platform().exists(dtpPath)) dtpPath.clear();
  // The files must at least open: that is no fault of their contents.
  for (const std::string& path : {dataPath, indexPath, sysopPath, dtpPath}) {
    if (path.empty()) continue;
    V7InputFile file;
    if (!file.open(path)) {
      output.message("korvane-lookup: Cannot read \"" + path + "\": " + file.error() + "\n" +
                     o.whereFrom);
      return kLookupUnreadable;
    }
  }
  CheckPrinter printer(output);
  const uint64_t faults = checkV7Database(dataPath, indexPath, sysopPath, dtpPath, printer);
  for (const std::string& line : printer.summary()) printer.write(line + "\n");
  if (sysopPath.empty()) printer.write("no sysop index\n");
  std::string last = "no faults\n";
  if (faults > 0) {
    last.clear();
    append(last, "%llu fault%s\n", static_cast<unsigned long long>(faults), faults == 1 ? "" : "s");
  }
  if (!printer.write(last)) return kLookupUnreadable;
  return faults == 0 ? kLookupFound : kLookupNotFound;
}

// The database of the first Version7 line of the configuration: its
// directory, its name and its sysop index, unless -b or -s say otherwise.
void takeVersion7Line(const Version7Line& line, const std::string& config, Options& o) {
  o.version7Line = "the Version7 line " + std::to_string(line.line) + " of \"" + config + "\"";
  o.dir = line.directory;
  if (!o.baseGiven) o.base = line.databasePath;
  if (o.sysopIndex == SysopIndex::Default) {
    o.sysopIndex = line.sysopIndexPath.empty() ? SysopIndex::None : SysopIndex::Named;
    o.sysopBase = line.sysopIndexPath;
  }
  o.whereFrom = "korvane-lookup: the database is the one " + o.version7Line +
                " names (no -d, no KORVANE_DB)\n";
}

// Why a configuration named no database.
std::string whyNoDatabase(const Version7Line& line, const std::string& config) {
  switch (line.found) {
    case Version7Found::CannotRead:
      return "\"" + config + "\" cannot be read (" + failureReason(line.error) + ")";
    case Version7Found::NoLine:
      return "\"" + config + "\" has no Version7 line";
    default:
      return "the Version7 line " + std::to_string(line.line) + " of \"" + config +
             "\" names no database";
  }
}

// Where the database is when -d does not say: the directory $KORVANE_DB
// names, else the first Version7 line of the configuration, else, when
// the configuration that is read by default names none, the current
// directory. False, with the message given, when the configuration that -c
// names cannot say.
bool placeDatabase(Options& o, const LookupEnvironment& environment, LookupOutput& output) {
  if (o.dirGiven) return true;
  if (!environment.databaseDirectory.empty()) {
    o.dir = environment.databaseDirectory;
    o.whereFrom = "korvane-lookup: the database directory is the one KORVANE_DB names (no -d)\n";
    return true;
  }
  const bool given = !o.config.empty();
  const std::string config = given ? o.config : environment.configuration;
  const Version7Line line = readFirstVersion7Line(config);
  std::string said;
  for (const std::string& message : line.messages) said += "korvane-lookup: " + message + "\n";
  if (line.found == Version7Found::Found) {
    output.message(said);
    takeVersion7Line(line, config, o);
    return true;
  }
  if (given) {
    if (line.found == Version7Found::CannotRead) {
      output.message("korvane-lookup: Cannot open configuration file \"" + config + "\" (" +
                     failureReason(line.error) + ")\n");
    } else {
      output.message(said + "korvane-lookup: " + whyNoDatabase(line, config) + "\n");
    }
    return false;
  }
  o.whereFrom = "korvane-lookup: looked in the current directory \"" +
                platform().currentDirectory() + "\": no -d, no KORVANE_DB, and " +
                whyNoDatabase(line, config) + "\n";
  return true;
}

std::string versionLine() {
  return std::string("korvane-lookup of ") + buildProfile().identity + " (" +
         (buildProfile().smallMemory ? "small" : "large") + "-memory build)\n";
}

int lookup(const std::vector<std::string>& args, const LookupEnvironment& environment,
           LookupOutput& output) {
  Options o;
  std::string err;
  if (!parseOptions(args, o, err)) {
    output.message(err + usage(environment));
    return kLookupUnreadable;
  }
  if (o.help) return output.write(usage(environment)) ? kLookupFound : kLookupUnreadable;
  if (o.version) return output.write(versionLine()) ? kLookupFound : kLookupUnreadable;
  if (!placeDatabase(o, environment, output)) return kLookupUnreadable;
  if (o.check) return check(o, output);
  return ask(o, output);
}

class Gathered : public LookupOutput {
 public:
  Gathered(std::string& out, std::string& err) : out_(out), err_(err) {}
  bool write(std::string_view answer) override {
    out_ += answer;
    return true;
  }
  void message(std::string_view text) override { err_ += text; }

 private:
  std::string& out_;
  std::string& err_;
};

}  // namespace

std::string installedConfiguration(std::string_view programPath) {
  constexpr const char* kConfiguration = "/etc/korvane/korvane.cfg";
  const std::string directory = directoryPart(programPath);  // ends in "/"
  if (directory.size() < 5 || directory.compare(directory.size() - 5, 5, "/bin/") != 0) {
    return kConfiguration;
  }
  const std::string prefix = directory.substr(0, directory.size() - 5);
  if (prefix.empty() || prefix == "/usr") return kConfiguration;
  return prefix + kConfiguration;
}

LookupEnvironment lookupEnvironment() {
  LookupEnvironment environment;
  environment.databaseDirectory = platform().getEnv("KORVANE_DB").value_or("");
  char program[4096];
  const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
  environment.configuration = installedConfiguration(
      n > 0 ? std::string_view(program, static_cast<std::size_t>(n)) : std::string_view());
  return environment;
}

int runLookup(const std::vector<std::string>& args, const LookupEnvironment& environment,
              LookupOutput& output) {
  try {
    return lookup(args, environment, output);
  } catch (const std::bad_alloc&) {
    output.message("korvane-lookup: out of memory\n");
  } catch (const std::exception& e) {
    output.message("korvane-lookup: " + std::string(e.what()) + "\n");
  }
  return kLookupUnreadable;
}

int runLookup(const std::vector<std::string>& args, LookupOutput& output) {
  return runLookup(args, lookupEnvironment(), output);
}

int runLookup(const std::vector<std::string>& args, const LookupEnvironment& environment,
              std::string& out, std::string& err) {
  Gathered gathered(out, err);
  return runLookup(args, environment, gathered);
}

int runLookup(const std::vector<std::string>& args, std::string& out, std::string& err) {
  return runLookup(args, lookupEnvironment(), out, err);
}

}  // namespace korvane
