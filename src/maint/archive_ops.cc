// Recognising, unpacking and packing archives with external archivers.
//
// An archive is recognised by the signature of its archiver definition: the
// bytes at the ident offset, counted from the start of the file when it is
// not negative and from the end when it is. The Extract and Add commands run
// with the directory of the file concerned as current directory, so the file
// argument is a bare name; the archive argument is made absolute first so it
// still names the same file there.
#include "maint/archive_ops.h"

#include <cstdio>

#include "common/path.h"
#include "common/platform.h"
#include "maint/external_command.h"
#include "maint/generations.h"
#include "maint/retention.h"
#include "run/output.h"

namespace korvane {
namespace {

// Changes into a directory for the length of one archive operation and back.
class DirectoryVisit {
 public:
  explicit DirectoryVisit(const std::string& directory)
      : previous_(platform().currentDirectory()) {
    if (directory.empty()) {
      ok_ = true;
      return;
    }
    if (!platform().isDirectory(directory)) makeDirectories(directory);
    ok_ = platform().changeDirectory(directory);
    changed_ = ok_;
    if (!ok_) say("Error: cannot change to directory \"%s\"\n", directory.c_str());
  }
  ~DirectoryVisit() {
    if (changed_) platform().changeDirectory(previous_);
  }
  DirectoryVisit(const DirectoryVisit&) = delete;
  DirectoryVisit& operator=(const DirectoryVisit&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
  bool changed_ = false;
};

bool signatureMatches(File& file, const ArchiverDef& archiver) {
  bool positioned = archiver.identOffset >= 0 ? file.seek(archiver.identOffset)
                                              : file.seekFromEnd(archiver.identOffset);
  if (!positioned) return false;
  std::vector<uint8_t> bytes(archiver.signature.size());
  int64_t got = file.read(bytes.data(), bytes.size());
  return got == static_cast<int64_t>(bytes.size()) && bytes == archiver.signature;
}

void runHook(const Command& command, const std::string& first, const std::string& second) {
  if (!command.empty()) runExternalCommand(command, first, second);
}

bool copyFile(const std::string& from, const std::string& to) {
  auto in = platform().open(from, Access::Read, Share::DenyWrite);
  if (!in) return false;
  auto out = platform().open(to, Access::Write, Share::DenyAll);
  if (!out) return false;
  std::vector<char> buffer(65536);
  for (;;) {
    int64_t n = in->read(buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (!out->write(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
  return out->sync() && out->close() && setFileTime(to, in->modificationTime());
}

// An archiver that fails part way (a truncated or damaged archive) may
// leave a cut file under the name of the current list, or a cut new
// generation that would count as the newest. So the files the extraction
// may touch (those matching its file argument, in the current directory)
// are copied first; when the Extract command does not end with exit code 0,
// what it wrote is erased and the copies are put back, under their names
// and with their times. The copies are erased in every case.
class ExtractGuard {
 public:
  explicit ExtractGuard(const std::string& fileArgument) : pattern_(fileArgument) {}
  ~ExtractGuard() {
    for (const Saved& saved : saved_) {
      if (!saved.copy.empty()) platform().erase(saved.copy);
    }
  }
  ExtractGuard(const ExtractGuard&) = delete;
  ExtractGuard& operator=(const ExtractGuard&) = delete;

  // False when a copy cannot be made; nothing must be extracted then.
  bool save() {
    for (const DirEntry& entry : platform().findFiles(pattern_)) {
      char copy[32];
      std::snprintf(copy, sizeof copy, "KRVN%04X.$$1", static_cast<unsigned>(saved_.size()));
      saved_.push_back({entry.name, copy});
      if (!copyFile(entry.name, copy)) {
        say("Error: cannot keep a copy of \"%s\", archive not unpacked\n", entry.name.c_str());
        return false;
      }
    }
    return true;
  }

  void restore() {
    for (const DirEntry& entry : platform().findFiles(pattern_)) {
      bool known = false;
      for (const Saved& saved : saved_) known = known || saved.name == entry.name;
      if (!known) platform().erase(entry.name);
    }
    for (Saved& saved : saved_) {
      if (platform().rename(saved.copy, saved.name)) saved.copy.clear();
    }
  }

 private:
  struct Saved {
    std::string name;
    std::string copy;
  };
  std::string pattern_;
  std::vector<Saved> saved_;
};

}  // namespace

int identifyAndExtract(const ArchiverList& archivers, const std::string& archive,
                       const std::string& fileArgument) {
  auto file = platform().open(archive, Access::Read, Share::DenyWrite);
  if (!file) {
    say("Error: cannot open \"%s\"\n", archive.c_str());
    return kCannotOpenArchive;
  }
  const ArchiverDef* found = nullptr;
  for (const auto& archiver : archivers) {
    if (archiver->signature.empty() || !archiver->extractCommand) continue;
    if (signatureMatches(*file, *archiver)) {
      found = archiver.get();
      break;
    }
  }
  file->close();
  if (!found) {
    say("Error: unknown archive for \"%s\"\n", archive.c_str());
    return kUnknownArchive;
  }
  // The archiver needs the name as it stands on disk.
  return runExternalCommand(*found->extractCommand, platform().nameOnDisk(archive), fileArgument);
}

int unpackArchive(const ArchiverList& archivers, const std::string& archive,
                  const std::string& target, const Command& before, const Command& after) {
  const std::string archivePath = platform().nameOnDisk(fullPath(archive));
  const std::string name = fileNamePart(target);
  DirectoryVisit visit(directoryPart(target));
  if (!visit.ok()) return kCannotOpenArchive;
  runHook(before, archivePath, name);
  int result = kCannotOpenArchive;
  {
    ExtractGuard guard(name);
    if (guard.save()) {
      result = identifyAndExtract(archivers, archivePath, name);
      if (result != 0) {
        guard.restore();
        if (result != kUnknownArchive && result != kCannotOpenArchive) {
          say("Error: unpacking \"%s\" failed, files left as they were\n", archivePath.c_str());
        }
      }
    }
  }
  runHook(after, archivePath, name);
  return result;
}

uint32_t packGeneration(const std::string& archivePattern, const std::string& filePath, int day,
                        const std::vector<PackMethod>& methods, const Command& before,
                        const Command& after, const std::optional<std::string>& description,
                        uint32_t timeLimit, bool replaceExisting) {
  const bool dated = day > 0;
  const std::string pattern = fullPath(archivePattern);
  const std::string base = pattern.substr(0, pattern.size() >= 3 ? pattern.size() - 3 : 0);
  std::string archive = pattern;
  if (dated && archive.size() >= 2) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", day % 100);
    archive.replace(archive.size() - 2, 2, digits, 2);
  }
  std::string name = fileNamePart(filePath);
  if (dated) setDayExtension(name, day);

  const std::string archiveDirectory = directoryPart(pattern);
  if (!archiveDirectory.empty() && !platform().isDirectory(archiveDirectory)) {
    makeDirectories(archiveDirectory);
  }
  DirectoryVisit visit(directoryPart(filePath));
  if (!visit.ok()) return 0;
  // The archiver and the hooks get the name the file has on disk, which may
  // differ in case from the configured pattern.
  name = platform().nameOnDisk(name);
  const uint32_t packedTime = fileTime(name);
  // A dated archive takes the file's time unless its day would then be
  // read wrongly.
  const uint32_t stampTime = dated ? datedArchiveTime(packedTime, day) : packedTime;

  for (const PackMethod& method : methods) {
    const ArchiverDef& archiver = *method.archiver;
    if (dated) {
      if (archive.size() >= 3) archive[archive.size() - 3] = method.letter;
      if (platform().exists(archive)) {
        if (!replaceExisting) {
          if (!setFileTime(archive, stampTime)) {
            say("Error setting date and time of \"%s\"\n", archive.c_str());
          }
          continue;
        }
        eraseFile(archive, false);
      }
    } else {
      archive = base + archiver.extension.value_or("");
      uint32_t archiveTime = fileTime(archive);
      if (!replaceExisting &&
          (timeLimit != 0 ? archiveTime > timeLimit : archiveTime == packedTime)) {
        continue;
      }
      if (archiveTime != 0) eraseFile(archive, false);
    }

    if (!before.empty()) {
      runExternalCommand(before, archive, name);
      if (fileTime(name) != packedTime && !setFileTime(name, packedTime)) {
        say("Error re-setting date and time of \"%s\"\n", name.c_str());
      }
    }
    if (runExternalCommand(archiver.addCommand.value_or(""), archive, name) != 0) {
      say("Error with %s archiver\n", archiver.name.c_str());
    }
    if (!setFileTime(archive, stampTime)) {
      say("Error setting date and time of \"%s\"\n", archive.c_str());
    }
    // A description names a file that is there.
    if (description && platform().exists(archive)) {
      addDescription(archive, *description, dated ? day : -1, archiver.name);
    }
    runHook(after, archive, name);
  }
  return packedTime;
}

}  // namespace korvane
