// Linked into the hardening test program only: its tests still read the
// state file and the status log of runs that may not have made them with
// readFile, which here gives "" for a missing file. Remove this file (and
// its line in tests/CMakeLists.txt) once they read those with
// readFileOrEmpty.
#include "support/test_support.h"

namespace {

[[maybe_unused]] const bool kAllowed = (korvane::test::readFileAllowsMissing = true);

}  // namespace
