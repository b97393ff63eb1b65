#!/usr/bin/env bash
# Rewrites one large file (corpus files merged into more than 1,000 pages with qpdf) with the
# plain writer and with qpdf, without and with object streams, AES-256 encrypted, split into single
# pages (our parts are linearised, qpdf's are not), then linearised, and prints the time and
# peak-memory ratios (ours / qpdf; below 1.0 means we are faster or smaller).
#
# usage: bench/plain_rewrite.sh [CORPUS_DIR]   (default: $VARNEL_CORPUS, else ../shared/corpus beside
# the project; the script stops with a message when that folder is missing)
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
source "$(dirname "$0")/bench_lib.sh"
build_release varnel_rewrite varnel_cli
tool=$build/bench/varnel_rewrite
cli=$build/tools/varnel

make_merged_input
echo "input: $big ($(qpdf --show-npages "$big") pages, $(stat -c %s "$big") bytes)"

ratio "plain (table)" "$(measure "$tool" "$big" "$work/ours.pdf")" \
  "$(measure qpdf "$big" "$work/qpdf.pdf" --object-streams=disable)"
ratio "object streams" "$(measure "$tool" "$big" "$work/ours-os.pdf" "" CompressObjects)" \
  "$(measure qpdf "$big" "$work/qpdf-os.pdf" --object-streams=generate)"
ratio "AES-256" "$(measure "$tool" "$big" "$work/ours-aes.pdf" "" Sec256 OwnerPassword:bench-owner)" \
  "$(measure qpdf "$big" "$work/qpdf-aes.pdf" --object-streams=disable --encrypt "" bench-owner 256 --)"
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
if [ "${BENCH_LINEARIZE:-1}" = 1 ]; then
  ratio "linearised" "$(measure "$tool" --linearize "$big" "$work/ours-lin.pdf")" \
    "$(measure qpdf "$big" "$work/qpdf-lin.pdf" --linearize --object-streams=disable)"
  ratio "linearised + os" "$(measure "$tool" --linearize "$big" "$work/ours-lin-os.pdf" "" XRef CompressObjects)" \
    "$(measure qpdf "$big" "$work/qpdf-lin-os.pdf" --linearize --object-streams=generate)"
  for f in ours-lin ours-lin-os; do
    qpdf --check-linearization "$work/$f.pdf" 2>&1 | grep -q "no linearization errors" ||
      echo "warning: qpdf --check-linearization reports problems in $f.pdf"
  done
fi
for f in ours ours-os ours-aes; do
  qpdf --check "$work/$f.pdf" >/dev/null 2>&1 || echo "warning: qpdf --check reports problems in $f.pdf"
done
