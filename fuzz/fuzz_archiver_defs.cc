// The archiver definitions reader, and archive identification by the
// definitions it read, on arbitrary bytes.
#include "config/archiver_defs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  fuzz::writeBytes("ARC.CFG", data, size);
  ArchiverList list;
  if (loadArchivers(fuzz::path("ARC.CFG"), list).ok()) {
    findArchiverByName(list, "ZIP");
    findArchiverByExtension(list, "ZIP");
  }
  return 0;
}
