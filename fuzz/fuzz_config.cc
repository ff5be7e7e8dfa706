// The configuration reader on arbitrary bytes.
#include "config/configuration.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  fuzz::writeBytes("FUZZ.CFG", data, size);
  Configuration config;
  try {
    readConfiguration(fuzz::path("FUZZ.CFG"), config);
  } catch (const RunEnded&) {
  }
  return 0;
}
