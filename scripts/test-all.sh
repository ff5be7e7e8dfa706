#!/usr/bin/env bash
# Installs what the tests need (Debian packages) and runs the whole suite.
#
#   scripts/test-all.sh              the suite built with GCC (build-tests)
#   scripts/test-all.sh --clang      the same suite built with clang (build-clang)
#   scripts/test-all.sh --sanitize   the same suite built with AddressSanitizer
#                                    and UndefinedBehaviorSanitizer (build-asan,
#                                    with --clang build-asan-clang); any finding
#                                    fails the test that made it
#
# KORVANE_JOBS limits the parallel build and test jobs (default: every core).
# Tests that read the real fixtures (../shared/fixtures) are skipped where
# those are missing; KORVANE_REQUIRE_FIXTURES=1 makes them fail instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=0
clang=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --clang) clang=1 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test-all.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
jobs="${KORVANE_JOBS:-$(nproc)}"

# dpkg-dev, lintian, systemd and man-db: the package, its lintian check and systemd-analyze;
# binkd reads the node lines that BinkdNodes writes.
packages="cmake g++ ninja-build libgtest-dev zip unzip arj lhasa p7zip-full faketime groff-base strace crashmail dpkg-dev lintian systemd man-db binkd"
if [ "$clang" = 1 ]; then
  packages="$packages clang"
  # The sanitizer runtimes of clang come in a package of their own.
  if [ "$sanitize" = 1 ]; then packages="$packages libclang-rt-dev"; fi
fi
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
if [ "$clang" = 1 ]; then
  if [ "$sanitize" = 1 ]; then
    build="${KORVANE_ASAN_CLANG_BUILD:-$root/build-asan-clang}"
  else
    build="${KORVANE_CLANG_BUILD:-$root/build-clang}"
  fi
  compiler=clang++
else
  compiler=g++
fi
# CXX chooses the compiler when a build directory is first configured; one
# that exists keeps the compiler it was made with, which has to be the same.
export CXX="$compiler"
if [ -f "$build/CMakeCache.txt" ]; then
  made_with=$(readlink -f "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")")
  case "$made_with" in *clang*) made_by=clang++ ;; *) made_by=g++ ;; esac
  if [ "$made_by" != "$compiler" ]; then
    echo "test-all.sh: $build was made with $made_with, not $compiler; remove it" >&2
    exit 2
  fi
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
