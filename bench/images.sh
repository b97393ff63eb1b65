#!/usr/bin/env bash
# Image optimisation against ghostscript's pdfwrite: the corpus files richest in image pixels
# (that qpdf reads cleanly and that are not encrypted) merged into one file with qpdf, then
# rewritten in one run each with colour and grey images averaged to 150 dpi and written with
# Flate, then with JPEG at quality 75, by us and by gs -sDEVICE=pdfwrite at the same settings
# (Average, 150 dpi, threshold 1.0, no automatic filter choice, FlateEncode or DCTEncode with
# JPEGQ 75, JPEG images not passed through). Prints the time, file-size and image-bytes ratios
# (ours / gs; below 1.0 means we are faster or smaller) and both PSNRs against the input
# (pdftoppm at 150 dpi, the mean squared error over every page).
# JPEG 2000: the same images at 150 dpi written as JPEG2000 (quality 80, whose distortion
# target is 37.1 dB) beside opj_compress at that target on the same pixels (those of the Flate
# run), with 256 x 256 tiles above 255 pixels: bytes of the code streams and PSNR of each grey
# or RGB image against those pixels (the mean squared error over every image).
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
cmake --build "$build" -j"${JOBS:-5}" --target varnel_cli >/dev/null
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

# Bytes of the image XObjects' stored data; with a second argument "bilevel", of the 1-bit
# images only (image masks and images of one bit per component).
image_bytes() {
  qpdf --json=2 --json-key=qpdf "$1" | python3 -c '
import json, sys
objects = json.load(sys.stdin)["qpdf"][1]
bilevel = len(sys.argv) > 1 and sys.argv[1] == "bilevel"
def value(v):
    if isinstance(v, str) and v.endswith(" R"):
        return objects.get("obj:" + v, {}).get("value")
    return v
total = 0
for o in objects.values():
    d = o.get("stream", {}).get("dict", {})
    if d.get("/Subtype") == "/Image":
        if bilevel and value(d.get("/ImageMask")) is not True and value(d.get("/BitsPerComponent")) != 1:
            continue
        n = d.get("/Length")
        if isinstance(n, str):
            n = objects.get("obj:" + n, {}).get("value", 0)
        total += n if isinstance(n, int) else 0
print(total)' "${2:-}"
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

# One comparison: a label, gs's filter for the images, a tag naming the outputs, then our items;
# prints a block.
compare_with_gs() {
  local label=$1 filter=$2 ours=$work/ours-$3.pdf theirs=$work/gs-$3.pdf
  shift 3
  local t_ours t_gs
  t_ours=$(measure "$cli" save "$big" "$ours" ColorImages:Average:150 GrayImages:Average:150 "$@")
  local dist="-dDownsampleColorImages=true -dColorImageDownsampleType=/Average"
  dist+=" -dColorImageResolution=150 -dColorImageDownsampleThreshold=1.0"
  dist+=" -dAutoFilterColorImages=false -dColorImageFilter=/$filter -dDownsampleGrayImages=true"
  dist+=" -dGrayImageDownsampleType=/Average -dGrayImageResolution=150"
  dist+=" -dGrayImageDownsampleThreshold=1.0 -dAutoFilterGrayImages=false"
  dist+=" -dGrayImageFilter=/$filter -dDownsampleMonoImages=false $gs_extra"
  # JPEG images are decoded and written again, as ours are (by default gs copies them).
  dist+=" -dPassThroughJPEGImages=false"
  # shellcheck disable=SC2086
  t_gs=$(measure gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite $dist -o "$theirs" "$big")
  render "$ours" ours
  render "$theirs" gs
  local p_ours p_gs s_ours s_gs i_ours i_gs
  p_ours=$(psnr ours)
  p_gs=$(psnr gs)
  s_ours=$(stat -c %s "$ours")
  s_gs=$(stat -c %s "$theirs")
  i_ours=$(image_bytes "$ours")
  i_gs=$(image_bytes "$theirs")
  awk -v l="$label" -v to="$t_ours" -v tg="$t_gs" -v so="$s_ours" -v sg="$s_gs" -v io="$i_ours" \
    -v ig="$i_gs" -v po="$p_ours" -v pg="$p_gs" 'BEGIN {
    printf "%-19s varnel %6.2f s %10d B (images %10d B) PSNR %s dB\n", l, to, so, io, po
    printf "                    gs     %6.2f s %10d B (images %10d B) PSNR %s dB\n", tg, sg, ig, pg
    printf "ratios (ours / gs): time %.2f, file size %.2f, image bytes %.2f; PSNR %+.2f dB\n",
      to / tg, so / sg, io / ig, po - pg }'
}

render "$big" in
gs_extra=""
compare_with_gs "Average:150 + ZIP" FlateEncode zip ColorImages:ZIP GrayImages:ZIP
gs_extra="-dJPEGQ=75"
compare_with_gs "Average:150 + JPEG:75" DCTEncode jpeg ColorImages:JPEG:75 GrayImages:JPEG:75

# JPEG 2000 against opj_compress on the pixels of the Flate run.
if command -v opj_compress >/dev/null && command -v opj_decompress >/dev/null; then
  jpx=$work/ours-jpx.pdf
  "$cli" save "$big" "$jpx" ColorImages:Average:150 GrayImages:Average:150 ColorImages:JPEG2000 \
    GrayImages:JPEG2000 >/dev/null 2>&1
  d=$work/jpx && rm -rf "$d" && mkdir -p "$d"
  pdfimages "$work/ours-zip.pdf" "$d/z" 2>/dev/null
  pdfimages -jp2 "$jpx" "$d/j" 2>/dev/null
  for j in "$d"/j-*.jp2; do
    n=${j#"$d"/j-}
    n=${n%.jp2}
    z=$(ls "$d/z-$n".p[gp]m 2>/dev/null | head -1)
    [ -n "$z" ] || continue
    mv "$j" "$d/j-$n.j2k"
    echo "$n $z"
  done | xargs -P "$(nproc)" -n 2 sh -c '
    d=$(dirname "$1"); n=$0; z=$1; ext=${z##*.}
    # pdfimages writes CMYK images as RGB: only grey and RGB ones are compared.
    opj_dump -i "$d/j-$n.j2k" 2>/dev/null | grep -q "numcomps=4" && exit 0
    w=$(identify -format %w "$z"); h=$(identify -format %h "$z")
    res=$(awk -v w="$w" -v h="$h" "BEGIN { m = w < h ? w : h; r = 1; while (m >= 2 && r < 6) { m = int(m / 2); r++ } print r }")
    tiles=""; [ "$w" -gt 255 ] || [ "$h" -gt 255 ] && tiles="-t 256,256"
    opj_compress -i "$z" -o "$d/o-$n.j2k" -q 37.1 -n "$res" -I $tiles >/dev/null 2>&1 || exit 0
    opj_decompress -i "$d/j-$n.j2k" -o "$d/jd-$n.$ext" >/dev/null 2>&1 || exit 0
    opj_decompress -i "$d/o-$n.j2k" -o "$d/od-$n.$ext" >/dev/null 2>&1 || exit 0
    mo=$(compare -metric MSE "$z" "$d/jd-$n.$ext" null: 2>&1 | sed -n "s/.*(\(.*\)).*/\1/p")
    mt=$(compare -metric MSE "$z" "$d/od-$n.$ext" null: 2>&1 | sed -n "s/.*(\(.*\)).*/\1/p")
    echo "$(stat -c %s "$d/j-$n.j2k") ${mo:-0} $(stat -c %s "$d/o-$n.j2k") ${mt:-0}"' |
    awk '{ bo += $1; mo += $2; bt += $3; mt += $4; n++ } END {
      if (n == 0) { print "JPEG2000: no images"; exit }
      po = mo > 0 ? -10 * log(mo / n) / log(10) : 1000
      pt = mt > 0 ? -10 * log(mt / n) / log(10) : 1000
      printf "JPEG2000 (q 80), %d images: varnel %10d B PSNR %.2f dB\n", n, bo, po
      printf "         opj_compress -q 37.1:  %10d B PSNR %.2f dB (bytes ours / theirs %.2f)\n",
        bt, pt, bo / bt }'
fi

# Bilevel images: the corpus's JBIG2 scans and 1-bit pages written as JBIG2 (lossless generic
# coding at 100, exact symbol coding at 99) against gs writing them as CCITT Group 4; and the
# JBIG2 images decoded and written with Flate against gs re-encoding them.
bilevel=()
for f in pdfjs/issue12963.pdf pdfjs/freeculture.pdf; do
  [ -f "$corpus/$f" ] && bilevel+=("$corpus/$f")
done
if [ ${#bilevel[@]} -gt 0 ]; then
  bw=$work/bilevel.pdf
  qpdf --empty --pages "${bilevel[@]}" -- "$bw" 2>/dev/null || [ -s "$bw" ]
  mono="-dAutoFilterMonoImages=false -dMonoImageFilter=/CCITTFaxEncode -dDownsampleMonoImages=false"
  # shellcheck disable=SC2086
  t_gs=$(measure gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite $mono -o "$work/bw-gs.pdf" "$bw")
  i_gs=$(image_bytes "$work/bw-gs.pdf")
  for q in 100 99; do
    t_ours=$(measure "$cli" save "$bw" "$work/bw-$q.pdf" "BWImages:JBIG2:$q")
    i_ours=$(image_bytes "$work/bw-$q.pdf")
    same=$(pdftoppm -r 100 -mono "$work/bw-$q.pdf" | cmp -s - <(pdftoppm -r 100 -mono "$work/bw-gs.pdf") &&
      echo identical || echo different)
    awk -v q="$q" -v to="$t_ours" -v tg="$t_gs" -v io="$i_ours" -v ig="$i_gs" -v s="$same" 'BEGIN {
      printf "BWImages:JBIG2:%s vs gs CCITT: time %.2f, image bytes %.2f (renders %s)\n", q,
        to / tg, io / ig, s }'
  done
  # Group 4 of our own against gs's (both from the decoded bilevel pixels); each render is
  # compared with the input's (gs does not keep every page as it was).
  t_ours=$(measure "$cli" save "$bw" "$work/bw-g4.pdf" BWImages:CCITTFax)
  i_ours=$(image_bytes "$work/bw-g4.pdf")
  b_ours=$(image_bytes "$work/bw-g4.pdf" bilevel)
  b_gs=$(image_bytes "$work/bw-gs.pdf" bilevel)
  pdftoppm -r 100 -mono "$bw" >"$work/bw-in.pbm" 2>/dev/null
  same=$(pdftoppm -r 100 -mono "$work/bw-g4.pdf" 2>/dev/null | cmp -s - "$work/bw-in.pbm" &&
    echo identical || echo different)
  same_gs=$(pdftoppm -r 100 -mono "$work/bw-gs.pdf" 2>/dev/null | cmp -s - "$work/bw-in.pbm" &&
    echo identical || echo different)
  awk -v to="$t_ours" -v tg="$t_gs" -v io="$i_ours" -v ig="$i_gs" -v bo="$b_ours" -v bg="$b_gs" \
    -v s="$same" -v g="$same_gs" 'BEGIN {
    printf "BWImages:CCITTFax vs gs CCITT: time %.2f, bilevel image bytes %.3f (%d B / %d B), all image bytes %.2f (renders against the input: ours %s, gs %s)\n",
      to / tg, (bg > 0 ? bo / bg : 0), bo, bg, io / ig, s, g }'
  t_ours=$(measure "$cli" save "$bw" "$work/bw-zip.pdf" BWImages:ZIP)
  # shellcheck disable=SC2086
  t_gs=$(measure gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterMonoImages=false \
    -dMonoImageFilter=/FlateEncode -dDownsampleMonoImages=false -o "$work/bw-gszip.pdf" "$bw")
  awk -v to="$t_ours" -v tg="$t_gs" 'BEGIN {
    printf "JBIG2 decoded, BWImages:ZIP vs gs Flate: time %.2f\n", to / tg }'
fi

# CCITT images decoded: the corpus's fax images (freeculture.pdf among them) written with Flate,
# against gs doing the same.
fax=()
for f in pdfjs/bug1795263.pdf pdfjs/ccitt_EndOfBlock_false.pdf pdfjs/freeculture.pdf \
  pdfjs/issue1985.pdf pdfjs/issue4379.pdf pdfjs/issue5747.pdf qpdf/fax-decode-parms.pdf \
  qpdf/numeric-and-string-1.pdf qpdf/numeric-and-string-2.pdf; do
  [ -f "$corpus/$f" ] && fax+=("$corpus/$f")
done
if [ ${#fax[@]} -gt 0 ]; then
  fx=$work/fax.pdf
  qpdf --empty --pages "${fax[@]}" -- "$fx" 2>/dev/null || [ -s "$fx" ]
  t_ours=$(measure "$cli" save "$fx" "$work/fax-zip.pdf" BWImages:ZIP)
  # shellcheck disable=SC2086
  t_gs=$(measure gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterMonoImages=false \
    -dMonoImageFilter=/FlateEncode -dDownsampleMonoImages=false -o "$work/fax-gszip.pdf" "$fx")
  awk -v to="$t_ours" -v tg="$t_gs" 'BEGIN {
    printf "CCITT decoded, BWImages:ZIP vs gs Flate: time %.2f\n", to / tg }'
fi

# Our Group 4 bytes against libtiff's (pamtotiff -g4) on the same bitmap: the UBC page 042.bmp
# as a Flate 1-bit image rewritten with BWImages:CCITTFax.
if [ -f "$corpus/jbig2/042.bmp" ] && command -v pamtotiff >/dev/null; then
  bmptopnm "$corpus/jbig2/042.bmp" 2>/dev/null >"$work/042.pbm"
  pamtotiff -g4 -rowsperstrip 1000000 "$work/042.pbm" >"$work/042.tif" 2>/dev/null
  # tiffinfo -s lists each strip as "n: [offset, bytes]".
  t_bytes=$(tiffinfo -s "$work/042.tif" 2>/dev/null | awk -F'[][, ]+' '/^ *[0-9]+: \[/ { s += $4 } END { print s + 0 }')
  python3 - "$work/042.pbm" "$work/042.pdf" <<'PY'
import sys, zlib
data = open(sys.argv[1], "rb").read()
fields, pos = [], 2
while len(fields) < 2:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos) + 1
        continue
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(int(data[pos:end]))
    pos = end
w, h = fields
# PBM: 1 is black; DeviceGray 1-bit: 0 is black.
bits = bytes(255 - b for b in data[pos + 1:])
image = zlib.compress(bits, 9)
content = b"q %d 0 0 %d 0 0 cm /Im Do Q" % (w, h)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>" % (w, h),
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode /Length %d >>\nstream\n" % (w, h, len(image)) + image + b"\nendstream",
]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for i, o in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for off in offsets:
    out += b"%010d 00000 n \n" % off
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[2], "wb").write(out)
PY
  "$cli" save "$work/042.pdf" "$work/042-g4.pdf" BWImages:CCITTFax >/dev/null 2>&1
  o_bytes=$(image_bytes "$work/042-g4.pdf")
  awk -v o="$o_bytes" -v t="$t_bytes" 'BEGIN {
    printf "Group 4 of 042.bmp: varnel %d B, pamtotiff -g4 %d B (ours / libtiff %.3f)\n", o, t,
      (t > 0 ? o / t : 0) }'
fi
