// The files.bbs rewriter: removing and adding a description in a
// description file of arbitrary bytes.
#include "fuzz_support.h"
#include "maint/retention.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  fuzz::writeBytes("files.bbs", data, size);
  try {
    removeDescription("NODELIST.Z23", fuzz::path("files"));
    addDescription(fuzz::path("NODELIST.A23"), "Nodelist for %D (day %d) by %a %", 23, "ZIP");
  } catch (const RunEnded&) {
  }
  return 0;
}
