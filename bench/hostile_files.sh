#!/usr/bin/env bash
# Saves, linearises and splits into single pages three small hostile files with Varnel and with
# qpdf, printing the time and peak memory of each beside qpdf's: 20 pages sharing a 256 MB
# content stream of spaces, a 12 KB page tree of 1,000 kids that all name one node of 1,000
# kids, and eight Flate-over-LZW streams of 1 GB each (the files the tests make, at full size).
# Each of ours should finish in under 5 s and 256 MB.
#
# usage: bench/hostile_files.sh
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
source "$(dirname "$0")/bench_lib.sh"
build_release varnel_cli varnel_hostile
cli=$build/tools/varnel
files=$work/hostile
mkdir -p "$files"
[ -s "$files/lzw_streams.pdf" ] || "$build/bench/varnel_hostile" "$files"

# qpdf's run, or "fails": it answers 3 when it repaired the input (these files are damaged on
# purpose), and gets 10 minutes.
qpdf_run() {
  local m
  m=$(ANY_STATUS=1 measure timeout 600 qpdf "$@")
  case "$(cat "$work/status")" in
  0 | 3) echo "$m" ;;
  *) echo fails ;;
  esac
}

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
  in=$files/$name.pdf
  echo "$name.pdf ($(stat -c %s "$in") bytes)"
  rm -rf "$files/split-ours" "$files/split-qpdf"
  mkdir -p "$files/split-ours" "$files/split-qpdf"
  compare "  save" "$(measure "$cli" save "$in" "$files/ours.pdf")" \
    "$(qpdf_run "$in" "$files/qpdf.pdf")"
  compare "  linearise" "$(measure "$cli" linearize "$in" "$files/ours-lin.pdf")" \
    "$(qpdf_run --linearize "$in" "$files/qpdf-lin.pdf")"
  compare "  split" "$(measure "$cli" split "$in" "$files/split-ours/part" 0 1)" \
    "$(qpdf_run --split-pages "$in" "$files/split-qpdf/part-%d.pdf")"
  echo "  split parts: $(ls "$files/split-ours" | wc -l) ours, $(ls "$files/split-qpdf" | wc -l) qpdf"
  qpdf --check "$files/ours.pdf" >/dev/null 2>&1 ||
    echo "  warning: qpdf --check reports problems in our save"
  qpdf --check-linearization "$files/ours-lin.pdf" 2>&1 | grep -q "no linearization errors" ||
    echo "  warning: qpdf --check-linearization reports problems in our linearised file"
done
