#include "config/version7_line.h"

#include <string_view>
#include <utility>

#include "common/path.h"
#include "config/block_definitions.h"
#include "config/config_reader.h"
#include "config/config_types.h"
#include "config/read_context.h"
#include "run/output.h"

namespace korvane {
namespace {

// While a line is read as korvane --check reads it, what it says goes to
// the console; here it is gathered instead, for the caller to show where
// its own messages go.
class ConsoleGathered {
 public:
  ConsoleGathered() : previous_(setConsoleSink(&text_)) {}
  ~ConsoleGathered() { setConsoleSink(previous_); }
  ConsoleGathered(const ConsoleGathered&) = delete;
  ConsoleGathered& operator=(const ConsoleGathered&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string_view rest = text_;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty()) out.emplace_back(line);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return out;
  }

 private:
  std::string text_;
  std::string* previous_;
};

// The Global section's tables run to their "end" line; what stands in them
// are entries, whatever their first word.
bool opensTable(std::string_view keyword) {
  return equalsIgnoreCase(keyword, "cost") || equalsIgnoreCase(keyword, "dial") ||
         equalsIgnoreCase(keyword, "typedef");
}

void skipTable(ConfigReader& reader) {
  std::string keyword;
  std::string_view cursor;
  while (nextConfigLine(reader, keyword, cursor)) {
    if (equalsIgnoreCase(keyword, "end")) return;
  }
}

// The rest of a Version7 line through korvane's own handler, checked: a
// line without database is an error counted, not the end of the program.
void readLine(ConfigReader& reader, std::string_view cursor, Version7Line& out) {
  ConfigCheck check;
  reader.check = &check;
  Configuration scratch;
  ReadContext context{reader, scratch};
  CompileDef def;
  {
    ConsoleGathered console;
    handleConfigLine([&] { readVersion7Line(context, def, cursor); });
    out.messages = console.lines();
  }
  out.line = reader.lineNumber;
  if (check.errors > 0 || scratch.directories.empty()) {
    out.found = Version7Found::NoDatabase;
    return;
  }
  out.found = Version7Found::Found;
  out.directory = scratch.directories.back().path;
  out.databasePath = std::move(def.databasePath);
  out.sysopIndexPath = std::move(def.sysopIndexPath);
}

}  // namespace

Version7Line readFirstVersion7Line(const std::string& path) {
  Version7Line out;
  ConfigReader reader;
  reader.secrets = SecretLines::PasswordKeyword;
  if (!openConfigReader(reader, path)) {
    out.found = Version7Found::CannotRead;
    out.error = reader.loadError;
    return out;
  }
  // The Global section ends at the first NoCompile or Version7 line; only
  // there do the tables stand.
  bool global = true;
  std::string keyword;
  std::string_view cursor;
  while (nextConfigLine(reader, keyword, cursor)) {
    if (equalsIgnoreCase(keyword, "Version7")) {
      readLine(reader, cursor, out);
      return out;
    }
    if (!global) continue;
    if (equalsIgnoreCase(keyword, "NoCompile")) {
      global = false;
    } else if (opensTable(keyword)) {
      skipTable(reader);
    }
  }
  out.found = Version7Found::NoLine;
  return out;
}

}  // namespace korvane
