// Writes a synthetic nodelist in the real format.
//
//   gen_nodelist ENTRIES OUTPUT [SEED [long]]
//
// "long": sysop names of 25 to 50 characters instead of short ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nodelist_generator.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_nodelist ENTRIES OUTPUT [SEED [long]]\n");
    return 1;
  }
  uint64_t entries = std::strtoull(argv[1], nullptr, 10);
  unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;
  const bool longNames = argc > 4 && std::strcmp(argv[4], "long") == 0;
  korvane::bench::GeneratedList made = korvane::bench::generateNodelist(
      argv[2], entries, seed,
      longNames ? korvane::bench::NameMix::kLongNames : korvane::bench::NameMix::kShortNames);
  if (made.entries == 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %llu entries, %llu bytes\n", argv[2],
              static_cast<unsigned long long>(made.entries),
              static_cast<unsigned long long>(made.bytes));
  return 0;
}
