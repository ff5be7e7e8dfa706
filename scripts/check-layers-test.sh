#!/bin/sh
# Cases for check-layers.sh: small source trees with one include each, and
# what the check must say about them. Run by lint.sh before the check itself.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree with one file of every layer, each including nothing.
base() {
  rm -rf "$work/src"
  for f in common/platform.h run/output.h run/output.cc run/run_state.h run/errorlevels.h run/failures.h \
           config/config_types.h maint/nodediff.h report/msgbase.h compile/listing.h \
           index/v7_index.h run/run_sequence.h run/state_file.h run/main.cc; do
    mkdir -p "$work/src/$(dirname "$f")"
    : >"$work/src/$f"
  done
}

# check NAME FILE LINE EXPECTED: FILE of the base tree gets LINE; the check
# must pass when EXPECTED is "ok", else fail with EXPECTED in its output,
# which names FILE and the line number 2.
check() {
  base
  mkdir -p "$work/src/$(dirname "$2")"
  printf '// one line before\n%s\n' "$3" >>"$work/src/$2"
  if out=$(sh "$here/check-layers.sh" "$work/src" 2>&1); then status=0; else status=$?; fi
  if [ "$4" = ok ]; then
    [ "$status" -eq 0 ] && [ -z "$out" ] && return 0
  else
    case $out in
      *"$work/src/$2:2: "*"$4"*) [ "$status" -eq 1 ] && return 0 ;;
    esac
  fi
  echo "check-layers case '$1' failed (status $status, expected $4):"
  echo "$out"
  failures=$((failures + 1))
}

check "downward to every lower layer" index/v7_index.h '#include "compile/listing.h"' ok
check "index to config" index/v7_index.h '#include "config/config_types.h"' ok
check "config to the run services" config/config_types.h '#include "run/output.h"' ok
check "run services among themselves" run/output.cc '#include "run/errorlevels.h"' ok
check "config to the failure table" config/config_types.h '#include "run/failures.h"' ok
check "run sequence to index" run/run_sequence.h '#include "index/v7_index.h"' ok
check "run sequence to the state file" run/main.cc '#include "run/state_file.h"' ok
check "compile to maint" compile/listing.h '#include "maint/nodediff.h"' ok
check "beside the including file" maint/nodediff.h '#include "nodediff.h"' ok
check "blanks around the hash" compile/listing.h '  #  include "config/config_types.h"' ok
check "system header" common/platform.h '#include <string>' ok
check "commented out" common/platform.h '// #include "run/output.h"' ok

check "upward from config" config/config_types.h '#include "compile/listing.h"' \
  "config includes only common and the run services"
check "common to the run services" common/platform.h '#include "run/run_state.h"' \
  "common includes nothing of the other folders"
check "run services to config" run/output.cc '#include "config/config_types.h"' \
  "the run services include only common and each other"
check "run services to the top of run" run/run_state.h '#include "run/state_file.h"' \
  "the run services include only common and each other"
check "config to the top of run" config/config_types.h '#include "run/state_file.h"' \
  "config includes only common and the run services"
check "maint to report" maint/nodediff.h '#include "report/msgbase.h"' \
  "maint and report are siblings"
check "report to maint" report/msgbase.h '#include "maint/nodediff.h"' \
  "maint and report are siblings"
check "report to compile" report/msgbase.h '#include "compile/listing.h"' \
  "report includes only common, the run services and config"
check "compile to index" compile/listing.h '#include "index/v7_index.h"' \
  "compile includes nothing of index or the run sequence"
check "index to the run sequence" index/v7_index.h '#include "run/run_sequence.h"' \
  "index includes nothing of the run sequence"
check "blanks hide nothing" config/config_types.h '	# include  "index/v7_index.h"' \
  "config includes only common"
check "up through a parent path" config/config_types.h '#include "../compile/listing.h"' \
  "config includes only common"
check "a file that is not there" maint/nodediff.h '#include "maint/gone.h"' \
  "names no file of src/"

# A folder the order does not know is named, whatever it includes.
base
mkdir -p "$work/src/util"
: >"$work/src/util/strings.h"
if out=$(sh "$here/check-layers.sh" "$work/src" 2>&1); then
  echo "check-layers case 'unknown folder' passed: $out"; failures=$((failures + 1))
else
  case $out in
    *"$work/src/util/strings.h: outside the folders of the layer order"*) ;;
    *) echo "check-layers case 'unknown folder' said: $out"; failures=$((failures + 1)) ;;
  esac
fi

[ "$failures" -eq 0 ] || exit 1
