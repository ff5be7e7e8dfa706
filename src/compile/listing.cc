// Listings and comment lines of a list being compiled (formats in
// listing.h). Write errors on the listings are ignored.
#include "compile/listing.h"

#include "run/output.h"

namespace korvane {

Result openListings(ListingState& state, const CompileOptions& options) {
  // A form feed before the first page of a listing would cost a sheet.
  if (!options.fidoTxt.empty()) {
    Result opened = openRunOutputFile(options.fidoTxt, "\f", NewFile::kUnseparated, state.txtFile);
    if (!opened.ok()) return opened;
  }
  // A listing without a name keeps a null stream, which the functions below take as not wanted.
  // When this open fails, the first listing stays open in state until closeListings.
  if (!options.fidoPrn.empty()) {
    return openRunOutputFile(options.fidoPrn, "\f", NewFile::kUnseparated, state.prnFile);
  }
  return {};
}

void writePageHeader(ListingState& state) {
  for (OutputStream* file : {state.txtFile.get(), state.prnFile.get()}) {
    if (!file) continue;
    // The form feed goes by the count before it is raised, so the first page gets none.
    if (state.pageCount != 0) file->write("\f");
  }
  ++state.pageCount;
  for (OutputStream* file : {state.txtFile.get(), state.prnFile.get()}) {
    if (file) file->printf("%s %-4hd\n\n", state.title.c_str(), state.pageCount);
  }
  // The title and the blank line after it.
  state.lineCount = 2;
}

void writeListingEntry(ListingState& state, const ListingEntry& entry) {
  ++state.lineCount;
  // The count already includes this entry. Without comments, the first page runs from 2 to 59 over
  // 57 entries, and the 58th opens page 2. An entry of level 4 or more opens a new page from a
  // count of 40 on.
  if (state.lineCount >= 60 || (state.lineCount >= 40 && entry.level >= 4)) {
    writePageHeader(state);
  }
  if (state.txtFile) {
    state.txtFile->printf("%-7.7s%5hd %-19.19s %-20.20s %-19.19s %5lu\n", entry.keyword,
                          entry.number, entry.systemName, entry.phone, entry.location,
                          static_cast<unsigned long>(entry.baud));
  }
  if (state.prnFile) {
    state.prnFile->printf("%-7.7s%5hd %-19.19s %-20.20s %-19.19s %-20.20s %5lu %-30.30s\n",
                          entry.keyword, entry.number, entry.systemName, entry.phone,
                          entry.location, entry.sysopName,
                          static_cast<unsigned long>(entry.baud), entry.flags);
  }
}

char commentKind(const char* line) {
  // The tests run left to right, so line[2] is read only when line[1] is not the terminator. ";S
  // text" gives 'S', ";Sysop" gives ';'.
  if (line[0] == '\0' || line[1] == '\0' || line[1] == ' ') return ';';
  return line[2] == ' ' ? line[1] : ';';
}

void handleCommentLine(ListingState& state, const CompileOptions& options, const char* line) {
  if (options.msgRem) {
    // An msgRem that is set but empty takes comments of every kind; otherwise it lists the kinds
    // wanted.
    if (options.msgRem->empty() || options.msgRem->find(commentKind(line)) != std::string::npos) {
      addToMessage(comments(), "%s\r", line + 1);
    }
  }
  if (line[0] != '\0' && (line[1] == 'A' || line[1] == 'F' || line[1] == 'U')) {
    // Comments raise the count but do not break the page themselves; the next entry tests it.
    ++state.lineCount;
    for (OutputStream* file : {state.txtFile.get(), state.prnFile.get()}) {
      if (file) file->printf("%s\n", line + 2);
    }
  }
}

void closeListings(ListingState& state) {
  if (state.prnFile) state.prnFile->close();
  // The reset leaves null streams, so a second call does nothing.
  state.prnFile.reset();
  if (state.txtFile) state.txtFile->close();
  state.txtFile.reset();
}

}  // namespace korvane
