#!/usr/bin/env bash
# Runs two builds of Korvane over the same lists and configurations and
# compares what they write byte for byte: every file of the run's directory
# (database, user list, listings, exports, message bases, state file), the
# console and the status log. Both builds see the same frozen clock, so the
# time stamps of the status log and the dates of the messages agree; the
# free memory that the "MemFree:" line reports and the random part of the
# work directories' names are masked.
#
#   scripts/compare-builds.sh OLD_BUILD NEW_BUILD [WORK]
#
# OLD_BUILD and NEW_BUILD are build directories holding korvane, korvane16
# and (for the generated lists) bench/gen_nodelist. The lists: the real
# FidoNet list and a tqwnet chain with its nodediffs (../shared/fixtures),
# the bundled sample, and generated lists of 20,000 and 100,000 entries and
# 30,000 long names. Each is compiled with every output and with the
# database only, in memory mode, file mode (-t) and by korvane16, with and
# without killafter. Exits 1 and names each difference when one is found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
work=${3:-$(mktemp -d /tmp/korvane-compare.XXXXXX)}
mkdir -p "$work"
fixtures=${KORVANE_FIXTURES_DIR:-$root/../shared/fixtures}

faketime_lib=""
for lib in /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 \
           /usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1; do
  [ -r "$lib" ] && faketime_lib=$lib
done
[ -n "$faketime_lib" ] || { echo "compare-builds.sh: libfaketime is needed (apt-get install faketime)" >&2; exit 2; }

lists="$work/lists"
mkdir -p "$lists"
# name|relative path of the list|day extension pattern
sets=()
if [ -r "$fixtures/fidonet/NODELIST.122" ]; then
  mkdir -p "$lists/fidonet"
  cp "$fixtures/fidonet/NODELIST.122" "$lists/fidonet/"
  sets+=("fidonet")
fi
if [ -d "$fixtures/tqwnet/chain-a" ]; then
  mkdir -p "$lists/tqwnet"
  cp "$fixtures/tqwnet/chain-a/"tqwnet.002 "$lists/tqwnet/"
  for d in "$fixtures/tqwnet/chain-a/"tqwdiff.*; do cp "$d" "$lists/tqwnet/"; done
  sets+=("tqwnet")
fi
mkdir -p "$lists/sample"
cp "$root/examples/nodelist/SAMPLE.005" "$lists/sample/NODELIST.005"
sets+=("sample")
if [ -x "$new/bench/gen_nodelist" ]; then
  for spec in "g20k 20000 7" "g100k 100000 11" "long30k 30000 13 long"; do
    set -- $spec
    mkdir -p "$lists/$1"
    "$new/bench/gen_nodelist" "$2" "$lists/$1/NODELIST.122" "$3" ${4:-} >/dev/null
    sets+=("$1")
  done
fi

config() {  # config OUTPUTS KILLAFTER LIST
  local outputs=$1 killafter=$2 list=$3
  {
    echo "statuslog korvane.log"
    echo "tmppath tmp"
    [ "$killafter" = yes ] && echo "killafter"
    if [ "$outputs" = every ]; then
      echo "MsgLogArea mail/report -\$"
      echo "MsgRemArea mail/comments"
    fi
    echo "dial"
    echo "  49-40  /"
    echo "  49     0/"
    echo "  1-     1/"
    echo "  -      00/"
    echo "end"
    if [ "$outputs" = every ]; then
      echo "Version7 db NODEX SYSOP"
      echo "  FidoUserLst db/USERS.LST"
      echo "  SysOpLst"
      echo "  FidoTxt out/NODELIST.TXT"
      echo "  FidoPrn out/NODELIST.PRN"
      echo "  MsgRem S"
    else
      echo "Version7 db NODEX"
    fi
    if [ "$list" = tqwnet ]; then
      echo "  NodeList nl/tqwnet.???"
      echo "  NodeDiff nl/tqwdiff.???"
    else
      echo "  NodeList nl/NODELIST.???"
    fi
    # The exports of a list follow its NodeList line.
    if [ "$outputs" = every ]; then
      echo "  Export out/R24.TXT 2:24"
      echo "  Export out/Z1.??? 1"
      echo "  Export + out/ALL.TXT"
    fi
  } > KORVANE.CFG
}

# One run of one build in a fresh directory; the console goes to console.txt.
run_once() {  # run_once BUILD DIR BINARY ARGS...
  local build=$1 dir=$2 binary=$3
  shift 3
  mkdir -p "$dir/db" "$dir/tmp" "$dir/out" "$dir/mail"
  (cd "$dir" && env -i PATH=/usr/bin:/bin TZ=UTC LD_PRELOAD="$faketime_lib" \
       FAKETIME="2026-06-15 12:00:00" NO_FAKE_STAT=1 \
       "$build/$binary" "$@" > console.txt 2>&1; echo "status $?" >> console.txt) || true
}

# What differs from run to run whatever the build: the free memory the
# system reports (console, status log and report) and the six random
# characters of the private directories' names.
mask_run() {  # mask_run DIR
  find "$1" -type f -exec perl -0777 -pi -e \
    's/(MemFree: )(\d+)/$1 . ("X" x length($2))/ge; s/(KRVN|\.krvn)[A-Za-z0-9]{6}/$1XXXXXX/g' {} +
}

differences=0
compare_dirs() {  # compare_dirs LABEL A B
  local label=$1 a=$2 b=$3
  local files
  files=$( (cd "$a" && find . -type f; cd "$b" && find . -type f) | sort -u)
  while IFS= read -r f; do
    if [ ! -f "$a/$f" ] || [ ! -f "$b/$f" ]; then
      echo "DIFFERENT $label: $f is written by one build only"
      differences=$((differences + 1))
    elif ! cmp -s "$a/$f" "$b/$f"; then
      echo "DIFFERENT $label: $f"
      differences=$((differences + 1))
    fi
  done <<< "$files"
}

runs=0
for set in "${sets[@]}"; do
  for outputs in every dbonly; do
    for killafter in yes no; do
      for mode in memory file small; do
        case $mode in
          memory) binary=korvane; args=(-f) ;;
          file) binary=korvane; args=(-f -t) ;;
          small) binary=korvane16; args=(-f) ;;
        esac
        label="$set/$outputs/killafter-$killafter/$mode"
        for side in old new; do
          # Both builds run in the same place: the messages name it.
          dir="$work/run"
          rm -rf "$dir" "$work/runs/$label/$side"
          mkdir -p "$dir/nl" "$work/runs/$label"
          cp -p "$lists/$set/"* "$dir/nl/"
          # Dated lists keep one time in both runs.
          touch -d "2026-05-02 12:00:00" "$dir/nl/"*
          (cd "$dir" && config "$outputs" "$killafter" "$set")
          # The state file keeps the configuration's time.
          touch -d "2026-06-01 12:00:00" "$dir/KORVANE.CFG"
          build=$old
          [ "$side" = new ] && build=$new
          run_once "$build" "$dir" "$binary" "${args[@]}"
          # A second run finds nothing new.
          mv "$dir/console.txt" "$dir/console.1.txt"
          run_once "$build" "$dir" "$binary"
          mv "$dir/console.txt" "$dir/console.2.txt"
          mask_run "$dir"
          mv "$dir" "$work/runs/$label/$side"
        done
        compare_dirs "$label" "$work/runs/$label/old" "$work/runs/$label/new"
        runs=$((runs + 1))
      done
    done
  done
done

echo "$runs configurations compared, $differences difference(s); runs kept in $work/runs"
[ "$differences" = 0 ]
