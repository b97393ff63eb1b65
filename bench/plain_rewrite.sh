#!/usr/bin/env bash
# Rewrites two files (corpus files merged into more than 1,000 pages with qpdf; 2,408 small pages
# from the verapdf set) with the plain writer, against mutool clean and qpdf: plain, with object
# streams, AES-256 encrypted, linearised (without and with object streams); then splits the first
# 200 pages of the first into single pages (our parts are linearised, qpdf's are not). Prints the
# CPU-time and peak-memory ratios (ours / peer; below 1.0 means we are faster or smaller), each
# the median of RUNS (default 5) alternating runs. VARNEL_REWRITE names another build's
# varnel_rewrite to measure (a build before a change).
#
# usage: bench/plain_rewrite.sh [CORPUS_DIR]   (default: $VARNEL_CORPUS, else ../shared/corpus beside
# the project; the script stops with a message when that folder is missing)
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
source "$(dirname "$0")/bench_lib.sh"
build_release varnel_rewrite varnel_cli
tool=${VARNEL_REWRITE:-$build/bench/varnel_rewrite}
cli=$build/tools/varnel

make_merged_input
make_many_small_pages
echo "CPU time (user + system) and peak memory, median of ${RUNS:-5} alternating runs"
for input in "$big" "$many"; do
  tag=$(basename "$input" .pdf)
  echo "input: $input ($(qpdf --show-npages "$input") pages, $(stat -c %s "$input") bytes)"
  compare "$tag plain" mutool -- "$tool" "$input" "$work/ours.pdf" -- \
    mutool clean "$input" "$work/mutool.pdf"
  compare "$tag plain" qpdf -- "$tool" "$input" "$work/ours.pdf" -- \
    qpdf "$input" "$work/qpdf.pdf" --object-streams=disable
  compare "$tag object streams" qpdf -- "$tool" "$input" "$work/ours-os.pdf" "" XRef CompressObjects -- \
    qpdf "$input" "$work/qpdf-os.pdf" --object-streams=generate
  compare "$tag AES-256" qpdf -- "$tool" "$input" "$work/ours-aes.pdf" "" Sec256 OwnerPassword:bench-owner -- \
    qpdf "$input" "$work/qpdf-aes.pdf" --object-streams=disable --encrypt "" bench-owner 256 --
  if [ "${BENCH_LINEARIZE:-1}" = 1 ]; then
    compare "$tag linearised" qpdf -- "$tool" --linearize "$input" "$work/ours-lin.pdf" -- \
      qpdf "$input" "$work/qpdf-lin.pdf" --linearize --object-streams=disable
    compare "$tag linearised + os" qpdf -- "$tool" --linearize "$input" "$work/ours-lin-os.pdf" "" XRef CompressObjects -- \
      qpdf "$input" "$work/qpdf-lin-os.pdf" --linearize --object-streams=generate
    for f in ours-lin ours-lin-os; do
      qpdf --check-linearization "$work/$f.pdf" 2>&1 | grep -q "no linearization errors" ||
        echo "warning: qpdf --check-linearization reports problems in $f.pdf ($tag)"
    done
  fi
  for f in ours ours-os ours-aes; do
    qpdf --check "$work/$f.pdf" >/dev/null 2>&1 || echo "warning: qpdf --check reports problems in $f.pdf ($tag)"
  done
done
# Splitting into single pages, measured on the first 200 pages (qpdf cannot split the whole file).
make_first200
mkdir -p "$work/split-ours" "$work/split-qpdf"
rm -f "$work"/split-ours/* "$work"/split-qpdf/*
if qpdf --split-pages "$small" "$work/split-qpdf/probe-%d.pdf" >/dev/null 2>&1; then
  rm -f "$work"/split-qpdf/*
  ratio "single pages" "$(measure "$cli" split "$small" "$work/split-ours/part" 0 1)" \
    "$(measure qpdf --split-pages "$small" "$work/split-qpdf/part-%d.pdf")"
  echo "single pages (200): $(ls "$work/split-ours" | wc -l) parts ours, $(ls "$work/split-qpdf" | wc -l) parts qpdf"
else
  echo "single pages: qpdf --split-pages cannot split this input; not compared"
fi
