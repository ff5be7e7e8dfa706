// The configuration parser on arbitrary bytes, as a run reads them and as
// --check reads them.
#include <string>

#include "config/configuration.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    Configuration config;
    try {
      parseConfiguration("FUZZ.CFG", text, config);
    } catch (const RunEnded&) {
    }
  }
  Configuration checked;
  ConfigCheck check;
  try {
    parseConfiguration("FUZZ.CFG", text, checked, &check);
  } catch (const RunEnded&) {
  }
  return 0;
}
