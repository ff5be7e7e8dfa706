// The database reader on arbitrary files: --check, the three kinds of
// question and korvane-lookup's own command line with its JSON output.
//
// Input: the length of the data file (2 bytes, little-endian), the length
// of the address index (2 bytes), the data file, the address index, and
// the sysop index (the rest). Lengths beyond the input are cut.
//
// What must hold besides reading nothing out of bounds: a database that
// --check finds whole answers every key of its address index with the
// record of that address, and every key of its sysop index with a list
// that holds the key's own record.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "index/v7_check.h"
#include "index/v7_reader.h"
#include "run/lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  if (size < 4) return 0;
  size_t dataLength = std::min<size_t>(data[0] | (data[1] << 8), size - 4);
  size_t indexLength = std::min<size_t>(data[2] | (data[3] << 8), size - 4 - dataLength);
  const uint8_t* at = data + 4;
  fuzz::writeBytes("NODEX.DAT", at, dataLength);
  fuzz::writeBytes("NODEX.NDX", at + dataLength, indexLength);
  fuzz::writeBytes("SYSOP.NDX", at + dataLength + indexLength, size - 4 - dataLength - indexLength);
  const std::string dat = fuzz::path("NODEX.DAT"), ndx = fuzz::path("NODEX.NDX"),
                    sysop = fuzz::path("SYSOP.NDX");

  const V7CheckReport report = checkV7Database(dat, ndx, sysop);
  V7Database db;
  if (db.open(dat, ndx)) {
    // Every key of the leaves, from the smallest address on.
    V7IndexReader addresses;
    std::vector<std::string> keys;
    if (addresses.open(ndx, V7KeyKind::Address)) {
      addresses.scanFrom(std::string(6, '\0'), [&](const V7Key& key) {
        keys.push_back(key.key);
        return keys.size() < 2000;
      });
    }
    std::vector<std::pair<uint16_t, uint16_t>> nets;
    for (const std::string& key : keys) {
      FidoAddress address;
      V7Record record;
      const bool wellFormed = v7KeyAddress(key, address);
      const V7Answer answer = wellFormed ? db.findAddress(address, record) : V7Answer::Fault;
      if (report.faults.empty() && (answer != V7Answer::Found || v7AddressKey(record.address) != key)) {
        std::abort();
      }
      const std::pair<uint16_t, uint16_t> net(address.zone, address.net);
      if (wellFormed && std::find(nets.begin(), nets.end(), net) == nets.end() && nets.size() < 8) {
        nets.push_back(net);
        db.findNet(net.first, net.second, [](const V7Record&) { return true; });
      }
    }
    if (db.openSysopIndex(sysop)) {
      V7IndexReader names;
      std::vector<V7Key> nameKeys;
      if (names.open(sysop, V7KeyKind::Name)) {
        names.scanFrom("", [&](const V7Key& key) {
          nameKeys.push_back(key);
          return nameKeys.size() < 500;
        });
      }
      // One question per run of equal names answers for all of them.
      for (std::size_t i = 0; i < nameKeys.size();) {
        std::size_t end = i + 1;
        while (end < nameKeys.size() && nameKeys[end].key == nameKeys[i].key) ++end;
        std::vector<uint32_t> found;
        const V7Answer answer = db.findSysop(nameKeys[i].key, false, [&](const std::string&, const V7Record& r) {
          found.push_back(r.offset);
          return true;
        });
        for (std::size_t k = i; k < end && report.faults.empty(); ++k) {
          const bool own = std::find(found.begin(), found.end(), nameKeys[k].dataOffset) != found.end();
          if (answer != V7Answer::Found || !own) std::abort();
        }
        i = end;
      }
      db.findSysop("", true, [](const std::string&, const V7Record&) { return true; });
    }
  }

  std::string out, err;
  runLookup({"-d", fuzz::kDirectory, "--json", "1:1/0", "2:240/5.1", "--net", "2:240", "--sysop",
             "a", "--prefix"},
            out, err);
  out.clear();
  runLookup({"-d", fuzz::kDirectory, "1:1/0"}, out, err);
  return 0;
}
