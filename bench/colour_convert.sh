#!/usr/bin/env bash
# Converts one file of 200 pages or more (the colour test files of the corpus merged with qpdf)
# to grey with `varnel save IN OUT ConvertToGray` and with Ghostscript's pdfwrite and its Gray
# colour conversion strategy, alternating the two over a few rounds, and prints the median
# times and the output sizes with their ratios (ours / gs; below 1.0 means we are faster or
# smaller). The host's CMYK profile is Ghostscript's default_cmyk.icc for both.
#
# Ghostscript's CMYK strategy will be compared once PDF/X-1a files are written; its RGB
# strategy has no counterpart here.
#
# usage: bench/colour_convert.sh [CORPUS_DIR] [ROUNDS]   (default: ../shared/corpus, 3 rounds)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${VARNEL_CORPUS:-$root/../shared/corpus}}
[ -d "$corpus" ] || corpus=/work/shared/corpus
rounds=${2:-3}
build=$root/build/release
work=$build/bench
mkdir -p "$work"
cmyk=/usr/share/color/icc/ghostscript/default_cmyk.icc

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnel_cli >/dev/null
cli=$build/tools/varnel

big=$work/colour-objects-merged.pdf
if [ ! -s "$big" ]; then
  files=()
  for f in "$corpus"/pdfjs/annotation-*.pdf "$corpus"/pdfjs/{calgray,calrgb,colors,tiling-pattern-box,simpletype3font,ContentStreamNoCycleType3insideType3}.pdf \
    "$corpus/verapdf/PDF_A-2b/6.2 Graphics/6.2.4.3 Uncalibrated -Device colour spaces"/*.pdf \
    "$corpus/verapdf/PDF_A-2b/6.3 Annotations/6.3.3 Annotation appearances"/*.pdf \
    "$corpus/verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.3 Uncalibrated -Device colour spaces"/*.pdf \
    "$corpus/verapdf/PDF_A-4/6.3 Annotations/6.3.3 Annotation appearances"/*.pdf \
    "$corpus"/pdfjs/{devicen,IndexedCS_negative_and_high,colorspace_sin,cmykjpeg,function_based_shading,function_based_shading_cmyk,type4psfunc,postscript_type4_many_outputs,shading_extend,radial_gradients,tensor-allflags-withfunction,personwithdog,issue2948,issue6231_1,tracemonkey_with_annotations}.pdf \
    "$corpus/verapdf/PDF_A-2b/6.2 Graphics/6.2.4.4 Separation and DeviceN colour spaces"/*.pdf \
    "$corpus/verapdf/PDF_A-2b/6.2 Graphics/6.2.4.5 Indexed and Pattern colour spaces"/*.pdf \
    "$corpus/verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.4 Separation and DeviceN colour spaces"/*.pdf \
    "$corpus/verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.5 Indexed and Pattern colour spaces"/*.pdf \
    "$corpus/verapdf/PDF_A-4/6.2 Graphics/6.2.7 Images"/*/*.pdf; do
    [ -f "$f" ] && files+=("$f")
  done
  qpdf --empty --pages "${files[@]}" -- "$big" 2>/dev/null || [ -s "$big" ]
  while [ "$(qpdf --show-npages "$big")" -lt 200 ]; do
    qpdf --empty --pages "$big" "$big" -- "$big.tmp" 2>/dev/null || [ -s "$big.tmp" ]
    mv "$big.tmp" "$big"
  done
fi
echo "input: $big ($(qpdf --show-npages "$big") pages, $(stat -c %s "$big") bytes)"

# Wall-clock seconds of a command.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times ConvertToGray on one file against gs's Gray strategy and prints one row.
bench_one() {
  local label=$1 input=$2 ours=() theirs=() t_ours t_gs s_ours s_gs
  for ((i = 0; i < rounds; i++)); do
    ours+=("$(VARNEL_CMYK_PROFILE=$cmyk seconds "$cli" save "$input" "$work/colour-ours.pdf" ConvertToGray)")
    theirs+=("$(seconds gs -q -dNOPAUSE -dBATCH -dSAFER -o "$work/colour-gs.pdf" -sDEVICE=pdfwrite \
      -sColorConversionStrategy=Gray -sProcessColorModel=DeviceGray -sDefaultCMYKProfile="$cmyk" "$input")")
  done
  t_ours=$(printf '%s\n' "${ours[@]}" | median)
  t_gs=$(printf '%s\n' "${theirs[@]}" | median)
  s_ours=$(stat -c %s "$work/colour-ours.pdf")
  s_gs=$(stat -c %s "$work/colour-gs.pdf")
  awk -v l="$label" -v a="$t_ours" -v b="$t_gs" -v c="$s_ours" -v d="$s_gs" -v n="$rounds" 'BEGIN {
    printf "%-22s (%d rounds)  varnel %7.2f s %10d bytes | gs %7.2f s %10d bytes | time ratio %.2f | size ratio %.2f\n",
      l, n, a, c, b, d, (b > 0 ? a / b : 0), (d > 0 ? c / d : 0) }'
}

bench_one "grey" "$big"
# Inline images on their own (2,867 of them; one large one). gs turns inline images into JPEG
# image XObjects, so the sizes are printed only and the renders are not compared.
bench_one "inline-images" "$corpus/qpdf/inline-images.pdf"
bench_one "large-inline-image" "$corpus/qpdf/large-inline-image.pdf"
