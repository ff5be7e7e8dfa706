#!/bin/sh
# Checks that the includes of src/ only point down the layers described in
# README.md (Architecture). Reads every #include "..." line of every .h and
# .cc file, with no build; prints each include against the order as
#   FILE:LINE: #include "NAME": RULE
# and fails when there is one.
#
#   scripts/check-layers.sh [SRC_DIR]   default: src/ of this checkout
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$root/src}
[ -d "$src" ] || { echo "check-layers.sh: no directory $src" >&2; exit 2; }

cd "$src"
files=$(find . -type f \( -name '*.h' -o -name '*.cc' \) | sed 's|^\./||' | LC_ALL=C sort)
[ -n "$files" ] || exit 0

# The file list comes first (on standard input), then the files themselves.
printf '%s\n' "$files" | awk -v shown="${1:-src}" '
  # The layer of a file, by its path below src/; "" for a folder outside
  # the order. The run services are the ground of run/, the rest of run/
  # (run sequence, command line, state file, main) is the top.
  function layer(path,   folder, name) {
    if (path !~ /\//) return ""
    folder = path; sub(/\/.*/, "", folder)
    name = path; sub(/^[^\/]*\//, "", name)
    if (folder == "run")
      return name ~ /^(output\.(h|cc)|run_state\.(h|cc)|errorlevels\.h|failures\.h)$/ ? "run services" : "run sequence"
    if (folder ~ /^(common|config|maint|report|compile|index)$/) return folder
    return ""
  }
  function rank(l) {
    return l == "common" ? 0 : l == "run services" ? 1 : l == "config" ? 2 : \
           l == "maint" || l == "report" ? 3 : l == "compile" ? 4 : l == "index" ? 5 : 6
  }
  # What a layer may include, for the message.
  function allowed(l) {
    if (l == "common") return "common includes nothing of the other folders"
    if (l == "run services") return "the run services include only common and each other"
    if (l == "config") return "config includes only common and the run services"
    if (l == "maint" || l == "report") return l " includes only common, the run services and config"
    if (l == "compile") return "compile includes nothing of index or the run sequence"
    return "index includes nothing of the run sequence"
  }
  function fail(message) {
    printf "%s/%s:%d: #include \"%s\": %s\n", shown, FILENAME, FNR, included, message
    bad = 1
  }
  NR == FNR {
    present[$0] = 1
    if (layer($0) == "") {
      printf "%s/%s: outside the folders of the layer order (README.md, Architecture)\n", shown, $0
      bad = 1
    }
    next
  }
  FNR == 1 {
    from = layer(FILENAME)
    dir = FILENAME; sub(/[^\/]*$/, "", dir)
  }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    included = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", included)
    sub(/".*/, "", included)
    if (from == "") next
    # A quoted name is looked up beside the including file first, then in src/.
    target = dir included
    while (sub(/[^\/]+\/\.\.\//, "", target)) {}
    if (!(target in present)) target = included
    if (!(target in present)) { fail("names no file of src/"); next }
    to = layer(target)
    if (to == "") { fail("includes a folder outside the layer order"); next }
    if (to == from) next
    if (rank(to) == rank(from)) fail("maint and report are siblings: neither includes the other")
    else if (rank(to) > rank(from)) fail(allowed(from) " (layers point down: README.md, Architecture)")
  }
  END { exit bad }
' - $files
