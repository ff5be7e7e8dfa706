// Linked into the test programs that run on the memory platform.
#include "support/test_support.h"

namespace korvane::test {

extern const BasePlatform kBasePlatform = BasePlatform::Memory;

}  // namespace korvane::test
