// A Version 7+ database (data file and NODEX.DTP) built from list entries
// the way a compilation builds it, for the tests of the format, the chains,
// the reader and korvane-lookup: per entry its DTP record (DtpFileWriter)
// and its data record with the link (addV7PlusLink), then the chains
// (computeDtpChains) written into the DTP by the second pass
// (rewriteDtpLinks). The data records are buildDataRecord's of the
// entries' texts (buildV7Plus), or those korvane compiled, with the
// indexes moved to match (addV7Plus). Entries are given with their address
// context, as support/list_entries.h reads them from a list.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/stream.h"
#include "compile/data_record.h"
#include "common/encoding.h"
#include "index/dtp_chains.h"
#include "index/dtp_format.h"
#include "index/dtp_reader.h"
#include "index/v7_reader.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane::test {

struct V7PlusBuild {
  std::vector<uint32_t> dataOffsets;  // per entry
  std::vector<uint32_t> dtpOffsets;
  std::vector<bool> linked;           // the data record carries the link
  DtpChains chains;
};

inline uint16_t levelFlags(int level) {
  switch (level) {
    case kLevelHub: return kV7FlagHub;
    case kLevelHost: return kV7FlagHost;
    case kLevelRegion: return kV7FlagRegion;
    case kLevelZone: return kV7FlagZone;
    default: return 0;
  }
}

// The part both builds share: per entry, its DTP record (DtpFileWriter)
// and its data record with the link (addV7PlusLink over the record that
// recordOf gives, which has room for the link); then the chains
// (computeDtpChains) written into the DTP by the second pass
// (rewriteDtpLinks). chainRecords: when given, the ChainRecords of the
// entries are written there too, and the first-pass DTP is kept as
// dtpPath + ".1" (the input of file mode's chains).
template <typename RecordOf>
V7PlusBuild buildV7PlusFrom(const std::vector<ListEntry>& entries, RecordOf recordOf,
                            const std::string& datPath, const std::string& dtpPath,
                            const std::string& chainRecords) {
  V7PlusBuild build;
  OpenOptions fresh;
  fresh.fresh = true;
  const std::string firstPass = dtpPath + ".1";
  OutputStream dat(platform().open(datPath, Access::Write, Share::DenyAll, fresh), 16384, LineEnds::AsWritten);
  {
    OutputStream dtp(platform().open(firstPass, Access::Write, Share::DenyAll, fresh), 16384, LineEnds::AsWritten);
    DtpFileWriter writer(dtp);
    std::unique_ptr<OutputStream> records;
    if (!chainRecords.empty()) {
      records = std::make_unique<OutputStream>(
          platform().open(chainRecords, Access::Write, Share::DenyAll, fresh), 16384, LineEnds::AsWritten);
    }
    EXPECT_TRUE(writer.start());
    std::deque<std::string> sysopKeys;
    std::vector<ChainEntry> chainEntries;
    uint32_t dataOffset = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ListEntry& e = entries[i];
      const NodelistEntry f = e.fields();
      const bool point = e.address.point != 0;
      uint32_t dtpOffset = 0;
      EXPECT_TRUE(writer.append(static_cast<uint16_t>(e.region), static_cast<uint16_t>(e.hub), point,
                                e.line, dtpOffset));
      std::vector<uint8_t> record = recordOf(i);
      const std::size_t plain = record.size();
      record.resize(plain + 12);
      const std::size_t length = addV7PlusLink(record.data(), plain, dtpOffset);
      EXPECT_TRUE(dat.write(record.data(), length));
      build.dataOffsets.push_back(dataOffset);
      build.dtpOffsets.push_back(dtpOffset);
      build.linked.push_back(length != plain);
      sysopKeys.push_back(chainSysopKey(f.sysopName));
      chainEntries.push_back({e.address, dataOffset, e.level, e.region, e.hub, sysopKeys.back(),
                              chainPhoneKey(f.phone)});
      if (records) {
        uint8_t bytes[kChainRecordSize];
        encodeChainRecord(chainEntries.back(), dtpOffset, bytes);
        EXPECT_TRUE(records->write(bytes, sizeof bytes));
      }
      dataOffset += static_cast<uint32_t>(length);
    }
    if (records) {
      EXPECT_TRUE(records->close());
    }
    EXPECT_TRUE(dtp.close());
    build.chains = computeDtpChains(chainEntries);
  }
  EXPECT_TRUE(dat.close());
  InputStream in(platform().open(firstPass, Access::Read, Share::DenyWrite), 16384);
  OutputStream out(platform().open(dtpPath, Access::Write, Share::DenyAll, fresh), 16384, LineEnds::AsWritten);
  std::size_t next = 0;
  const DtpRewriteError error =
      rewriteDtpLinks(in, out, build.chains.top, [&](DtpLinks& links) {
        if (next == build.chains.links.size()) return false;
        links = build.chains.links[next++];
        return true;
      });
  EXPECT_EQ(error, DtpRewriteError::kNone);
  EXPECT_TRUE(out.close());
  in.close();
  if (chainRecords.empty()) platform().erase(firstPass);
  return build;
}

// A database of the entries alone: each data record made by
// buildDataRecord from the entry's address, level, baud and texts.
inline V7PlusBuild buildV7Plus(const std::vector<ListEntry>& entries, const std::string& datPath,
                               const std::string& dtpPath, const std::string& chainRecords = "") {
  auto recordOf = [&](std::size_t i) {
    const ListEntry& e = entries[i];
    const NodelistEntry f = e.fields();
    const bool point = e.address.point != 0;
    V7RecordInput in;
    in.address = e.address;
    in.hubOrPoint = point ? e.address.point : e.hub;
    in.nodeFlags = static_cast<uint16_t>(levelFlags(e.level) | (point ? kV7FlagPoint : 0));
    in.baud = f.baud;
    in.systemName = f.systemName;
    in.location = f.location;
    in.sysopName = f.sysopName;
    std::vector<uint8_t> record(kV7MaxRecordSize);
    record.resize(buildDataRecord(in, record.data()));
    return record;
  };
  return buildV7PlusFrom(entries, recordOf, datPath, dtpPath, chainRecords);
}

// The fixed part of a data record and the lengths in it, as the tests
// read it on their own.
inline std::size_t recordLengthAt(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(bytes[at + k]); };
  return 22 + byte(15) + byte(16) + byte(20);
}

// Makes the database that korvane compiled from entries (datPath, and the
// indexes at indexPaths) a Version 7+ one, the way a compilation with
// V7Plus will write it: each of korvane's data records with its link, its
// DTP record and chains in dtpPath, and every data offset in the indexes
// moved to where its record now stands. The compile side is not wired
// yet; this is what it is to do.
inline V7PlusBuild addV7Plus(const std::vector<ListEntry>& entries, const std::string& datPath,
                             const std::string& dtpPath, const std::vector<std::string>& indexPaths) {
  const std::string compiled = readFile(datPath);
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 22 <= compiled.size(); at += recordLengthAt(compiled, at)) starts.push_back(at);
  starts.push_back(compiled.size());
  EXPECT_EQ(starts.size(), entries.size() + 1) << "records of " << datPath;
  if (starts.size() != entries.size() + 1) return {};
  auto recordOf = [&](std::size_t i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(compiled.data());
    std::vector<uint8_t> record(bytes + starts[i], bytes + starts[i + 1]);
    const bool point = (getU16(record.data() + 12) & 0x1000) != 0;
    FidoAddress address = getAddress(record.data());
    if (!point) address.point = 0;
    EXPECT_EQ(address, entries[i].address) << entries[i].line;
    return record;
  };
  V7PlusBuild build = buildV7PlusFrom(entries, recordOf, datPath, dtpPath, "");
  std::map<uint32_t, uint32_t> moved;
  for (std::size_t i = 0; i < entries.size(); ++i) moved[static_cast<uint32_t>(starts[i])] = build.dataOffsets[i];
  for (const std::string& path : indexPaths) {
    std::string index = readFile(path);
    auto* bytes = reinterpret_cast<uint8_t*>(index.data());
    for (std::size_t block = 512; block + 512 <= index.size(); block += 512) {
      const bool leaf = static_cast<int32_t>(getU32(bytes + block)) == -1;
      const std::size_t count = getU16(bytes + block + 12);
      for (std::size_t k = 0; k < count; ++k) {
        uint8_t* offset = bytes + block + 16 + k * (leaf ? 8 : 12) + 4;
        const auto to = moved.find(getU32(offset));
        EXPECT_NE(to, moved.end()) << path << " block " << block / 512;
        if (to != moved.end()) putU32(offset, to->second);
      }
    }
    writeFile(path, index);
  }
  return build;
}

// korvane-lookup's way to the line of a record: the record as the
// database reads it, then its link.
class DtpLineFinder {
 public:
  bool open(const std::string& datPath, const std::string& dtpPath) {
    if (!data_.open(datPath)) return false;
    return lookup_.open(datPath, dtpPath);
  }
  V7Answer find(uint32_t dataOffset, DtpRecord& out) {
    V7Record record;
    if (!data_.read(dataOffset, record)) {
      error_ = data_.error();
      return V7Answer::Fault;
    }
    const V7Answer answer = lookup_.find(record, out);
    error_ = lookup_.error();
    return answer;
  }
  const std::string& error() const { return error_; }

 private:
  V7DataReader data_;
  V7PlusLookup lookup_;
  std::string error_;
};

}  // namespace korvane::test
