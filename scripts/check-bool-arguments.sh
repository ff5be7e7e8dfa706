#!/bin/sh
# Checks that no call in src/ hands a bare true or false to a function or
# a constructor of the program: what a flag asks for is said by an enum
# class or by a named field (README.md, Architecture). Calls of the
# standard library are left alone (std::make_unique is not: the literal
# goes on to a constructor of ours), and so is a ResultWith made of its
# value. Parses with clang-query over the compile commands of BUILD; prints
#   FILE:LINE:COLUMN: TEXT
# for every such call and fails when there is one.
#
#   scripts/check-bool-arguments.sh BUILD [FILE...]   default: every .cc file under src/
set -eu
[ $# -ge 1 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
jobs="${KORVANE_JOBS:-$(nproc)}"
command -v clang-query >/dev/null || { echo "check-bool-arguments.sh: clang-query is needed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

literal='hasAnyArgument(ignoringParenImpCasts(cxxBoolLiteral()))'
ours='isExpansionInFileMatching("(^|/)src/")'
cat >"$work/matchers" <<EOF
set output diag
m callExpr($literal, $ours, callee(functionDecl(unless(isInStdNamespace()), unless(cxxMethodDecl(ofClass(isInStdNamespace()))))))
m cxxConstructExpr($literal, $ours, hasDeclaration(cxxConstructorDecl(unless(ofClass(hasName("ResultWith"))), unless(ofClass(isInStdNamespace())))))
m callExpr($literal, $ours, callee(functionDecl(hasName("::std::make_unique"))))
EOF

if [ $# -gt 0 ]; then
  for f in "$@"; do (cd "$(dirname "$f")" && echo "$(pwd)/$(basename "$f")"); done >"$work/files"
else
  find "$root/src" -name '*.cc' | LC_ALL=C sort >"$work/files"
fi
# Each batch writes a file of its own, so that no two outputs interleave.
xargs -P "$jobs" -n 8 sh -c \
  'w=$1; shift; clang-query -p "$0" -f "$w/matchers" "$@" >"$(mktemp "$w/out.XXXXXX")" 2>&1 || true' \
  "$build" "$work" <"$work/files"
# A file that does not parse is not checked: that is a failure of its own.
if grep -h -E '(^|: )error: |^Error while processing' "$work"/out.*; then
  echo "check-bool-arguments.sh: clang-query could not read every file" >&2
  exit 2
fi

found=$(cat "$work"/out.* | sed -n 's/^\(.*:[0-9]*:[0-9]*\): note: "root" binds here$/\1/p' |
  LC_ALL=C sort -u)
[ -z "$found" ] && exit 0
echo "$found" | while IFS=: read -r file line column; do
  shown=${file#"$root"/}
  printf '%s:%s:%s: %s\n' "$shown" "$line" "$column" "$(sed -n "${line}s/^[ \t]*//p" "$file")"
done
echo "a bare true or false says nothing at the call: name it (an enum class or a named field)"
exit 1
