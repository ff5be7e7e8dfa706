#!/usr/bin/env bash
# Builds the programs and the benchmarks in Release and measures the goals
# as ratios, side by side in one run:
#   on generated lists of 10^5 and 10^6 entries (bench/gen_nodelist), and
#   the largest size again with long sysop names, in interleaved rounds,
#   median wall time of each (bench/ratio_bench):
#     korvane in memory mode, every output      <= 1.0 x cut -d, -f2 | LC_ALL=C sort -n
#     korvane in memory mode, database only     <= 0.6 x the same
#     korvane -t (file mode), every output      <= 1.5 x memory mode, every output
#     korvane16, every output                   <= 1.1 x file mode
#     file mode's peak resident memory          <= 5 MB, the same for both sizes
#   and, not judged, the file traffic of file mode's two sorts alone (no
#   comparison) against memory mode: more than 0.5 puts file mode's goal
#   out of reach on the machine;
#   nodediff application to a list of NODEDIFF_LINES lines against cp of
#   the list followed by a sync of the copy (the application syncs the new
#   list before it renames it): <= 2.0 x (bench/nodediff_bench), on the work
#   directory's disk and, for the cost of the work alone, on a tmpfs.
# Prints one table and exits 0 when every goal holds (the tmpfs row is
# shown, not judged). Other load on the machine shows in the figures: the
# load average is printed with them.
# Then the lookups in the compiled database, --check and one korvane-lookup
# process (bench/lookup_bench), with their own goals and table; and
# korvane-lookup --check of the largest size (<= 1.0 s) and on hostile
# copies of that database, each within 16 MB (bench/check_bench).
#
#   scripts/bench.sh [SIZES] [ROUNDS] [NODEDIFF_LINES]   defaults 100000,1000000 7 100000
#
# Work files go to $KORVANE_BENCH_WORK (default: a directory under $TMPDIR
# or /tmp); the 10^6-entry list takes about 80 MB there, three times over.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes="${1:-100000,1000000}"
rounds="${2:-7}"
diff_lines="${3:-100000}"
build="${KORVANE_BENCH_BUILD:-$root/build-bench}"
work="${KORVANE_BENCH_WORK:-${TMPDIR:-/tmp}/korvane-bench-$$}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target korvane korvane16 gen_nodelist ratio_bench nodediff_bench \
  lookup_bench check_bench korvane-lookup >/dev/null

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
out="$build/bench-results"
mkdir -p "$out"

lists=()
IFS=, read -ra counts <<<"$sizes"
for n in "${counts[@]}"; do
  mkdir -p "$work/lists/$n-entries"
  "$build/bench/gen_nodelist" "$n" "$work/lists/$n-entries/NODELIST.065" 7 >/dev/null
  lists+=("$work/lists/$n-entries/NODELIST.065")
done
# The largest size once more with sysop names of 25 to 50 characters.
n="${counts[${#counts[@]}-1]}"
mkdir -p "$work/lists/$n-entries-long-names"
"$build/bench/gen_nodelist" "$n" "$work/lists/$n-entries-long-names/NODELIST.065" 7 long >/dev/null
lists+=("$work/lists/$n-entries-long-names/NODELIST.065")

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
TMPDIR="$work" "$build/bench/ratio_bench" "$build" "$rounds" "${lists[@]}" >"$out/ratios.txt" ||
  status=1
(TMPDIR="$work" "$build/bench/nodediff_bench" "$diff_lines" "$rounds") >"$out/nodediff.txt" ||
  status=1
: >"$out/nodediff-tmpfs.txt"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/korvane-bench.XXXXXX)
  (TMPDIR="$shm" "$build/bench/nodediff_bench" "$diff_lines" "$rounds") >"$out/nodediff-tmpfs.txt" ||
    true
  rm -rf "$shm"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

nodediff_rows() {  # file where judged
  awk -v where="$2" -v judged="$3" '
    /^list:/ { lines = $2; bytes = $4 }
    /^applyNodediff:/ { apply = $2 }
    /^cp of the list:/ { cp = $5 }
    /^cp and sync of the copy:/ { durable = $7 }
    /^ratio to cp and sync:/ { ratio = $6; verdict = $9; sub(/;$/, "", verdict); exact = $11 }
    END {
      if (!judged) verdict = "(not judged)"
      label = sprintf("nodediff, %s lines on %s", lines, where)
      printf "| %s | cp of the list | %.1f ms | | | | | |\n", label, cp
      printf "| %s | cp and sync of the copy | %.1f ms | | | | | |\n", label, durable
      printf "| %s | korvane nodediff application, result %s | %.1f ms | | | cp and sync | %.2f | at most 2.00 %s |\n",
             label, exact, apply, ratio, verdict
    }' "$1"
}

echo "Korvane against its baselines ($(nproc) cores, $(uname -r), load average $load_before before, $load_after after; median of $rounds interleaved rounds)"
echo
echo "| list | run | time | list input | peak RSS | against | ratio | goal |"
echo "|---|---|---:|---:|---:|---|---:|---|"
cat "$out/ratios.txt"
[ -s "$out/nodediff.txt" ] &&
  nodediff_rows "$out/nodediff.txt" "$(df -P "$work" | awk 'NR == 2 { print $1 }')" 1
[ -s "$out/nodediff-tmpfs.txt" ] && nodediff_rows "$out/nodediff-tmpfs.txt" tmpfs ""

echo
echo "== lookup_bench $sizes"
"$build/bench/lookup_bench" "$sizes" "$work/lookup" | tee "$out/lookup.txt" || status=1

echo
echo "== check_bench $n"
"$build/bench/check_bench" "$n" "$rounds" "$work/check" | tee "$out/check.txt" || status=1

echo
if [ $status -eq 0 ]; then echo "every goal holds"; else echo "a goal does not hold"; fi
exit $status
