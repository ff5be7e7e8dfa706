// Recognising, unpacking and packing archives with external archivers.
//
// An archive is recognised by the signature of its archiver definition: the
// bytes at the ident offset, counted from the start of the file when it is
// not negative and from the end when it is. The Extract command runs in a
// quarantine made inside the target directory, so the file argument is a
// bare name; the archive argument is the absolute name of a copy of the
// archive, made from the file whose signature was read. The Add command runs in a private directory made
// beside the archives, on a copy of the file: both its arguments are bare
// names there.
//
// Archives come from other systems and are taken as hostile: a member may
// be a link planted under the name of a work file, a hard link, a
// directory, or junk under the name of a list. So the archiver never writes
// into the directory itself; only plain files of their own that were asked
// for, and that the caller's check accepts, are renamed into place.
//
// Other users may write the directories where lists and archives lie. So
// each is opened once and every step names an entry of that very
// directory: the archivers work in directories made for them and held
// open, which are entered by their descriptors, and whatever they made
// leaves them by rename through those descriptors. A name swapped for a
// link between two steps redirects nothing.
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
      sayFailure(Failure::kDirectoryNotEntered, directory.c_str(), lastFailureReason().c_str());
    }
  }
  // Into a directory opened before: a program started there works in that
  // very directory, whatever becomes of its name meanwhile.
  explicit DirectoryVisit(Directory& directory) : previous_(platform().currentDirectory()) {
    ok_ = directory.enter();
    changed_ = ok_;
    if (!ok_) {
      sayFailure(Failure::kDirectoryNotEntered, directory.path().c_str(),
                 failureReason(directory.lastError()).c_str());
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

// The names of this program's private directories begin with a dot, so
// that no generation scan takes one.
constexpr const char* kPrivatePrefix = ".krvn";

// A private directory inside a directory others may write (beside the
// files an archive is unpacked for, or beside the archives), made for one
// archive operation and held for its length. The archiver works there and
// nowhere else; only what passes the checks of its caller leaves it, by
// rename, which keeps it on the target's file system. Making one first
// clears what a killed run left in the same place.
class PrivateDirectory {
 public:
  explicit PrivateDirectory(Directory& parent) : parent_(parent) {
    for (const std::string& name : parent.removeLeftovers(kPrivatePrefix)) {
      sayWarning("Removed leftover \"%s\"\n", parent.pathOf(name).c_str());
    }
    made_ = parent.makePrivateDirectory(kPrivatePrefix);
    if (made_) {
      name_ = fileNamePart(made_->path());
      identity_ = made_->identity();
    }
  }
  // Whatever ended the operation (a failure, an end of the run), nothing
  // it held stays behind; what cannot go is not told then.
  ~PrivateDirectory() { removeAll(); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  bool made() const { return made_ != nullptr; }
  Directory& directory() { return *made_; }
  const std::string& path() const { return made_->path(); }

  // False once its name stands for something else: another user moved it
  // away and put a link or a directory of theirs in its place.
  bool inPlace() {
    std::optional<DirItem> named = parent_.examine(name_);
    return named && sameFile(*named, identity_);
  }

  // Removes it at the end of an operation that went well; a part of it
  // that stays is told.
  void remove() {
    if (!made_) return;
    const std::string path = made_->path();
    if (const int error = removeAll(); error != 0) {
      sayFailure(Failure::kWorkDirectoryNotRemoved, path.c_str(), failureReason(error).c_str());
    }
  }

 private:
  // Everything in it goes through its own descriptor; its name only while
  // it still stands for it. 0, or the error of the first part that stays.
  int removeAll() {
    if (!made_) return 0;
    int error = 0;
    for (const DirItem& item : made_->list()) {
      if (!made_->removeTree(item.name) && error == 0) error = made_->lastError();
    }
    if (inPlace() && !parent_.removeTree(name_) && error == 0) error = parent_.lastError();
    made_.reset();
    return error;
  }

  Directory& parent_;
  std::unique_ptr<Directory> made_;
  std::string name_;
  DirItem identity_;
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

bool holdsControlCharacter(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A member name the request asks for. A backslash in a name is a DOS path
// that the archiver kept: no such name is a file of the directory.
bool requested(const std::string& name, const std::string& pattern) {
  return name.find('\\') == std::string::npos && matchesDosWildcard(name, pattern);
}

// The name a member takes in the target: a file that stands there under
// another letter case keeps its spelling (when exactly one does).
std::string spellingIn(const std::vector<DirItem>& entries, const std::string& name) {
  std::string found;
  int matches = 0;
  for (const DirItem& entry : entries) {
    if (entry.name == name) return name;
    if (equalsIgnoreCase(entry.name, name)) {
      found = entry.name;
      ++matches;
    }
  }
  return matches == 1 ? found : name;
}

// Copies the open file, from its start, into the directory under fileName,
// with its permissions and the given time; shownName names the source in a
// message.
bool copyOpenFileInto(File& source, Directory& directory, const std::string& fileName,
                      uint32_t time, const std::string& shownName) {
  OpenOptions options;
  options.fresh = true;
  options.permissions = source.permissions() & 0777;
  auto copy = directory.open(fileName, Access::Write, Share::DenyAll, options);
  bool ok = copy != nullptr;
  int error = ok ? 0 : directory.lastError();
  if (ok && !source.seek(0)) {
    ok = false;
    error = source.error();
  }
  std::vector<char> buffer(65536);
  while (ok) {
    const int64_t got = source.read(buffer.data(), buffer.size());
    if (got < 0) error = source.error();
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = copy->write(buffer.data(), static_cast<std::size_t>(got));
    if (!ok) error = copy->error();
  }
  if (copy && !copy->close() && ok) {
    ok = false;
    error = copy->error();
  }
  if (ok && !directory.setFileTime(fileName, time)) {
    ok = false;
    error = directory.lastError();
  }
  if (!ok) {
    sayFailure(Failure::kNotCopied, shownName.c_str(), directory.pathOf(fileName).c_str(),
               failureReason(error).c_str());
  }
  return ok;
}

// Copies the file fileName of the current directory into the directory,
// under the same name, with its permissions and the given time.
bool copyInto(Directory& directory, const std::string& fileName, uint32_t time) {
  auto source = platform().open(fileName, Access::Read, Share::DenyWrite);
  if (!source) {
    sayFailure(Failure::kNotOpenedForPacking, fileName.c_str(), lastFailureReason().c_str());
    return false;
  }
  return copyOpenFileInto(*source, directory, fileName, time, fileName);
}

// Runs the Add command of the archiver in a private directory made among
// the archives, on a copy of the file (fileName, in the current
// directory), and moves the archive it made into place under archiveName:
// whatever stands under that name then, a link planted since it was
// looked at included, is replaced and never written through. Gives the
// exit code, or -1 when the archiver did not run or its archive could not
// take its place; after a user break nothing is moved.
ResultWith<int> addToNewArchive(Directory& archives, const ArchiverDef& archiver,
                                const std::string& archiveName, const std::string& fileName,
                                uint32_t fileTime) {
  ResultWith<int> added{-1, {}};
  PrivateDirectory work(archives);
  if (!work.made()) {
    sayFailure(Failure::kPackDirectoryNotMade, fileName.c_str(), archives.path().c_str(),
               failureReason(archives.lastError()).c_str());
    return added;
  }
  if (!copyInto(work.directory(), fileName, fileTime)) return added;
  {
    DirectoryVisit visit(work.directory());
    if (visit.ok()) added = runExternalCommand(archiver.addCommand.value_or(""), archiveName, fileName);
  }
  if (!added.ok()) return added;
  std::optional<DirItem> made = work.directory().examine(archiveName);
  if (!made || made->kind != EntryKind::Regular) return added;
  if (!work.directory().rename(archiveName, archives, archiveName)) {
    sayFailure(Failure::kArchiveNotPlaced, work.directory().pathOf(archiveName).c_str(),
               archives.pathOf(archiveName).c_str(),
               failureReason(work.directory().lastError()).c_str());
    added.value = -1;
    return added;
  }
  work.remove();
  return added;
}

}  // namespace

namespace {

// The archive opened for its signature, and the archiver that it names;
// nullptr (said why) when it cannot be opened or no archiver knows it.
std::unique_ptr<File> openIdentified(const ArchiverList& archivers, const std::string& archive,
                                     const ArchiverDef*& found, int& result) {
  found = nullptr;
  auto file = platform().open(archive, Access::Read, Share::DenyWrite);
  if (!file) {
    sayFailure(Failure::kArchiveNotOpened, archive.c_str(), lastFailureReason().c_str());
    result = kCannotOpenArchive;
    return nullptr;
  }
  for (const auto& archiver : archivers) {
    if (archiver->signature.empty() || !archiver->extractCommand) continue;
    if (signatureMatches(*file, *archiver)) {
      found = archiver.get();
      return file;
    }
  }
  sayFailure(Failure::kArchiveUnknown, archive.c_str());
  result = kUnknownArchive;
  return nullptr;
}

// Moves the members that the archiver unpacked into the quarantine, and
// that may leave it, into the target directory (see extractInto). A
// failure of the check that ends the run stops it.
Result placeMembers(Directory& unpacked, Directory& target, const std::string& archive,
                    const std::string& pattern, const MemberCheck& check) {
  std::vector<DirItem> members = unpacked.list();
  std::sort(members.begin(), members.end(),
            [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
  const std::vector<DirItem> present = target.list();
  // An archive that holds one name twice, in two letter cases, gives one
  // file: the first member that takes its place. A twin would be weighed
  // against it, and refused in its name, or replace it.
  std::set<std::string> placed;
  for (const DirItem& item : members) {
    // Only a plain file of its own may leave: a link would point the next
    // write elsewhere, a hard link share a file outside.
    if (item.kind != EntryKind::Regular || item.links != 1) {
      sayFailure(Failure::kMemberNotPlain, kindText(item), shownText(item.name).c_str(),
                 archive.c_str());
      continue;
    }
    // A name with control characters is no generation of anything (a "?"
    // of the pattern matches a line end as well as a digit), and would stay
    // in the directory for good.
    if (holdsControlCharacter(item.name)) {
      sayFailure(Failure::kMemberNameControl, shownText(item.name).c_str(), archive.c_str());
      continue;
    }
    // Archivers that take every member bring readme files along.
    if (!requested(item.name, pattern)) continue;
    const std::string name = spellingIn(present, item.name);
    if (placed.count(toUpperAscii(name)) != 0) continue;
    // The check reads the member through the quarantine's descriptor.
    if (check) {
      const ResultWith<bool> taken = check(unpacked.entryPath(item.name), target.pathOf(name));
      if (!taken.ok()) return taken.result;
      if (!taken.value) continue;
    }
    // The archive does not choose owner and mode: a set-user-ID file, one
    // of another user or one that everybody may write is not taken as it
    // came.
    if (!unpacked.adoptFile(item.name) || !unpacked.rename(item.name, target, name)) {
      sayFailure(Failure::kMemberNotPlaced, shownText(unpacked.pathOf(item.name)).c_str(),
                 shownText(target.pathOf(name)).c_str(),
                 failureReason(unpacked.lastError()).c_str());
    } else {
      placed.insert(toUpperAscii(name));
    }
  }
  return {};
}

}  // namespace

ResultWith<int> identifyAndExtract(const ArchiverList& archivers, const std::string& archive,
                                   const std::string& fileArgument) {
  const ArchiverDef* found = nullptr;
  int result = 0;
  if (!openIdentified(archivers, archive, found, result)) return {result, {}};
  // The archiver needs the name as it stands on disk.
  return runExternalCommand(*found->extractCommand, platform().nameOnDisk(archive), fileArgument);
}

ResultWith<int> extractInto(const ArchiverList& archivers, const std::string& archive,
                            const std::string& directory, const std::string& pattern,
                            const MemberCheck& check) {
  std::unique_ptr<Directory> target = platform().openDirectory(directory);
  std::optional<PrivateDirectory> quarantine;
  if (target) quarantine.emplace(*target);
  if (!quarantine || !quarantine->made()) {
    const int error = target ? target->lastError() : platform().lastError();
    sayFailure(Failure::kUnpackDirectoryNotMade, archive.c_str(), directory.c_str(),
               failureReason(error).c_str());
    return {kCannotOpenArchive, {}};
  }
  ResultWith<int> extracted{kCannotOpenArchive, {}};
  int& result = extracted.value;
  {
    // The archiver reads a copy of the very file whose signature was read,
    // made in a directory of this run: by the time it opens the archive,
    // its name in a directory that others may write could stand for
    // another file (a fifo that blocks it for good, a link).
    const ArchiverDef* archiver = nullptr;
    std::unique_ptr<File> file = openIdentified(archivers, archive, archiver, result);
    if (!file) return extracted;
    PrivateDirectory staged(*target);
    const std::string name = fileNamePart(archive);
    if (!staged.made()) {
      sayFailure(Failure::kUnpackDirectoryNotMade, archive.c_str(), directory.c_str(),
                 failureReason(target->lastError()).c_str());
      return extracted;
    }
    if (!copyOpenFileInto(*file, staged.directory(), name, file->modificationTime(), archive)) {
      return extracted;
    }
    file->close();
    DirectoryVisit visit(quarantine->directory());
    if (visit.ok()) {
      extracted =
          runExternalCommand(*archiver->extractCommand, staged.directory().pathOf(name), pattern);
    }
  }
  // A break reaches the archiver too: what it left is not to be trusted.
  if (userBreakPending()) extracted.result = Result::failed(Failure::kUserBreak);
  if (!extracted.ok()) return extracted;
  if (result != 0) {
    if (result != kUnknownArchive && result != kCannotOpenArchive) {
      sayFailure(Failure::kUnpackFailed, archive.c_str());
    }
    return extracted;
  }
  // The archiver wrote into the directory made, held open; a quarantine
  // that has lost its name meanwhile was tampered with, and nothing of it
  // is taken.
  if (!quarantine->inPlace()) {
    sayFailure(Failure::kQuarantineReplaced, shownText(quarantine->path()).c_str(), archive.c_str());
    result = kCannotOpenArchive;
    return extracted;
  }

  extracted.result = placeMembers(quarantine->directory(), *target, archive, pattern, check);
  if (!extracted.ok()) return extracted;
  quarantine->remove();
  return extracted;
}

ResultWith<int> unpackArchive(const ArchiverList& archivers, const std::string& archive,
                              const std::string& target, const Command& before,
                              const Command& after, const MemberCheck& check) {
  const std::string archivePath = platform().nameOnDisk(fullPath(archive));
  const std::string name = fileNamePart(target);
  DirectoryVisit visit(directoryPart(target));
  if (!visit.ok()) return {kCannotOpenArchive, {}};
  if (Result hook = runHook(before, archivePath, name); !hook.ok()) return {kCannotOpenArchive, hook};
  ResultWith<int> extracted =
      extractInto(archivers, archivePath, platform().currentDirectory(), name, check);
  if (!extracted.ok()) return extracted;
  extracted.result = runHook(after, archivePath, name);
  return extracted;
}

namespace {

// What becomes of one archive of packGeneration: a link under its name
// is no archive of the file (KillSource would remove the file on its
// word), so it goes and the archive is made anew; a dated archive that is
// there is only redated, unless replaceExisting; a fixed-name one that is
// newer than timeLimit (or, without one, as old as the file) stays. An
// archive that is made anew goes first.
enum class ArchiveDue { kKept, kRedated, kMade };

ArchiveDue archiveDue(const std::string& archive, bool dated, uint32_t packedTime,
                      uint32_t timeLimit, bool replaceExisting) {
  const bool link = platform().isSymbolicLink(archive);
  if (link) eraseFile(archive);
  if (dated) {
    if (!link && platform().exists(archive)) {
      if (!replaceExisting) return ArchiveDue::kRedated;
      eraseFile(archive);
    }
    return ArchiveDue::kMade;
  }
  uint32_t archiveTime = link ? 0 : fileTime(archive);
  if (!replaceExisting && (timeLimit != 0 ? archiveTime > timeLimit : archiveTime == packedTime)) {
    return ArchiveDue::kKept;
  }
  if (archiveTime != 0) eraseFile(archive);
  return ArchiveDue::kMade;
}

}  // namespace

ResultWith<uint32_t> packGeneration(const std::string& archivePattern, const std::string& filePath,
                                    int day, const std::vector<PackMethod>& methods,
                                    const Command& before, const Command& after,
                                    const std::optional<std::string>& description,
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
  if (!visit.ok()) return {0, {}};
  // The archiver and the hooks get the name the file has on disk, which may
  // differ in case from the configured pattern.
  name = platform().nameOnDisk(name);
  const uint32_t packedTime = fileTime(name);
  ResultWith<uint32_t> packed{packedTime, {}};
  // A dated archive takes the file's time unless its day would then be
  // read wrongly.
  const uint32_t stampTime = dated ? datedArchiveTime(packedTime, day) : packedTime;
  // Others may write where the archives are: the directory is opened once,
  // and every archive is made beside it and moved into it.
  std::unique_ptr<Directory> archives =
      platform().openDirectory(archiveDirectory.empty() ? "." : archiveDirectory);
  if (!archives) {
    sayFailure(Failure::kArchiveDirectoryNotOpened, archiveDirectory.c_str(),
               lastFailureReason().c_str());
    return packed;
  }
  // An archive's time is set on the entry itself, never through a link.
  auto stamp = [&](const std::string& path) {
    if (!archives->setFileTime(fileNamePart(platform().nameOnDisk(path)), stampTime)) {
      sayFailure(Failure::kArchiveTimeNotSet, path.c_str());
    }
  };

  for (const PackMethod& method : methods) {
    const ArchiverDef& archiver = *method.archiver;
    if (dated) {
      if (archive.size() >= 3) archive[archive.size() - 3] = method.letter;
    } else {
      archive = base + archiver.extension.value_or("");
    }
    const ArchiveDue due = archiveDue(archive, dated, packedTime, timeLimit, replaceExisting);
    if (due == ArchiveDue::kRedated) stamp(archive);
    if (due != ArchiveDue::kMade) continue;

    if (!before.empty()) {
      packed.result = runExternalCommand(before, archive, name).result;
      if (!packed.ok()) return packed;
      if (fileTime(name) != packedTime && !setFileTime(name, packedTime)) {
        sayFailure(Failure::kPackedTimeNotReset, name.c_str());
      }
    }
    ResultWith<int> added = addToNewArchive(*archives, archiver, fileNamePart(archive), name,
                                            packedTime);
    packed.result = added.result;
    if (!packed.ok()) return packed;
    if (added.value != 0) sayFailure(Failure::kArchiverFailed, archiver.name.c_str());
    stamp(archive);
    // A description names a file that is there.
    if (description && platform().exists(archive)) {
      packed.result = addDescription(archive, *description, dated ? day : -1, archiver.name);
      if (!packed.ok()) return packed;
    }
    packed.result = runHook(after, archive, name);
    if (!packed.ok()) return packed;
  }
  return packed;
}

}  // namespace korvane
