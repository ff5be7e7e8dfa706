#!/usr/bin/env bash
# Static analysis of src/: the include layers (check-layers.sh) and the
# places that end the run (check-run-ends.sh), both with no build needed,
# clang-tidy with the checks of .clang-tidy, the calls that pass a bare
# true or false (check-bool-arguments.sh) and cppcheck (warnings,
# performance, portability). Fails on any finding.
# A finding that is not a fault is suppressed where it stands, with its
# reason: "// NOLINT(check): reason" or "// cppcheck-suppress id" above the
# line, followed by the reason.
#
#   scripts/lint.sh [FILE...]   default: every .cc file under src/
#
# KORVANE_JOBS limits the parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KORVANE_LINT_BUILD:-$root/build-lint}"
jobs="${KORVANE_JOBS:-$(nproc)}"

status=0
echo "== include layers"
if sh "$root/scripts/check-layers-test.sh" && sh "$root/scripts/check-layers.sh"; then
  echo "clean"
else
  status=1
fi
echo "== the drivers end the run"
if sh "$root/scripts/check-run-ends-test.sh" && sh "$root/scripts/check-run-ends.sh"; then
  echo "clean"
else
  status=1
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
missing=""
for p in cmake ninja-build clang clang-tidy clang-tools cppcheck; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

# Only the compile commands are needed (CMAKE_EXPORT_COMPILE_COMMANDS).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_TESTS=OFF \
  -DKORVANE_FUZZ=OFF -DKORVANE_SANITIZE=OFF >/dev/null

cd "$root"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find src -name '*.cc' | sort)
fi

echo "== clang-tidy (${#files[@]} files)"
log="$build/clang-tidy.log"
if ! printf '%s\n' "${files[@]}" |
    xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --use-color=false \
      --warnings-as-errors='*' >"$log" 2>&1; then
  grep -E '(warning|error):' "$log" | sort -u || cat "$log"
  status=1
else
  echo "clean"
fi

echo "== no bare true or false at calls"
if sh "$root/scripts/check-bool-arguments-test.sh" &&
    sh "$root/scripts/check-bool-arguments.sh" "$build" "${files[@]}"; then
  echo "clean"
else
  status=1
fi

echo "== cppcheck"
if ! cppcheck --std=c++20 --language=c++ -I src --enable=warning,performance,portability \
    --inline-suppr --error-exitcode=1 --quiet -j "$jobs" \
    --template='{file}:{line}: {severity}: {message} [{id}]' "${files[@]}"; then
  status=1
else
  echo "clean"
fi
exit $status
