// binkd node lines; the rules and the way the file is written are at the
// top of the header.
#include "compile/binkd_nodes.h"

#include <algorithm>
#include <cstdio>

#include "common/path.h"
#include "common/platform.h"
#include "compile/internet_flags.h"

namespace korvane {

namespace {

constexpr std::size_t kFileBuffer = 16384;
const char* const kTemporary = ".$$$";
// Made only when an address was written more than once; it then takes the place of the first
// temporary file in the rename.
const char* const kSecondTemporary = ".$$1";
// A node line: "node ", an address of at most 23 characters, "@" and the
// domain, a blank, a bracketed host of at most 255 and ":65535".
constexpr std::size_t kMaxLine = 512;
// Both lines start with "#", which is how dropRepeated tells them from node lines and leaves them
// out of its numbering.
const char* const kComment =
    "# binkd node lines of the nodelist, written by korvane: node lines of your own\n"
    "# go after the include that reads this file, so that they take precedence\n";

bool realAddress(const FidoAddress& a) {
  // A part that was not given is -1, so it is refused here and never printed as a number.
  return a.zone > 0 && a.net >= 0 && a.node >= 0 && a.point >= 0;
}

std::string addressText(const FidoAddress& a) {
  char buffer[32];
  // Point 0 is the node itself and is left off: 2:5020/1042, but 2:5020/1042.7 for a point.
  if (a.point != 0) {
    std::snprintf(buffer, sizeof buffer, "%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
  } else {
    std::snprintf(buffer, sizeof buffer, "%d:%d/%d", a.zone, a.net, a.node);
  }
  return buffer;
}

}  // namespace

// The tests run in a fixed order and the first that applies gives the verdict, so a Down entry
// without binkp counts as kNoBinkp, not as kExcluded. Only kWritten comes with a line, which has
// no line feed yet.
BinkdNode binkdNodeFor(const BinkdEntry& entry, std::string_view domain) {
  BinkdNode node;
  const InternetReach reach = parseInternetFlags(entry.flags, entry.systemName);
  const InternetEndpoint binkp = endpointOf(reach, InternetProtocol::Binkp);
  if (!binkp.present) {
    node.verdict = BinkdVerdict::kNoBinkp;
  } else if (entry.kind == KeywordKind::Down || entry.kind == KeywordKind::Hold) {
    node.verdict = BinkdVerdict::kExcluded;
  } else if (!realAddress(entry.address)) {
    node.verdict = BinkdVerdict::kBadAddress;
  } else if (binkp.bad) {
    node.verdict = BinkdVerdict::kBadHost;
  } else if (binkp.host.empty()) {
    node.verdict = BinkdVerdict::kNoHost;
  } else {
    node.verdict = BinkdVerdict::kWritten;
    node.line = "node " + addressText(entry.address);
    if (!domain.empty()) node.line += "@" + std::string(domain);
    node.line += " " + hostAndPort(binkp.host, binkp.ipv6, binkp.portGiven ? binkp.port : 0);
  }
  return node;
}

BinkdNodesWriter::BinkdNodesWriter(std::string path, std::string domain)
    : path_(std::move(path)), domain_(std::move(domain)) {}

BinkdNodesWriter::~BinkdNodesWriter() { abandon(); }

// Every error return of the writer goes through here, so the temporary files are gone before the
// caller sees the status. Callers read systemError before the call, while the file or directory it
// comes from still exists.
BinkdNodesStatus BinkdNodesWriter::fail(BinkdNodesError error, const std::string& path,
                                        int systemError) {
  abandon();
  BinkdNodesStatus status;
  status.error = error;
  status.path = path;
  status.systemError = systemError;
  return status;
}

BinkdNodesStatus BinkdNodesWriter::open() {
  // FILE's directory is opened once: the temporary files are made, read
  // and renamed as entries of that very directory, whatever becomes of its
  // name meanwhile.
  const std::string directory = directoryPart(path_);
  directory_ = platform().openDirectory(directory.empty() ? "." : directory);
  if (!directory_) {
    return fail(BinkdNodesError::kCannotOpen, temporaryName(), platform().lastError());
  }
  name_ = fileNamePart(path_);
  OpenOptions fresh;
  fresh.fresh = true;
  const std::string name = temporaryName();
  std::unique_ptr<File> file =
      directory_->open(name_ + kTemporary, Access::Write, Share::DenyAll, fresh);
  if (!file) return fail(BinkdNodesError::kCannotOpen, name, directory_->lastError());
  out_ = std::make_unique<OutputStream>(std::move(file), kFileBuffer, LineEnds::AsWritten);
  written_.clear();
  counts_ = {};
  // A failure here is not returned by open; it is kept in failed_ and finish reports it.
  failed_ = !out_->write(kComment);
  return {};
}

// Entries are counted by verdict even when there is no file to write to; only the line itself
// depends on out_ and failed_.
void BinkdNodesWriter::add(const BinkdEntry& entry) {
  const BinkdNode node = binkdNodeFor(entry, domain_);
  switch (node.verdict) {
    case BinkdVerdict::kNoBinkp: return;
    case BinkdVerdict::kExcluded: ++counts_.excluded; return;
    case BinkdVerdict::kBadAddress: ++counts_.badAddresses; return;
    case BinkdVerdict::kNoHost: ++counts_.noHost; return;
    case BinkdVerdict::kBadHost: ++counts_.badHosts; return;
    case BinkdVerdict::kWritten: break;
  }
  if (!out_ || failed_) return;
  const FidoAddress& a = entry.address;
  // Packs the address into two numbers that sort and compare quickly: zone 2, net 5020 becomes 2 *
  // 65536 + 5020 = 136092. The third value is the line's number among the node lines, from 0, and
  // dropRepeated counts the lines the same way.
  written_.push_back({(static_cast<uint32_t>(static_cast<uint16_t>(a.zone)) << 16) |
                          static_cast<uint16_t>(a.net),
                      (static_cast<uint32_t>(static_cast<uint16_t>(a.node)) << 16) |
                          static_cast<uint16_t>(a.point),
                      static_cast<uint32_t>(written_.size())});
  if (!out_->write(node.line) || !out_->write("\n")) failed_ = true;
}

// Finds the repeated addresses, completes one of the temporary files and renames it to the final
// name. The final name is touched only by that rename, so an error before it leaves an existing
// file as it was.
BinkdNodesStatus BinkdNodesWriter::finish() {
  const std::string name = temporaryName();
  if (!out_) return fail(BinkdNodesError::kCannotOpen, name, 0);
  if (failed_ || !out_->flush()) return fail(BinkdNodesError::kDiskFull, name, out_->file().error());
  // The lines of an address that came again, all but its last.
  std::vector<Written> byAddress = written_;
  // Equal addresses become neighbours with their line numbers rising, so in each group the line
  // written last stands last.
  std::sort(byAddress.begin(), byAddress.end(), [](const Written& x, const Written& y) {
    if (x.zoneNet != y.zoneNet) return x.zoneNet < y.zoneNet;
    if (x.nodePoint != y.nodePoint) return x.nodePoint < y.nodePoint;
    return x.number < y.number;
  });
  std::vector<uint32_t> dropped;
  for (std::size_t i = 0; i + 1 < byAddress.size(); ++i) {
    if (byAddress[i].zoneNet == byAddress[i + 1].zoneNet &&
        byAddress[i].nodePoint == byAddress[i + 1].nodePoint) {
      dropped.push_back(byAddress[i].number);
    }
  }
  // The swap gives the memory back before the file is copied; clear would keep it.
  std::vector<Written>().swap(byAddress);
  std::string finished = name;
  if (dropped.empty()) {
    if (!out_->file().sync() || !out_->close()) {
      return fail(BinkdNodesError::kDiskFull, name, out_->file().error());
    }
  } else {
    // No sync for this file, because it is only read back and then erased; dropRepeated syncs the
    // second one.
    if (!out_->close()) return fail(BinkdNodesError::kDiskFull, name, out_->file().error());
    // The numbers were gathered in address order, but dropRepeated walks them alongside the file
    // and needs them rising.
    std::sort(dropped.begin(), dropped.end());
    BinkdNodesStatus status = dropRepeated(dropped);
    if (!status.ok()) return status;
    finished = secondTemporaryName();
  }
  counts_.repeated = static_cast<uint32_t>(dropped.size());
  counts_.written = static_cast<uint32_t>(written_.size() - dropped.size());
  const std::string finishedEntry = name_ + (finished == name ? kTemporary : kSecondTemporary);
  if (!directory_->rename(finishedEntry, *directory_, name_)) {
    return fail(BinkdNodesError::kCannotRename, finished, directory_->lastError());
  }
  platform().syncDirectory(directory_->entryPath("."));
  // Once out_ is empty, abandon no longer erases anything, so the destructor leaves the finished
  // file's directory alone. The erase below still needs directory_, which is therefore released
  // last.
  out_.reset();
  if (finished != name) directory_->erase(name_ + kTemporary);
  written_.clear();
  directory_.reset();
  return {};
}

// Copies the lines of the first temporary file to the second, without the
// numbered lines in dropped (sorted); the comment lines stay.
BinkdNodesStatus BinkdNodesWriter::dropRepeated(const std::vector<uint32_t>& dropped) {
  const std::string from = temporaryName();
  const std::string to = secondTemporaryName();
  std::unique_ptr<File> inFile =
      directory_->open(name_ + kTemporary, Access::Read, Share::DenyWrite);
  if (!inFile) return fail(BinkdNodesError::kCannotOpen, from, directory_->lastError());
  InputStream in(std::move(inFile), kFileBuffer);
  OpenOptions fresh;
  fresh.fresh = true;
  std::unique_ptr<File> outFile =
      directory_->open(name_ + kSecondTemporary, Access::Write, Share::DenyAll, fresh);
  if (!outFile) return fail(BinkdNodesError::kCannotOpen, to, directory_->lastError());
  OutputStream out(std::move(outFile), kFileBuffer, LineEnds::AsWritten);
  uint32_t number = 0;
  std::size_t next = 0;
  bool ok = true;
  for (std::string_view line = in.nextLine(kMaxLine); !line.empty(); line = in.nextLine(kMaxLine)) {
    if (line.front() != '#') {
      const bool drop = next < dropped.size() && dropped[next] == number;
      ++number;
      if (drop) {
        ++next;
        continue;
      }
    }
    ok = out.write(line) && ok;
  }
  // The count must equal the number of lines added. A file cut short, or a line longer than
  // kMaxLine that arrives in pieces, would shift the numbers and drop the wrong lines.
  if (in.failed() || number != written_.size()) {
    in.close();
    out.close();
    directory_->erase(name_ + kSecondTemporary);
    return fail(BinkdNodesError::kCannotOpen, from, in.file().error());
  }
  in.close();
  // Flushed before the sync, since bytes still in the stream's buffer would not be covered by it.
  ok = ok && out.flush() && out.file().sync();
  const int error = out.file().error();
  ok = out.close() && ok;
  if (!ok) {
    directory_->erase(name_ + kSecondTemporary);
    return fail(BinkdNodesError::kDiskFull, to, error);
  }
  return {};
}

// Runs on every failure and in the destructor, and may be called again without effect. directory_
// is set whenever out_ is, because open fills it first and finish releases it last.
void BinkdNodesWriter::abandon() {
  // A finished writer has released its file and left nothing behind.
  if (out_) {
    out_->close();
    out_.reset();
    directory_->erase(name_ + kTemporary);
    // The second file is there only if dropRepeated had begun, so the result of the erase is not
    // looked at.
    directory_->erase(name_ + kSecondTemporary);
  }
  directory_.reset();
  written_.clear();
}

}  // namespace korvane
