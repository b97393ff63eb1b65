#!/usr/bin/env bash
# Saves, linearises and splits into single pages three small hostile files with Varnel and with
# qpdf, printing the time and peak memory of each beside qpdf's: 20 pages sharing a 256 MB
# content stream of spaces, a 12 KB page tree of 1,000 kids that all name one node of 1,000
# kids, and eight Flate-over-LZW streams of 1 GB each (the files the tests make, at full size).
# Each of ours should finish in under 5 s and 256 MB.
#
# usage: bench/hostile_files.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
work=$build/bench/hostile
mkdir -p "$work"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-5}" --target varnel_cli varnel_hostile >/dev/null
cli=$build/tools/varnel
[ -s "$work/lzw_streams.pdf" ] || "$build/bench/varnel_hostile" "$work"

# shellcheck source=measure.sh
source "$root/bench/measure.sh"

# qpdf answers 3 when it repaired the input (these files are damaged on purpose); a run that
# fails or takes more than 10 minutes prints as 0 s.
qpdf_ok=(sh -c 'timeout 600 qpdf "$@" >/dev/null 2>&1; rc=$?; [ "$rc" = 0 ] || [ "$rc" = 3 ]' qpdf)

# One line of ours beside qpdf's, or ours alone where qpdf fails on the file.
compare() {
  if [ "$3" = fails ]; then
    awk -v l="$1" -v o="$2" 'BEGIN { split(o, a, " ");
      printf "%-16s varnel %7.2f s %8d KB | qpdf fails on this file\n", l, a[1], a[2] }'
  else
    ratio "$1" "$2" "$3"
  fi
}

for name in shared_content repeated_kids lzw_streams; do
  in=$work/$name.pdf
  echo "$name.pdf ($(stat -c %s "$in") bytes)"
  rm -rf "$work/split-ours" "$work/split-qpdf"
  mkdir -p "$work/split-ours" "$work/split-qpdf"
  ours_save=$(measure "$cli" save "$in" "$work/ours.pdf")
  ours_lin=$(measure "$cli" linearize "$in" "$work/ours-lin.pdf")
  ours_split=$(measure "$cli" split "$in" "$work/split-ours/part" 0 1)
  q_save=$(measure "${qpdf_ok[@]}" "$in" "$work/qpdf.pdf" 2>/dev/null || echo fails)
  q_lin=$(measure "${qpdf_ok[@]}" --linearize "$in" "$work/qpdf-lin.pdf" 2>/dev/null || echo fails)
  q_split=$(measure "${qpdf_ok[@]}" --split-pages "$in" "$work/split-qpdf/part-%d.pdf" \
    2>/dev/null || echo fails)
  compare "  save" "$ours_save" "$q_save"
  compare "  linearise" "$ours_lin" "$q_lin"
  compare "  split" "$ours_split" "$q_split"
  echo "  split parts: $(ls "$work/split-ours" | wc -l) ours, $(ls "$work/split-qpdf" | wc -l) qpdf"
  qpdf --check "$work/ours.pdf" >/dev/null 2>&1 || echo "  warning: qpdf --check reports problems in our save"
  qpdf --check-linearization "$work/ours-lin.pdf" 2>&1 | grep -q "no linearization errors" ||
    echo "  warning: qpdf --check-linearization reports problems in our linearised file"
done
