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
    static_cast<void>(parseConfiguration("FUZZ.CFG", text, config));
  }
  Configuration checked;
  ConfigCheck check;
  static_cast<void>(parseConfiguration("FUZZ.CFG", text, checked, &check));
  return 0;
}
