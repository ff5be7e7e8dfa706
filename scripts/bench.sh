#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all:
#   compile throughput (MB/s of list input), peak resident memory and the
#   merge passes of the external sort, in memory mode and in file mode, at
#   10^4, 10^5 and 10^6 entries (bench/compile_bench);
#   nodediff application against cp of the same list (bench/nodediff_bench);
#   lookups in the compiled database, --check and one korvane-lookup process
#   (bench/lookup_bench).
# Then prints one table of the results. Run it on an otherwise idle machine.
#
#   scripts/bench.sh [SIZES] [NODEDIFF_LINES]   defaults 10000,100000,1000000 100000
#
# Work files go to $KORVANE_BENCH_WORK (default: a directory under $TMPDIR
# or /tmp); the 10^6-entry list takes about 100 MB there, twice over.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes="${1:-10000,100000,1000000}"
diff_lines="${2:-100000}"
build="${KORVANE_BENCH_BUILD:-$root/build-bench}"
work="${KORVANE_BENCH_WORK:-${TMPDIR:-/tmp}/korvane-bench-$$}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target compile_bench nodediff_bench lookup_bench korvane-lookup

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
out="$build/bench-results"
mkdir -p "$out"

echo "== compile_bench $sizes"
status=0
"$build/bench/compile_bench" "$sizes" "$work/compile" | tee "$out/compile.txt" || status=1
echo
echo "== nodediff_bench $diff_lines (work files on $(df -P "$work" | awk 'NR == 2 { print $1 }'))"
(TMPDIR="$work" "$build/bench/nodediff_bench" "$diff_lines") | tee "$out/nodediff.txt" || status=1
# The application syncs the new list before renaming it, cp does not: on a
# tmpfs the sync costs nothing, which shows the cost of the work itself.
: >"$out/nodediff-tmpfs.txt"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/korvane-bench.XXXXXX)
  echo
  echo "== nodediff_bench $diff_lines (work files on tmpfs)"
  (TMPDIR="$shm" "$build/bench/nodediff_bench" "$diff_lines") | tee "$out/nodediff-tmpfs.txt" ||
    true
  rm -rf "$shm"
fi

echo
echo "== lookup_bench $sizes"
"$build/bench/lookup_bench" "$sizes" "$work/lookup" | tee "$out/lookup.txt" || status=1

# One table from the outputs. The compile table's columns are found by the
# names of its header line (split at runs of two or more blanks).
echo
echo "== summary ($(nproc) cores, $(uname -r))"
awk '
  /^ *entries  / {
    line = $0; sub(/^ +/, "", line)
    n = split(line, names, /  +/)
    for (i = 1; i <= n; ++i) col[names[i]] = i
    print "| entries | list | mode | time | throughput | peak RSS | merge passes | initial runs |"
    print "|---:|---:|---|---:|---:|---:|---:|---:|"
    next
  }
  n && $1 ~ /^[0-9]+$/ && NF == n {
    printf "| %s | %s MB | %s | %s s | %s MB/s | %s MB | %s | %s |\n", $col["entries"],
           $col["list MB"], $col["mode"], $col["seconds"], $col["MB/s"], $col["peak MB"],
           $col["passes"], $col["runs"]
  }
  /file mode takes/ { ratios = ratios (ratios ? ", " : "") $4 }
  END { if (ratios) print "\nfile mode time / memory mode time: " ratios }
' "$out/compile.txt"
echo
echo "| nodediff ($diff_lines lines) | list | applyNodediff | cp of the list | ratio | cp + sync | ratio to it |"
echo "|---|---:|---:|---:|---|---:|---:|"
for f in "$out/nodediff.txt" "$out/nodediff-tmpfs.txt"; do
  [ -s "$f" ] || continue
  where=disk; [ "$f" = "$out/nodediff-tmpfs.txt" ] && where=tmpfs
  awk -v where="$where" '
    /^list:/ { bytes = $4 }
    /^applyNodediff:/ { apply = $2 }
    /^cp of the list:/ { cp = $5 }
    /^cp and sync of the copy:/ { durable = $7; durableRatio = $NF }
    /^ratio:/ { ratio = $2; verdict = $5; sub(/;$/, "", verdict); exact = $7 }
    END { printf "| %s | %s bytes | %s ms | %s ms | %s (limit 2.00) %s, result %s | %s ms | %s |\n",
                 where, bytes, apply, cp, ratio, verdict, exact, durable, durableRatio }' "$f"
done
exit $status
