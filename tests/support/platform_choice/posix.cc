// Linked into the test programs that start real programs or need a real
// file system: they run on the POSIX platform.
#include "support/test_support.h"

namespace korvane::test {

extern const BasePlatform kBasePlatform = BasePlatform::Posix;

}  // namespace korvane::test
