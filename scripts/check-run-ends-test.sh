#!/bin/sh
# Cases for check-run-ends.sh: a small source tree with one line added to
# one file, and what the check must say. Run by lint.sh before the check.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME FILE LINE EXPECTED: FILE gets LINE after one line of its own;
# the check must pass when EXPECTED is "ok", else fail with EXPECTED in its
# output, which names FILE and the line number 2.
check() {
  rm -rf "$work/src"
  mkdir -p "$work/src/$(dirname "$2")"
  printf '// one line before\n%s\n' "$3" >"$work/src/$2"
  if out=$(sh "$here/check-run-ends.sh" "$work/src" 2>&1); then status=0; else status=$?; fi
  if [ "$4" = ok ]; then
    [ "$status" -eq 0 ] && [ -z "$out" ] && return 0
  else
    case $out in
      *"$work/src/$2:2: "*"$4"*) [ "$status" -eq 1 ] && return 0 ;;
    esac
  fi
  echo "check-run-ends case '$1' failed (status $status, expected $4):"
  echo "$out"
  failures=$((failures + 1))
}

check "the run sequence ends the run" run/run_sequence.cc '  endRun(errorlevelOf(step.failure));' ok
check "the compile driver" index/compile_driver.cc '    endRun(kCannotOpen);' ok
check "the maintenance driver" maint/maintenance.cc 'endRun(errorlevelOf(f));' ok
check "where it is defined" run/run_state.cc 'void endRun(int errorlevel) {' ok
check "named in a comment" maint/nodediff.cc '  // the driver calls endRun(11)' ok
check "named in a block comment" maint/nodediff.cc '/* endRun(11) */ int x;' ok
check "named in a message" maint/nodediff.cc 'say("endRun(%d)\n", 1);' ok
check "an allocation that fails" common/large_array.h '  if (n > kMax) throw std::bad_alloc();' ok
check "another name that ends in it" maint/nodediff.cc 'weekendRun(1);' ok

check "a maintenance step" maint/nodediff.cc '    if (userBreakPending()) endRun(kUserBreak);' \
  "only the drivers end the run"
check "a config reader" config/config_reader.cc 'endRun (kConfigError);' \
  "only the drivers end the run"
check "a run service" run/output.cc '  endRun(kCannotOpen);' "only the drivers end the run"
check "beside its definition" run/run_state.cc '  if (userBreakPending()) endRun(kUserBreak);' \
  "only the drivers end the run"
check "a catch of the end" config/config_check.cc '  } catch (const RunEnded&) {' \
  "only the run sequence meets the end of the run"
check "out of memory below the drivers" index/merge_sort.cc '} catch (const std::bad_alloc&) {' \
  "a failed allocation ends the run in the run sequence only"
check "an exception in flight" index/compile_driver.cc '  if (std::uncaught_exceptions() > n) return;' \
  "never asks whether an exception is in flight"

[ "$failures" -eq 0 ] || exit 1
