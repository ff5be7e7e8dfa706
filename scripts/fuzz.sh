#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan) and runs every target
# for the given number of seconds (default 30), all at the same time, on a
# seed corpus made from fuzz/seeds, the example setup and the real fixtures
# beside the checkout. New corpus entries stay in the build directory for
# the next run; a finding is kept under artifacts/ and fails the script.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Run as root, the fuzzers themselves run as the user "nobody" (override
# with KORVANE_FUZZ_USER). The targets work on a memory platform of their
# own: no input reads or writes a real file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-30}"
shift || true
all_targets="config password_file archiver_defs nodelist nodediff files_bbs msgbase v7_reader"
targets="${*:-$all_targets}"
build="${KORVANE_FUZZ_BUILD:-$root/build-fuzz}"
fixtures="$root/../shared/fixtures"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
if ! dpkg -s clang libclang-rt-14-dev >/dev/null 2>&1; then
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y clang libclang-rt-14-dev
fi

cmake -S "$root" -B "$build" -G Ninja -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

run="$build/run"
mkdir -p "$run/seeds"
seed() {  # seed TARGET FILE...
  local dir="$build/corpus/$1"
  mkdir -p "$dir"
  shift
  for f in "$@"; do if [ -f "$f" ]; then cp "$f" "$dir/"; fi; done
}
# seed_with_prefix TARGET NAME PREFIX FILE: the file behind a few prefix bytes.
seed_with_prefix() {
  [ -f "$4" ] || return 0
  { printf "$3"; cat "$4"; } >"$run/seeds/$2"
  seed "$1" "$run/seeds/$2"
}
# seed_pair TARGET NAME FIRST SECOND: FIRST, the separator line, SECOND.
seed_pair() {
  [ -f "$3" ] && [ -f "$4" ] || return 0
  { cat "$3"; printf '\n=8<=\n'; cat "$4"; } >"$run/seeds/$2"
  seed "$1" "$run/seeds/$2"
}
for target in $all_targets; do
  if [ -d "$root/fuzz/seeds/$target" ]; then seed "$target" "$root/fuzz/seeds/$target"/*; fi
done
seed config "$root/examples/KORVANE.CFG"
seed archiver_defs "$root/examples/archivers.cfg"
printf 'Password 2:240/5 secret\n2:240/6 other ; comment\n' >"$run/seeds/password.txt"
seed password_file "$run/seeds/password.txt"
# The nodelist target takes an option byte before the list.
seed_with_prefix nodelist sample-plain '\000' "$root/examples/nodelist/SAMPLE.005"
seed_with_prefix nodelist sample-all '\077' "$root/examples/nodelist/SAMPLE.005"
seed_with_prefix nodelist tqwnet-sysops '\016' "$fixtures/tqwnet/chain-a/tqwnet.002"
seed_with_prefix nodelist tqwnet-points '\203' "$fixtures/tqwnet/chain-b/tqwnet.017"
# The first 300 lines of the real FidoNet list (which fail its CRC).
if [ -f "$fixtures/fidonet/NODELIST.122" ]; then
  head -300 "$fixtures/fidonet/NODELIST.122" >"$run/seeds/fidonet-300.txt"
  seed_with_prefix nodelist fidonet-300 '\000' "$run/seeds/fidonet-300.txt"
fi
# The nodediff target takes a list and a nodediff, or a nodediff alone.
seed_pair nodediff chain-a "$fixtures/tqwnet/chain-a/tqwnet.002" "$fixtures/tqwnet/chain-a/tqwdiff.023"
seed_pair nodediff chain-b "$fixtures/tqwnet/chain-b/tqwnet.017" "$fixtures/tqwnet/chain-b/tqwdiff.059"
seed_pair nodediff chain-c "$fixtures/tqwnet/chain-c/tqwnet.311" "$fixtures/tqwnet/chain-c/tqwdiff.325"
seed nodediff "$fixtures"/tqwnet/chain-a/tqwdiff.0*
printf 'NODELIST.Z23  Nodelist of day 23\r\nOTHER.ZIP     Something else\r\nnodelist.a23 old\r\n' \
  >"$run/seeds/files.bbs"
seed files_bbs "$run/seeds/files.bbs"
printf '%%L %%D %%d %%a %%%%\n=8<=\nNODELIST.Z23 x\nOTHER.ZIP y' >"$run/seeds/files-template.bbs"
seed files_bbs "$run/seeds/files-template.bbs"

# The fuzzers run unprivileged where possible.
user="${KORVANE_FUZZ_USER:-nobody}"
drop=()
if [ "$(id -u)" = 0 ] && id "$user" >/dev/null 2>&1; then
  chown -R "$user" "$build/corpus"
  drop=(runuser -u "$user" --)
  # A checkout the user cannot reach (under /root, say) is fuzzed as root;
  # the targets touch no real file all the same.
  if ! "${drop[@]}" test -x "$build/fuzz/fuzz_config"; then
    echo "note: $user cannot run $build/fuzz; fuzzing as $(id -un)"
    drop=()
  fi
fi

status=0
pids=()
for target in $targets; do
  mkdir -p "$build/artifacts/$target"
  [ ${#drop[@]} -eq 0 ] || chown "$user" "$build/artifacts/$target"
  rm -f "$build/fuzz_$target.log"
  (cd "$run" && exec "${drop[@]}" "$build/fuzz/fuzz_$target" \
     -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
     "$build/corpus/$target" >"$build/fuzz_$target.log" 2>&1) &
  pids+=($!)
done
echo "== fuzzing $targets for ${seconds}s"
i=0
for target in $targets; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz_$target found a problem:"; tail -60 "$build/fuzz_$target.log"; status=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz_$target.log")
    cov=$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*//p' "$build/fuzz_$target.log" | tail -1)
    printf 'fuzz_%-14s %10s runs %6s/s  %s\n' "$target" "${runs:-?}" "${rate:-?}" "$cov"
  fi
  i=$((i + 1))
done
exit $status
