#!/usr/bin/env bash
# Image optimisation against ghostscript's pdfwrite: the corpus files richest in image pixels
# (that qpdf reads cleanly and that are not encrypted) merged into one file with qpdf, then
# rewritten in one run each with colour and grey images averaged to 150 dpi and written with
# Flate, by us and by gs -sDEVICE=pdfwrite at the same settings (Average, 150 dpi, threshold 1.0,
# no automatic filter choice, FlateEncode, JPEG images not passed through). Prints the time,
# file-size and image-bytes ratios
# (ours / gs; below 1.0 means we are faster or smaller) and both PSNRs against the input
# (pdftoppm at 150 dpi, the mean squared error over every page).
#
# usage: bench/images.sh [CORPUS_DIR]   (default: ../shared/corpus beside the project)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${VARNEL_CORPUS:-$root/../shared/corpus}}
[ -d "$corpus" ] || corpus=/work/shared/corpus
build=$root/build/release
work=$build/bench-images
mkdir -p "$work"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnel_cli >/dev/null
cli=$build/tools/varnel

big=$work/images.pdf
if [ ! -s "$big" ]; then
  # Pixels of the image XObjects each file draws (once per object), for files we can decode
  # (Flate, raw or JPEG data); the richest dozen are merged.
  mapfile -t files < <(
    while IFS= read -r rel; do
      f=$corpus/$rel
      rc=0
      qpdf --requires-password "$f" >/dev/null 2>&1 || rc=$?
      [ "$rc" = 2 ] || continue
      qpdf --check "$f" >/dev/null 2>&1 || continue
      pdfimages -list "$f" 2>/dev/null | awk -v f="$f" '
        NR > 2 && $3 == "image" && $11 != "0" && ($9 == "image" || $9 == "jpeg") && !seen[$11]++ {
          px += $4 * $5 }
        END { if (px > 0) print px, f }'
    done < "$root/tests/image/corpus_images.txt" | sort -rn | awk '!size[$1]++' | head -12 |
      cut -d' ' -f2-)
  qpdf --empty --pages "${files[@]}" -- "$big" 2>/dev/null || [ -s "$big" ]
fi
echo "input: $big ($(qpdf --show-npages "$big") pages, $(stat -c %s "$big") bytes)"

# Runs a command under /usr/bin/time and prints its wall-clock seconds.
measure() {
  local log=$work/time.log
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { tail -5 "$log" >&2; return 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
    awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}'
}

# Bytes of the image XObjects' stored data.
image_bytes() {
  qpdf --json=2 --json-key=qpdf "$1" | python3 -c '
import json, sys
objects = json.load(sys.stdin)["qpdf"][1]
total = 0
for o in objects.values():
    d = o.get("stream", {}).get("dict", {})
    if d.get("/Subtype") == "/Image":
        n = d.get("/Length")
        if isinstance(n, str):
            n = objects.get("obj:" + n, {}).get("value", 0)
        total += n if isinstance(n, int) else 0
print(total)'
}

# PSNR in dB of a file's pages against the input's, at 150 dpi (the mean squared error over
# every page).
render() {
  rm -rf "$work/r-$2" && mkdir -p "$work/r-$2"
  pdftoppm -r 150 "$1" "$work/r-$2/p" 2>/dev/null
}
psnr() {
  # compare prints the mean squared error normalised to 0..1 in parentheses, page by page.
  local a b
  for a in "$work"/r-in/*.ppm; do
    b=$work/r-$1/$(basename "$a")
    [ -f "$b" ] && echo "$a $b"
  done | xargs -P "$(nproc)" -n 2 sh -c 'compare -metric MSE "$0" "$1" null: 2>&1; echo' |
    awk -F'[()]' 'NF > 1 { s += $2; n++ } END {
      if (n == 0 || s == 0) print "inf"; else printf "%.2f", -10 * log(s / n) / log(10) }'
}

ours=$work/ours.pdf
theirs=$work/gs.pdf
t_ours=$(measure "$cli" save "$big" "$ours" ColorImages:Average:150 GrayImages:Average:150 \
  ColorImages:ZIP GrayImages:ZIP)
dist="-dDownsampleColorImages=true -dColorImageDownsampleType=/Average -dColorImageResolution=150"
dist+=" -dColorImageDownsampleThreshold=1.0 -dAutoFilterColorImages=false"
dist+=" -dColorImageFilter=/FlateEncode -dDownsampleGrayImages=true"
dist+=" -dGrayImageDownsampleType=/Average -dGrayImageResolution=150"
dist+=" -dGrayImageDownsampleThreshold=1.0 -dAutoFilterGrayImages=false"
dist+=" -dGrayImageFilter=/FlateEncode -dDownsampleMonoImages=false"
# JPEG images are decoded and written with Flate, as ours are (by default gs copies them).
dist+=" -dPassThroughJPEGImages=false"
# shellcheck disable=SC2086
t_gs=$(measure gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite $dist -o "$theirs" "$big")

render "$big" in
render "$ours" ours
render "$theirs" gs
p_ours=$(psnr ours)
p_gs=$(psnr gs)
s_ours=$(stat -c %s "$ours")
s_gs=$(stat -c %s "$theirs")
i_ours=$(image_bytes "$ours")
i_gs=$(image_bytes "$theirs")
awk -v to="$t_ours" -v tg="$t_gs" -v so="$s_ours" -v sg="$s_gs" -v io="$i_ours" -v ig="$i_gs" \
  -v po="$p_ours" -v pg="$p_gs" 'BEGIN {
  printf "Average:150 + ZIP   varnel %6.2f s %10d B (images %10d B) PSNR %s dB\n", to, so, io, po
  printf "                    gs     %6.2f s %10d B (images %10d B) PSNR %s dB\n", tg, sg, ig, pg
  printf "ratios (ours / gs): time %.2f, file size %.2f, image bytes %.2f; PSNR %+.2f dB\n",
    to / tg, so / sg, io / ig, po - pg }'
