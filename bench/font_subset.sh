#!/usr/bin/env bash
# TrueType subsetting against Ghostscript's pdfwrite: SubsetFonts on the pdfjs files with a
# TrueType program not yet subset, time and stored font-program bytes ours / gs
# (bench/font_subset.py says how the files are chosen and compared).
#
# usage: bench/font_subset.sh [CORPUS_DIR]   (default: ../shared/corpus beside the project)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh" "${1:-}"
build_release varnel_cli
python3 "$root/bench/font_subset.py" --varnel "$build/tools/varnel" "$corpus/pdfjs"
