// Nodediff application of arbitrary bytes to a small valid list. The old
// list must survive every failed application unchanged.
#include <cstdlib>
#include <string>

#include "common/platform.h"
#include "common/stream.h"
#include "fuzz_support.h"
#include "maint/nodediff.h"
#include "maint/nodelist_crc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  std::string body = ",1,One,Here,A_B,1-1-1,300,\r\n,2,Two,There,C_D,1-1-2,300,\r\n";
  char header[96];
  std::snprintf(header, sizeof header, ";A Fuzz List for Day number 001 : %05u\r\n",
                updateNodelistCrc(body, 0));
  std::string list = header + body + "\x1a";
  fuzz::writeText("FUZZLIST.001", list);
  platform().erase(fuzz::path("FUZZLIST.002"));
  fuzz::writeBytes("FUZZDIFF.002", data, size);

  DiffJob job;
  job.listPattern = fuzz::path("FUZZLIST.???");
  job.diffPattern = fuzz::path("FUZZDIFF.???");
  job.oldDay = 1;
  job.diffDay = 2;
  int result = kDiffFailed;
  try {
    result = applyNodediff(job);
  } catch (const RunEnded&) {
  }
  if (result != kDiffApplied) {
    std::string after;
    if (!readWholeFile(fuzz::path("FUZZLIST.001"), after) || after != list) std::abort();
  }
  return 0;
}
