#!/usr/bin/env bash
# The swap's window and the whole update (bench/swap_window_bench.cpp) for
# several builds of the copy (before and after a change), one update of each
# build per round, in an order that turns from round to round, each build
# updating a tree of its own. A build ending in .exe runs under wine (with
# WINEPREFIX and a wineserver -p set up as for the other Wine benchmarks),
# any other natively. Prints each round, then the median, least and most.
#
#   bench/swap_window.sh ARCHIVE RUNS SWAP_WINDOW_BENCH...
set -euo pipefail
archive=$1 runs=$2
shift 2
benches=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/swap-window.XXXXXX")
trap 'rm -rf "$work"; for i in "${!benches[@]}"; do rm -rf "${WINEPREFIX:-/nonexistent}/drive_c/swap-window-$$-$i"; done' EXIT

# one INDEX: one update by build INDEX; "update <s> window <s> files <n>" appended.
one() {
  local bench=${benches[$1]}
  if [[ $bench == *.exe ]]; then
    wine "$bench" "$(winepath -w "$archive" 2>/dev/null)" --scratch "C:\\swap-window-$$-$1" --runs 1 \
      >"$work/out.txt" 2>"$work/err.txt" </dev/null
  else
    "$bench" "$archive" --scratch "$work/native-$1" --runs 1 >"$work/out.txt" 2>"$work/err.txt" </dev/null
  fi || { cat "$work/err.txt" >&2; exit 1; }
  tr -d '\r' <"$work/out.txt" | grep '^update ' >>"$work/bench$1"
}

for i in "${!benches[@]}"; do one "$i"; : >"$work/bench$i"; done  # the first installs, and a warm-up update
for ((run = 0; run < runs; run++)); do
  for ((k = 0; k < ${#benches[@]}; k++)); do one $(((k + run) % ${#benches[@]})); done
  echo "round $((run + 1)) of $runs done, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done

stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%8.3f %8.3f %8.3f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo "archive $archive, $runs rounds (s): median, least, most"
printf '  %-60s %-26s %-26s %s\n' build "window (first to last rename)" "whole update" files
for i in "${!benches[@]}"; do
  printf '  %-60s %-26s %-26s %s\n' "${benches[$i]}" "$(awk '{ print $4 }' "$work/bench$i" | stats)" \
    "$(awk '{ print $2 }' "$work/bench$i" | stats)" "$(awk '{ print $6 }' "$work/bench$i" | sort -u | tr '\n' ' ')"
done
