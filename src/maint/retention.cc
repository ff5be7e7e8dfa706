// Pruning generations, erasing files and archives, files.bbs descriptions.
//
// A files.bbs line is the file name, blanks up to column 13 (at least one)
// and the description, at most 254 characters before its CR LF. Only the
// lines of archives this program makes or erases are touched; while lines
// are removed, the file is copied to files.bak beside it.
#include "maint/retention.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kDescriptionBuffer = 8192;
constexpr std::size_t kDescriptionLine = 2047;  // 2046 characters and the NUL
constexpr std::size_t kMaxExpansion = 255;
constexpr int kLockedRetries = 10;

// A file that is gone already (another run of the same lists erased it)
// is no failure: nothing is left undone.
void sayCannotErase(const std::string& name) {
  const int error = platform().lastError();
  if (error == ENOENT) {
    say("Cannot erase \"%s\" (%s)\n", name.c_str(), failureReason(error).c_str());
  } else {
    sayFailure(Failure::kNotErased, name.c_str(), failureReason(error).c_str());
  }
}

void sayCannotDescribe(const std::string& archive, const std::string& reason) {
  sayFailure(Failure::kDescriptionNotAdded, archive.c_str(), reason.c_str());
}

void eraseEntry(const GenerationScan& scan, std::size_t index) {
  std::string name = *generationName(scan, static_cast<long>(index));
  if (scan.isArchive) {
    eraseArchive(name);
  } else {
    eraseFile(name);
  }
}

std::string descriptionBase(const std::string& archive) {
  return directoryPart(archive) + "files";
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The archive directory may be one where others can write: it is opened
// once, and files.bbs and files.bak are opened and renamed as entries of
// that very directory. A files.bbs that is a link, a fifo or no file at
// all is left alone: through a link a description would be appended to a
// file elsewhere, and that file copied beside the archives as files.bak;
// a fifo would hold the run for good.
struct DescriptionFiles {
  std::unique_ptr<Directory> directory;
  std::string bbs;  // the names in it
  std::string bak;
};

DescriptionFiles descriptionFiles(const std::string& base) {
  const std::string directory = directoryPart(base);
  const std::string name = fileNamePart(base);
  return {platform().openDirectory(directory.empty() ? "." : directory), name + ".bbs",
          name + ".bak"};
}

// Opens files.bbs; a name that holds no regular file is said once.
std::unique_ptr<File> openDescriptions(const DescriptionFiles& files, Access access,
                                       Share share, OpenOptions options, bool* refused) {
  auto file = files.directory->open(files.bbs, access, share, options);
  const int error = files.directory->lastError();
  *refused = !file && (error == ELOOP || error == kNotRegularFile || error == kHardLinked ||
                       error == EISDIR);
  if (*refused) {
    sayFailure(Failure::kDescriptionsLeftAlone, files.directory->pathOf(files.bbs).c_str(),
               failureReason(error).c_str());
  }
  return file;
}

// Removes the lines of fileName (see removeDescription); none when
// files.bbs was refused (which is said as such).
std::optional<DescriptionRemoval> removeLines(const DescriptionFiles& files,
                                              const std::string& fileName) {
  bool refused = false;
  auto inFile = openDescriptions(files, Access::Read, Share::DenyWrite, {}, &refused);
  if (!inFile) return refused ? std::nullopt : std::optional(DescriptionRemoval::NoneFound);
  // The copy is a work file: whatever stands under its name is cleared, a
  // link is never written through. It is readable by no more users than
  // the file it copies.
  OpenOptions fresh;
  fresh.fresh = true;
  fresh.permissions = inFile->permissions() & 0777;
  InputStream in(std::move(inFile), kDescriptionBuffer);
  // The name as it is on disk, so that the copy takes its place exactly.
  const std::string bbsName = fileNamePart(in.path());
  auto outFile = files.directory->open(files.bak, Access::Write, Share::DenyAll, fresh);
  if (!outFile) {
    in.close();
    return DescriptionRemoval::CopyFailed;
  }
  OutputStream out(std::move(outFile), kDescriptionBuffer, LineEnds::CrLf);

  DescriptionRemoval result = DescriptionRemoval::NoneFound;
  char buffer[kDescriptionLine];
  long n;
  while ((n = in.readLine(buffer, sizeof buffer)) > 0) {
    std::string_view line(buffer, std::strlen(buffer));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (startsWithIgnoreCase(line, fileName)) {
      result = DescriptionRemoval::Removed;
      continue;
    }
    if (!out.write(line) || !out.write("\n")) {
      result = DescriptionRemoval::CopyFailed;
      break;
    }
  }
  // A copy that stopped early must not replace the file.
  if (n < 0) result = DescriptionRemoval::CopyFailed;
  in.close();
  if (!out.close()) result = DescriptionRemoval::CopyFailed;
  if (result == DescriptionRemoval::Removed &&
      !files.directory->rename(files.bak, *files.directory, bbsName)) {
    result = DescriptionRemoval::CopyFailed;
  }
  return result;
}

// files.bbs for appending: the one there, or a new one. Opened for update,
// so that its last byte is read through the same descriptor.
std::unique_ptr<File> openForAppending(const DescriptionFiles& files, bool* refused) {
  auto file = openDescriptions(files, Access::ReadWrite, Share::DenyAll, {}, refused);
  if (file || files.directory->lastError() != ENOENT) return file;
  OpenOptions create;
  create.exclusiveCreate = true;
  return openDescriptions(files, Access::Write, Share::DenyAll, create, refused);
}

}  // namespace

void pruneGenerations(const GenerationScan& scan) {
  const std::size_t count = scan.entries.size();
  switch (scan.kind) {
    case GenerationKind::ListFiles:
      for (std::size_t i = 0; i + 1 < count; ++i) eraseEntry(scan, i);
      break;
    case GenerationKind::DiffFiles:
      for (std::size_t i = 0; i < scan.firstNewer && i < count; ++i) eraseEntry(scan, i);
      break;
    case GenerationKind::ListArchives:
    case GenerationKind::DiffArchives: {
      if (scan.keepCount < 0) break;
      // Newest to oldest, counting distinct days: the first keepCount days
      // stay with all their archives.
      int32_t days = 0;
      int lastDay = -1;
      for (std::size_t i = count; i-- > 0;) {
        if (scan.entries[i].day != lastDay) {
          lastDay = scan.entries[i].day;
          ++days;
        }
        if (days > scan.keepCount) eraseEntry(scan, i);
      }
      break;
    }
  }
}

void eraseAllGenerations(const GenerationScan& scan) {
  for (std::size_t i = 0; i < scan.entries.size(); ++i) eraseEntry(scan, i);
}

void eraseFile(const std::string& name) {
  if (platform().erase(name)) {
    say("Erased \"%s\"\n", name.c_str());
  } else {
    sayCannotErase(name);
  }
}

void eraseFileIfThere(const std::string& name) {
  if (platform().exists(name)) eraseFile(name);
}

Result eraseWithRetries(const std::string& name, int retries) {
  int tries = 0;
  while (!platform().erase(name)) {
    if (tries >= retries) {
      sayCannotErase(name);
      return {};
    }
    ++tries;
    if (!pauseBeforeRetry()) return Result::failed(Failure::kUserBreak);
  }
  return {};
}

void eraseArchive(const std::string& archive) {
  eraseFile(archive);
  if (removeDescription(fileNamePart(archive), descriptionBase(archive)) ==
      DescriptionRemoval::CopyFailed) {
    sayFailure(Failure::kDescriptionNotDeleted, archive.c_str());
  }
}

DescriptionRemoval removeDescription(const std::string& fileName, const std::string& base) {
  DescriptionFiles files = descriptionFiles(base);
  if (!files.directory) return DescriptionRemoval::NoneFound;
  return removeLines(files, fileName).value_or(DescriptionRemoval::NoneFound);
}

std::string expandDescription(const std::string& templateText, int day,
                              const std::string& archiverName) {
  std::string out;
  bool dated = day != -1;
  std::tm date{};
  if (dated) date = platform().localTime(dayToTime(day));
  for (std::size_t i = 0; i < templateText.size(); ++i) {
    char c = templateText[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= templateText.size()) break;
    char e = templateText[i];
    char buffer[64];
    if (e == 'D' && dated) {
      // The program does not call setlocale, so these are the C locale's
      // English month names.
      std::size_t n = std::strftime(buffer, 13, "%b %d, %Y", &date);
      out.append(buffer, n);
    } else if (e == 'L' && dated) {
      std::size_t n = std::strftime(buffer, 30, "%x", &date);
      out.append(buffer, n);
    } else if (e == 'd' && dated) {
      std::snprintf(buffer, sizeof buffer, "%03d", day);
      out += buffer;
    } else if (e == 'a') {
      out += archiverName;
    } else {
      out += e;
    }
  }
  if (out.size() > kMaxExpansion) out.resize(kMaxExpansion);
  return out;
}

Result addDescription(const std::string& archive, const std::string& templateText, int day,
                      const std::string& archiverName) {
  std::string text = expandDescription(templateText, day, archiverName);
  DescriptionFiles files = descriptionFiles(descriptionBase(archive));
  if (!files.directory) return {};
  const std::string name = fileNamePart(archive);
  if (!removeLines(files, name)) return {};
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }

  std::unique_ptr<File> file;
  bool refused = false;
  for (int attempt = 0;; ++attempt) {
    file = openForAppending(files, &refused);
    if (file || refused || attempt >= kLockedRetries ||
        files.directory->lastError() != kSharingViolation) {
      break;
    }
    if (!pauseBeforeRetry()) return Result::failed(Failure::kUserBreak);
  }
  if (!file) {
    // A files.bbs refused was said as such.
    if (!refused) sayCannotDescribe(archive, failureReason(files.directory->lastError()));
    return {};
  }

  // A last line without its line end (a file edited by hand) is ended
  // first, so that the new line does not run on from it.
  char last = '\n';
  const bool endLastLine =
      file->size() > 0 && file->seekFromEnd(-1) && file->read(&last, 1) == 1 && last != '\n';
  if (!file->seekFromEnd(0)) {
    sayCannotDescribe(archive, failureReason(file->error()));
    return {};
  }

  std::size_t blanks = name.size() < 13 ? 13 - name.size() : 1;
  std::size_t room = 254 > name.size() + blanks ? 254 - name.size() - blanks : 0;
  if (text.size() > room) text.resize(room);
  OutputStream out(std::move(file), 512, LineEnds::CrLf);
  if (endLastLine) out.write("\n");
  out.write(name);
  out.write(std::string(blanks, ' '));
  out.write(text);
  out.write("\n");
  if (!out.close()) sayCannotDescribe(archive, failureReason(out.file().error()));
  return {};
}

}  // namespace korvane
