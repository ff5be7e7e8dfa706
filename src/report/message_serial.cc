// MSGID serials, kept unique across runs by blocks reserved in the serial
// file.
//
// Reserving a block: the temporary file beside the serial file ("Mi$") is
// created fresh and locked; it is the lock of the serial file, because a
// fresh creation refuses a leftover that another run holds locked (and
// clears one left by a run that died). Under it the record is read, the
// block placed above both the wanted serial and the record, the new record
// written into the temporary file, synced and renamed over the serial
// file. Only then is the lock let go (closing the temporary file, which is
// the serial file by then). A second run that took the temporary name in
// the instant between its creation and its lock would rename the other's
// file or find its own moved away; so a block counts only when the rename
// succeeded and the serial file then holds the record written, and is
// reserved again otherwise.
#include "report/message_serial.h"

#include <cerrno>

#include "common/encoding.h"
#include "common/path.h"
#include "common/platform.h"
#include "run/output.h"

namespace korvane {
namespace {

// The first block covers one second of the time rule; each further block
// of the run is twice as large, so that thousands of parts cost a
// dozen updates of the file.
constexpr uint32_t kFirstBlock = 16;
constexpr uint32_t kLargestBlock = 1024;
// A serial file held by another run is tried again after each of five
// one-second waits; a reservation that another run crossed is tried again
// as often.
constexpr int kRetries = 5;

// True when serial a comes after serial b. The time rule passes 2^32 every
// eight and a half years, and serials may run ahead of it; compared this
// way they go on counting through the wrap instead of falling back to
// the time rule and repeating the serials just handed out.
bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

std::string temporaryName(const std::string& file) { return file.substr(0, file.size() - 1) + "$"; }

// What the serial file holds. A file that is missing or not a record holds
// none; one that cannot be read is a failure.
struct Record {
  bool readable = true;
  std::optional<uint32_t> serial;
};

Record readRecord(const std::string& name) {
  Platform& p = platform();
  Record record;
  auto file = p.open(name, Access::Read, Share::DenyNone);
  if (!file) {
    record.readable = p.lastError() == ENOENT;
    return record;
  }
  char bytes[kSerialRecordSize + 1];  // one more: a longer file is no record
  int64_t got = file->read(bytes, sizeof bytes);
  file->close();
  if (got < 0) {
    record.readable = false;
    return record;
  }
  record.serial = decodeSerialRecord(std::string(bytes, static_cast<std::size_t>(got)));
  return record;
}

// The first serial of a block of `size` serials that lies above the wanted
// serial and above every serial reserved in the file; none when the file
// cannot be updated (said once; the caller then stops using it). Every
// failure is tried again, a file held by another run after a wait.
std::optional<uint32_t> reserveBlock(const std::string& name, uint32_t wanted, uint32_t size) {
  Platform& p = platform();
  const std::string temp = temporaryName(name);
  OpenOptions fresh;
  fresh.fresh = true;
  bool heldElsewhere = false;
  bool writeFailed = false;
  int openError = 0;  // why the lock could not be made
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    if (heldElsewhere) p.sleepSeconds(1);
    writeFailed = false;
    openError = 0;
    std::unique_ptr<File> lock = p.open(temp, Access::Write, Share::DenyAll, fresh);
    heldElsewhere = !lock && p.lastError() == kSharingViolation;
    if (!lock) {
      openError = p.lastError();
      continue;
    }
    Record recorded = readRecord(name);
    uint32_t start = wanted;
    if (recorded.serial && !after(wanted, *recorded.serial)) start = *recorded.serial + 1;
    const uint32_t end = start + size - 1;
    const std::string bytes = encodeSerialRecord(end);
    bool held = recorded.readable;
    if (held) {
      held = lock->write(bytes.data(), bytes.size()) && lock->sync() && p.rename(temp, name);
      writeFailed = !held;
    }
    if (held) {
      p.syncDirectory(directoryPart(name));
      held = readRecord(name).serial == end;
    } else {
      p.erase(temp);
    }
    lock->close();
    if (held) return start;
  }
  if (writeFailed) {
    sayFailure(Failure::kSerialNotWritten, name.c_str());
  } else if (openError != 0) {
    sayFailure(Failure::kSerialNotSaved, name.c_str(), failureReason(openError).c_str());
  } else {
    sayFailure(Failure::kSerialNotSavedHere, name.c_str());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> messageSerialFileName(const std::optional<std::string>& stateFile) {
  if (!stateFile) return std::nullopt;
  const std::string& s = *stateFile;
  std::size_t dot = s.rfind('.');
  std::size_t slash = s.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return s + ".Mid";
  return s.substr(0, dot) + ".Mid";
}

MessageSerials::MessageSerials(std::optional<std::string> file)
    : file_(std::move(file)), blockSize_(kFirstBlock) {}

uint32_t MessageSerials::next() {
  uint32_t serial = platform().now() * 16u;
  if (handedOut_ && !after(serial, last_)) serial = last_ + 1;
  if (file_ && !(haveBlock_ && !after(serial, blockEnd_))) {
    std::optional<uint32_t> start = reserveBlock(*file_, serial, blockSize_);
    if (start) {
      serial = *start;
      haveBlock_ = true;
      blockEnd_ = serial + blockSize_ - 1;
      if (blockSize_ < kLargestBlock) blockSize_ *= 2;
    } else {
      // The time rule alone for the rest of the run.
      file_.reset();
      haveBlock_ = false;
    }
  }
  last_ = serial;
  handedOut_ = true;
  return serial;
}

std::string encodeSerialRecord(uint32_t serial) {
  uint8_t bytes[kSerialRecordSize];
  putU32(bytes, serial);
  putU32(bytes + 4, ~serial);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::optional<uint32_t> decodeSerialRecord(const std::string& bytes) {
  if (bytes.size() != kSerialRecordSize) return std::nullopt;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t serial = getU32(b);
  if (getU32(b + 4) != ~serial) return std::nullopt;
  return serial;
}

}  // namespace korvane
