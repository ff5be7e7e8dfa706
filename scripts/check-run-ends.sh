#!/bin/sh
# Checks that only the drivers end the run (README.md, Architecture): the
# end-the-run operation endRun is called only by the run sequence
# (run/run_sequence.cc), the compile driver (index/compile_driver.cc) and
# the maintenance driver (maint/maintenance.cc), and declared and defined
# in run/run_state.h/.cc; RunEnded is named only there and by the run
# sequence, which lands every end of the run, and only the run sequence
# catches std::bad_alloc, the failed allocation that ends the run wherever
# it happens (korvane-lookup, a program of its own, catches it in
# run/lookup*.cc); no cleanup asks
# whether an exception is in flight (std::uncaught_exceptions). Everything
# below the drivers gives its failure back as a Result. Comments do not
# count. Reads the files of src/ with no build; prints
#   FILE:LINE: TEXT: RULE
# for every line against the rules and fails when there is one.
#
#   scripts/check-run-ends.sh [SRC_DIR]   default: src/ of this checkout
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$root/src}
[ -d "$src" ] || { echo "check-run-ends.sh: no directory $src" >&2; exit 2; }

cd "$src"
files=$(find . -type f \( -name '*.h' -o -name '*.cc' \) | sed 's|^\./||' | LC_ALL=C sort)
[ -n "$files" ] || exit 0

awk -v shown="${1:-src}" '
  function fail(rule) {
    printf "%s/%s:%d: %s: %s\n", shown, FILENAME, FNR, text, rule
    bad = 1
  }
  FNR == 1 {
    driver = FILENAME ~ /^(run\/run_sequence|index\/compile_driver|maint\/maintenance)\.cc$/
    runState = FILENAME ~ /^run\/run_state\.(h|cc)$/
    sequence = FILENAME == "run/run_sequence.cc"
    lookup = FILENAME ~ /^run\/lookup(_main)?\.cc$/
    inComment = 0
  }
  {
    text = $0
    code = $0
    # Block comments, then line comments, then the texts of strings.
    if (inComment) {
      if (sub(/^.*\*\//, "", code)) inComment = 0; else next
    }
    while (match(code, /\/\*/)) {
      rest = substr(code, RSTART + 2)
      if (match(rest, /\*\//)) {
        code = substr(code, 1, index(code, "/*") - 1) substr(rest, RSTART + 2)
      } else {
        code = substr(code, 1, index(code, "/*") - 1)
        inComment = 1
      }
    }
    sub(/\/\/.*/, "", code)
    gsub(/"([^"\\]|\\.)*"/, "\"\"", code)
    sub(/^[ \t]+/, "", text)
  }
  code ~ /(^|[^A-Za-z0-9_])endRun[ \t]*\(/ && !driver && !(runState && code ~ /void[ \t]+endRun[ \t]*\(/) {
    fail("only the drivers end the run (run_sequence.cc, compile_driver.cc, maintenance.cc); give the failure back as a Result")
  }
  code ~ /(^|[^A-Za-z0-9_])RunEnded([^A-Za-z0-9_]|$)/ && !runState && !sequence {
    fail("only the run sequence meets the end of the run (RunEnded)")
  }
  code ~ /catch[ \t]*\([^)]*bad_alloc/ && !sequence && !lookup {
    fail("a failed allocation ends the run in the run sequence only")
  }
  code ~ /uncaught_exception/ {
    fail("cleanup is told what becomes of its files, it never asks whether an exception is in flight")
  }
  END { exit bad }
' $files
