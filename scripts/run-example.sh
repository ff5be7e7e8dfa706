#!/usr/bin/env bash
# Builds Korvane and runs it on the bundled example: the sample nodelist is
# compiled into a Version 7 database in build-example/example/db.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
  as_root apt-get update
  as_root apt-get install -y cmake g++ make
fi

cmake -S "$root" -B "$root/build-example" -DKORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-example" -j"$(nproc)" --target korvane korvane-lookup

work="$root/build-example/example"
rm -rf "$work"
mkdir -p "$work"
cp -r "$root/examples/." "$work/"
cd "$work"
set +e
"$root/build-example/korvane" -cKORVANE.CFG
status=$?
set -e
echo
echo "korvane ended with errorlevel $status; the database:"
ls -l "$work/db"
echo
echo "korvane-lookup -d db 99:99/0:"
"$root/build-example/korvane-lookup" -d "$work/db" 99:99/0 || true
exit "$status"
