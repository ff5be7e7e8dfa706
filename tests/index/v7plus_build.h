// A Version 7+ database (data file and NODEX.DTP) built from list entries
// the way a compilation builds it, for the tests of the format, the chains
// and the reader: per entry its DTP record (DtpFileWriter) and its data
// record with the link (buildDataRecord, addV7PlusLink), then the chains
// (computeDtpChains) written into the DTP by the second pass
// (rewriteDtpLinks). Entries are given with their address context, as
// support/list_entries.h reads them from a list.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/stream.h"
#include "compile/data_record.h"
#include "index/dtp_chains.h"
#include "index/dtp_format.h"
#include "support/list_entries.h"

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

// chainRecords: when given, the ChainRecords of the entries are written
// there too, and the first-pass DTP is kept as dtpPath + ".1" (the input of
// file mode's chains).
inline V7PlusBuild buildV7Plus(const std::vector<ListEntry>& entries, const std::string& datPath,
                               const std::string& dtpPath, const std::string& chainRecords = "") {
  V7PlusBuild build;
  OpenOptions fresh;
  fresh.fresh = true;
  const std::string firstPass = dtpPath + ".1";
  OutputStream dat(platform().open(datPath, Access::Write, Share::DenyAll, fresh), 16384, false);
  {
    OutputStream dtp(platform().open(firstPass, Access::Write, Share::DenyAll, fresh), 16384, false);
    DtpFileWriter writer(dtp);
    std::unique_ptr<OutputStream> records;
    if (!chainRecords.empty()) {
      records = std::make_unique<OutputStream>(
          platform().open(chainRecords, Access::Write, Share::DenyAll, fresh), 16384, false);
    }
    EXPECT_TRUE(writer.start());
    std::deque<std::string> sysopKeys;
    std::vector<ChainEntry> chainEntries;
    uint32_t dataOffset = 0;
    for (const ListEntry& e : entries) {
      const NodelistEntry f = e.fields();
      const bool point = e.address.point != 0;
      uint32_t dtpOffset = 0;
      EXPECT_TRUE(writer.append(static_cast<uint16_t>(e.region), static_cast<uint16_t>(e.hub), point,
                                e.line, dtpOffset));
      V7RecordInput in;
      in.address = e.address;
      in.hubOrPoint = point ? e.address.point : e.hub;
      in.nodeFlags = static_cast<uint16_t>(levelFlags(e.level) | (point ? kV7FlagPoint : 0));
      in.baud = f.baud;
      in.systemName = f.systemName;
      in.location = f.location;
      in.sysopName = f.sysopName;
      uint8_t record[kV7MaxRecordSize + 8];
      const std::size_t plain = buildDataRecord(in, record);
      const std::size_t length = addV7PlusLink(record, plain, dtpOffset);
      EXPECT_TRUE(dat.write(record, length));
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
  OutputStream out(platform().open(dtpPath, Access::Write, Share::DenyAll, fresh), 16384, false);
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

}  // namespace korvane::test
