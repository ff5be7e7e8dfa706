#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan) and runs each one for
# the given number of seconds (default 30) on a seed corpus made from the
# example setup and the real fixtures beside the checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-30}"
build="${KORVANE_FUZZ_BUILD:-$root/build-fuzz}"
fixtures="$root/../shared/fixtures"

if ! dpkg -s clang libclang-rt-14-dev >/dev/null 2>&1; then
  as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y clang libclang-rt-14-dev
fi

cmake -S "$root" -B "$build" -G Ninja -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

seed() {  # seed TARGET FILE...
  local dir="$build/corpus/$1"
  mkdir -p "$dir"
  shift
  for f in "$@"; do [ -f "$f" ] && cp "$f" "$dir/" || true; done
}
seed config "$root/examples/KORVANE.CFG"
seed archiver_defs "$root/examples/archivers.cfg"
printf 'Password 2:240/5 secret\n2:240/6 other ; comment\n' >"$build/corpus-password.txt"
seed password_file "$build/corpus-password.txt"
seed nodelist "$root/examples/nodelist/SAMPLE.005" "$fixtures/tqwnet/chain-a/tqwnet.002"
seed nodediff "$fixtures"/tqwnet/chain-a/tqwdiff.0*
printf 'NODELIST.Z23  Nodelist of day 23\r\nOTHER.ZIP     Something else\r\n' >"$build/corpus-files.bbs"
seed files_bbs "$build/corpus-files.bbs"
seed msgbase

status=0
for target in config password_file archiver_defs nodelist nodediff files_bbs msgbase; do
  echo "== fuzz_$target for ${seconds}s"
  mkdir -p "$build/artifacts/$target"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 \
      -artifact_prefix="$build/artifacts/$target/" "$build/corpus/$target" \
      >"$build/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target found a problem:"; tail -40 "$build/fuzz_$target.log"; status=1
  else
    grep -E '^#[0-9]+ +DONE' "$build/fuzz_$target.log" || tail -2 "$build/fuzz_$target.log"
  fi
done
exit $status
