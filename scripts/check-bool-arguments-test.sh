#!/bin/sh
# Cases for check-bool-arguments.sh: a file of src/ with a few declarations
# and one statement, and what the check must say. Run by lint.sh before
# the check.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
mkdir -p "$work/src" "$work/build"
cat >"$work/build/compile_commands.json" <<EOF
[{"directory": "$work", "command": "clang++ -std=c++20 -c $work/src/case.cc", "file": "$work/src/case.cc"}]
EOF

# check NAME STATEMENT EXPECTED: the check must pass on the statement when
# EXPECTED is "ok", else fail and name its line (9).
check() {
  cat >"$work/src/case.cc" <<EOF
#include <memory>
#include <vector>
enum class Mode { Plain, Strict };
void open(int fd, bool strict);
void open(int fd, Mode mode);
struct Stream { Stream(int size, bool text); };
template <typename T> struct ResultWith { ResultWith(T value, int result = 0); };
void run() {
  $2
}
EOF
  if out=$(sh "$here/check-bool-arguments.sh" "$work/build" "$work/src/case.cc" 2>&1); then
    status=0
  else
    status=$?
  fi
  if [ "$3" = ok ]; then
    [ "$status" -eq 0 ] && [ -z "$out" ] && return 0
  else
    case $out in
      *"src/case.cc:9:"*) [ "$status" -eq 1 ] && return 0 ;;
    esac
  fi
  echo "check-bool-arguments case '$1' failed (status $status, expected $3):"
  echo "$out"
  failures=$((failures + 1))
}

check "a flag named by an enum" 'open(3, Mode::Strict);' ok
check "a flag passed on" 'bool strict = true; open(3, strict);' ok
check "the standard library" 'std::vector<bool> v; v.push_back(true);' ok
check "a result made of its value" 'ResultWith<bool> r{false, 0};' ok
check "a bare flag" 'open(3, true);' fail
check "a bare flag to a constructor" 'Stream s(512, false);' fail
check "a bare flag through make_unique" 'auto s = std::make_unique<Stream>(512, true);' fail

[ "$failures" -eq 0 ]
