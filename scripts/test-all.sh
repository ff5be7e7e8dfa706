#!/usr/bin/env bash
# Installs what the tests need (Debian packages) and runs the whole suite.
#
#   scripts/test-all.sh              the suite (build-tests)
#   scripts/test-all.sh --sanitize   the same suite built with AddressSanitizer
#                                    and UndefinedBehaviorSanitizer (build-asan);
#                                    any finding fails the test that made it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test-all.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

packages="cmake g++ ninja-build libgtest-dev zip unzip arj lhasa p7zip-full faketime groff-base strace crashmail"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

if [ "$sanitize" = 1 ]; then
  build="${KORVANE_ASAN_BUILD:-$root/build-asan}"
  options="-DKORVANE_SANITIZE=ON"
  # Leaks count too; a report stops the program with a failure status.
  # verify_asan_link_order=0: the end-to-end tests preload libfaketime.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1:verify_asan_link_order=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
  build="${KORVANE_TEST_BUILD:-$root/build-tests}"
  options="-DKORVANE_SANITIZE=OFF"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
