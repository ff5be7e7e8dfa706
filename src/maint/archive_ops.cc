// Recognising, unpacking and packing archives with external archivers.
//
// An archive is recognised by the signature of its archiver definition: the
// bytes at the ident offset, counted from the start of the file when it is
// not negative and from the end when it is. The Add command runs with the
// directory of the file concerned as current directory, the Extract command
// in a quarantine made inside the target directory, so the file argument is
// a bare name; the archive argument is made absolute first so it still
// names the same file there.
//
// Archives come from other systems and are taken as hostile: a member may
// be a link planted under the name of a work file, a hard link, a
// directory, or junk under the name of a list. So the archiver never writes
// into the directory itself; only plain files of their own that were asked
// for, and that the caller's check accepts, are renamed into place.
#include "maint/archive_ops.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "common/path.h"
#include "common/platform.h"
#include "maint/external_command.h"
#include "maint/generations.h"
#include "maint/retention.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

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
    if (!ok_) {
      say("Error: cannot change to directory \"%s\" (%s)\n", directory.c_str(),
          lastFailureReason().c_str());
    }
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

// A private directory beside the files an archive is unpacked for, made
// for one extraction. The archiver writes there and nowhere else; only what
// passes the checks of extractInto leaves it, by rename, which keeps it on
// the target's file system. Its name begins with a dot, so that no
// generation scan of the directory takes it.
class Quarantine {
 public:
  explicit Quarantine(const std::string& directory)
      : path_(platform().makePrivateDirectory(directory, ".krvn")) {}
  // Whatever ended the extraction (a failure, an end of the run), nothing
  // the archive held stays behind.
  ~Quarantine() {
    if (!path_.empty()) platform().removeTree(path_);
  }
  Quarantine(const Quarantine&) = delete;
  Quarantine& operator=(const Quarantine&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string member(const std::string& name) const { return path_ + "/" + name; }

  void remove() {
    if (!path_.empty() && !platform().removeTree(path_)) {
      say("Error: cannot remove \"%s\" (%s)\n", path_.c_str(), lastFailureReason().c_str());
    }
    path_.clear();
  }

 private:
  std::string path_;
};

// What a member that is not a plain file is, for the message that names it.
const char* kindText(const DirItem& item) {
  switch (item.kind) {
    case EntryKind::Regular: return "hard link";
    case EntryKind::Directory: return "directory";
    case EntryKind::SymbolicLink: return "symbolic link";
    case EntryKind::Other: break;
  }
  return "special file";
}

// A member name the request asks for. A backslash in a name is a DOS path
// that the archiver kept: no such name is a file of the directory.
bool requested(const std::string& name, const std::string& pattern) {
  return name.find('\\') == std::string::npos && matchesDosWildcard(name, pattern);
}

}  // namespace

int identifyAndExtract(const ArchiverList& archivers, const std::string& archive,
                       const std::string& fileArgument) {
  auto file = platform().open(archive, Access::Read, Share::DenyWrite);
  if (!file) {
    say("Error: cannot open \"%s\" (%s)\n", archive.c_str(), lastFailureReason().c_str());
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

int extractInto(const ArchiverList& archivers, const std::string& archive,
                const std::string& directory, const std::string& pattern,
                const MemberCheck& check) {
  Quarantine quarantine(directory);
  if (!quarantine.made()) {
    say("Error: cannot make a directory to unpack \"%s\" in \"%s\" (%s)\n", archive.c_str(),
        directory.c_str(), lastFailureReason().c_str());
    return kCannotOpenArchive;
  }
  int result = kCannotOpenArchive;
  {
    DirectoryVisit visit(quarantine.path());
    if (visit.ok()) result = identifyAndExtract(archivers, archive, pattern);
  }
  // A break reaches the archiver too: what it left is not to be trusted.
  if (userBreakPending()) endRun(kUserBreak);
  if (result != 0) {
    if (result != kUnknownArchive && result != kCannotOpenArchive) {
      say("Error: unpacking \"%s\" failed, files left as they were\n", archive.c_str());
    }
    return result;
  }

  std::vector<DirItem> members = platform().listDirectory(quarantine.path());
  std::sort(members.begin(), members.end(),
            [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
  const std::string target = directory.empty() || directory.back() == '/' ? directory
                                                                          : directory + "/";
  // An archive that holds one name twice, in two letter cases, gives one
  // file: the first member that takes its place. A twin would be weighed
  // against it, and refused in its name, or replace it.
  std::set<std::string> placed;
  for (const DirItem& item : members) {
    // Only a plain file of its own may leave: a link would point the next
    // write elsewhere, a hard link share a file outside.
    if (item.kind != EntryKind::Regular || item.links != 1) {
      say("Error: %s \"%s\" in \"%s\" not unpacked\n", kindText(item),
          shownText(item.name).c_str(), archive.c_str());
      continue;
    }
    // Archivers that take every member bring readme files along.
    if (!requested(item.name, pattern)) continue;
    const std::string unpacked = quarantine.member(item.name);
    // A file that stands under the name in another case keeps its spelling.
    const std::string destination = platform().nameOnDisk(target + item.name);
    if (placed.count(destination) != 0) continue;
    if (check && !check(unpacked, destination)) continue;
    // The archive does not choose owner and mode: a set-user-ID file, one
    // of another user or one that everybody may write is not taken as it
    // came.
    if (!platform().adoptFile(unpacked) || !platform().rename(unpacked, destination)) {
      say("Cannot rename \"%s\" to \"%s\" (%s)\n", shownText(unpacked).c_str(),
          shownText(destination).c_str(), lastFailureReason().c_str());
    } else {
      placed.insert(destination);
    }
  }
  quarantine.remove();
  return 0;
}

int unpackArchive(const ArchiverList& archivers, const std::string& archive,
                  const std::string& target, const Command& before, const Command& after,
                  const MemberCheck& check) {
  const std::string archivePath = platform().nameOnDisk(fullPath(archive));
  const std::string name = fileNamePart(target);
  DirectoryVisit visit(directoryPart(target));
  if (!visit.ok()) return kCannotOpenArchive;
  runHook(before, archivePath, name);
  int result = extractInto(archivers, archivePath, platform().currentDirectory(), name, check);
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
    } else {
      archive = base + archiver.extension.value_or("");
    }
    // A link under the archive's name is no archive of the file: the
    // archiver would write through it (zip even through one that points
    // nowhere), and KillSource would remove the file on its word. The link
    // goes and the archive is made anew.
    const bool link = platform().isSymbolicLink(archive);
    if (link) eraseFile(archive, false);
    if (dated) {
      if (!link && platform().exists(archive)) {
        if (!replaceExisting) {
          if (!setFileTime(archive, stampTime)) {
            say("Error setting date and time of \"%s\"\n", archive.c_str());
          }
          continue;
        }
        eraseFile(archive, false);
      }
    } else {
      uint32_t archiveTime = link ? 0 : fileTime(archive);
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
