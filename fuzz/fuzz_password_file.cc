// A PasswordFile of arbitrary bytes, included from a valid configuration.
#include "config/configuration.h"
#include "fuzz_support.h"

// Stores the input on a memory platform, then reads a fixed configuration that names it, so only
// the password file's content varies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  // Must come first: the writes below go to the platform and directory it sets up.
  fuzz::Input input;
  fuzz::writeBytes("PASSWORD.TXT", data, size);
  fuzz::writeText("FUZZ.CFG", "dial\n- /\nend\nVersion7 " + fuzz::kDirectory +
                                  " NODEX\nPasswordFile " + fuzz::path("PASSWORD.TXT") +
                                  "\nNodeList " + fuzz::path("NODELIST.001") + "\n");
  Configuration config;
  // Either result is acceptable, since arbitrary bytes may be rejected.
  static_cast<void>(readConfiguration(fuzz::path("FUZZ.CFG"), config));
  return 0;
}
