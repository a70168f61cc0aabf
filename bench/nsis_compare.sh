#!/usr/bin/env bash
# Our extraction and the naive loop (extract_bench.exe, one round per call)
# against NSIS installers of the same tree (bench/nsis_compare.nsi, zlib and
# LZMA solid), each as a first install into an emptied folder and as an
# update over it, in rounds whose order turns. NSIS runs are whole processes
# started silently (/S); the same run of an empty NSIS installer is timed too
# and its median taken off ("net"). Several extract_bench.exe builds may be
# given (before and after a change); each runs in every round.
#
#   bench/nsis_compare.sh ARCHIVE RUNS EXTRACT_BENCH_EXE...
#
# Needs makensis, unzip and wine with WINEPREFIX (and a wineserver -p) set up
# as for the other Wine benchmarks. Wine's output goes to files.
set -euo pipefail
archive=$1 runs=$2
shift 2
benches=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/nsis-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

unzip -q "$archive" -d "$work/tree"
makensis -V1 -DOUT="$work/zlib.exe" -DTREE="$work/tree" "$here/nsis_compare.nsi"
makensis -V1 -DOUT="$work/lzma.exe" -DTREE="$work/tree" -DSOLID "$here/nsis_compare.nsi"
makensis -V1 -DOUT="$work/empty.exe" "$here/nsis_compare.nsi"

drive_c="$WINEPREFIX/drive_c"
dest_unix="$drive_c/nsis-compare"
dest_win='C:\nsis-compare'
scratch_win='C:\nsis-compare-ours'
archive_win=$(winepath -w "$archive" 2>/dev/null)

now() { date +%s.%N; }
# nsis NAME: a first install and an update, their seconds appended to files.
nsis() {
  rm -rf "$dest_unix"
  local start end
  start=$(now)
  wine "$work/$1.exe" /S "/D=$dest_win" >"$work/wine.log" 2>&1 </dev/null
  end=$(now)
  echo "$end - $start" | bc >>"$work/$1-first"
  start=$(now)
  wine "$work/$1.exe" /S "/D=$dest_win" >"$work/wine.log" 2>&1 </dev/null
  end=$(now)
  echo "$end - $start" | bc >>"$work/$1-update"
}
# ours INDEX: one round of extract_bench.exe number INDEX.
ours() {
  wine "${benches[$1]}" "$archive_win" --runs 1 --scratch "$scratch_win" >"$work/round.txt" 2>&1 </dev/null
  tr -d '\r' <"$work/round.txt" | awk -v out="$work/bench$1" '
    /^  ours, first install/ { print $4 >> (out "-ours-first") }
    /^  naive, first install/ { print $4 >> (out "-naive-first") }
    /^  ours, update/ { print $3 >> (out "-ours-update") }
    /^  naive, update/ { print $3 >> (out "-naive-update") }'
}

steps=(zlib lzma empty)
for i in "${!benches[@]}"; do steps+=("bench$i"); done
for ((run = 0; run < runs; run++)); do
  # Rotate the order from round to round.
  for ((k = 0; k < ${#steps[@]}; k++)); do
    step=${steps[$(((k + run) % ${#steps[@]}))]}
    case $step in
      bench*) ours "${step#bench}" ;;
      *) nsis "$step" ;;
    esac
  done
  echo "round $((run + 1)) of $runs done" >&2
done
rm -rf "$dest_unix" "$drive_c/nsis-compare-ours"

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
empty_first=$(median "$work/empty-first")
echo "archive $archive, medians of $runs rounds (s)"
printf '  %-40s %8s %8s\n' case first update
printf '  %-40s %8.3f %8.3f\n' "empty NSIS installer (process start)" "$empty_first" "$(median "$work/empty-update")"
for i in "${!benches[@]}"; do
  printf '  %-40s %8.3f %8.3f\n' "ours: ${benches[$i]}" "$(median "$work/bench$i-ours-first")" \
    "$(median "$work/bench$i-ours-update")"
  printf '  %-40s %8.3f %8.3f\n' "naive loop (with build $i)" "$(median "$work/bench$i-naive-first")" \
    "$(median "$work/bench$i-naive-update")"
done
for name in zlib lzma; do
  first=$(median "$work/$name-first") update=$(median "$work/$name-update")
  printf '  %-40s %8.3f %8.3f\n' "NSIS $name, whole process" "$first" "$update"
  printf '  %-40s %8.3f %8.3f\n' "NSIS $name, net of the empty installer" "$(echo "$first - $empty_first" | bc)" \
    "$(echo "$update - $empty_first" | bc)"
done
