#!/usr/bin/env bash
# Times the PDF/A check and conversion against peer tools, in one run: CheckPDFA (PDF/A-1b)
# against PDFBox Preflight on the merged file of more than 1,000 pages (see plain_rewrite.sh)
# and on each file of the corpus's verapdf/PDF_A-1b folder (one process per file for both);
# the font checks on the PDF_A-1b font folders and 60 pdfjs files with embedded fonts;
# CheckPDFA (PDF/UA-1) against Preflight on a tagged file of 2,000 pages (bench/tagged_input.py;
# Preflight checks PDF/A-1b and not tags, the nearest peer there is); and
# SavePDFA (PDF/A-2b) against ghostscript's pdfwrite with -dPDFA=2 on the merged file. Prints
# the time ratios (ours / peer; below 1.0 means we are faster) and, for the conversion, the
# size ratio. Preflight comes from Debian's libpdfbox2-java (with libactivation-java and
# libjaxb-api-java on its class path).
#
# usage: bench/check_speed.sh [CORPUS_DIR]   (default: ../shared/corpus beside the project)
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
source "$(dirname "$0")/bench_lib.sh"
build_release varnel_cli
cli=$build/tools/varnel

java_dir=/usr/share/java
preflight_cp=
for jar in preflight pdfbox2 fontbox2 xmpbox commons-logging javax.activation jaxb-api; do
  if [ ! -f "$java_dir/$jar.jar" ]; then
    echo "missing $java_dir/$jar.jar: apt-get install libpdfbox2-java libactivation-java libjaxb-api-java" >&2
    exit 1
  fi
  preflight_cp=${preflight_cp:+$preflight_cp:}$java_dir/$jar.jar
done
preflight=(java -cp "$preflight_cp" org.apache.pdfbox.preflight.Validator_A1b)

make_merged_input
echo "input: $big ($(qpdf --show-npages "$big") pages, $(stat -c %s "$big") bytes)"

export ANY_STATUS=1 # both checkers answer "not conforming" with a status
ours=$(measure "$cli" check "$big" 0x08000000)
ours_status=$(cat "$work/status")
ratio "check 1b (merged)" "$ours" "$(measure "${preflight[@]}" "$big")" Preflight
echo "  status: varnel $ours_status (1: not conforming or a failure), Preflight $(cat "$work/status")"

# The tag check on a tagged file of 2,000 pages: 40 paragraphs, a 5x4 table and a link each,
# one element holding 100,000 MCIDs (made once, kept in the bench folder).
tagged=$work/tagged-2000.pdf
[ -s "$tagged" ] || python3 "$root/bench/tagged_input.py" "$tagged" 2000
ours=$(measure "$cli" check "$tagged" 0x0B000000)
ours_status=$(cat "$work/status")
ratio "check UA-1 (tagged)" "$ours" "$(measure "${preflight[@]}" "$tagged")" Preflight
echo "  status: varnel $ours_status, Preflight $(cat "$work/status")"

# The folder, one process per file: the sums of the times.
folder=$corpus/verapdf/PDF_A-1b
ours=0
theirs=0
files=0
while IFS= read -r -d '' f; do
  o=$(measure "$cli" check "$f" 0x08000000)
  t=$(measure "${preflight[@]}" "$f")
  ours=$(awk -v s="$ours" -v m="$o" 'BEGIN { split(m, a, " "); print s + a[1] }')
  theirs=$(awk -v s="$theirs" -v m="$t" 'BEGIN { split(m, a, " "); print s + a[1] }')
  files=$((files + 1))
done < <(find "$folder" -name '*.pdf' -print0 | sort -z)
awk -v n="$files" -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "check 1b (%d files) varnel %7.2f s | Preflight %7.2f s | time ratio %.3f\n",
    n, o, t, (t > 0 ? o / t : 0) }'

# The font checks, one process per file: the PDF_A-1b font folders and the first 60 pdfjs
# files with an embedded font (pdffonts' emb column).
font_files=()
while IFS= read -r -d '' f; do font_files+=("$f"); done < <(find "$corpus/verapdf/PDF_A-1b/6.3 Fonts" -name '*.pdf' -print0 | sort -z)
embedded=0
while IFS= read -r -d '' f; do
  [ "$embedded" -ge 60 ] && break
  if pdffonts "$f" 2>/dev/null | awk 'NR > 2 && $(NF-4) == "yes" { found = 1 } END { exit !found }'; then
    font_files+=("$f")
    embedded=$((embedded + 1))
  fi
done < <(find "$corpus/pdfjs" -name '*.pdf' -print0 | sort -z)
ours=0
theirs=0
for f in "${font_files[@]}"; do
  o=$(measure "$cli" check "$f" 0x08000000)
  t=$(measure "${preflight[@]}" "$f")
  ours=$(awk -v s="$ours" -v m="$o" 'BEGIN { split(m, a, " "); print s + a[1] }')
  theirs=$(awk -v s="$theirs" -v m="$t" 'BEGIN { split(m, a, " "); print s + a[1] }')
done
awk -v n="${#font_files[@]}" -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "check 1b fonts (%d files) varnel %7.2f s | Preflight %7.2f s | time ratio %.3f\n",
    n, o, t, (t > 0 ? o / t : 0) }'

# The conversion, on the merged file and on its first 200 pages (a damaged page later in the
# merged file can end both tools early: the status of each run is printed).
make_first200
gs_2b=(gs -q -dBATCH -dNOPAUSE -dPDFA=2 -dPDFACompatibilityPolicy=1 -sColorConversionStrategy=RGB
  -sDEVICE=pdfwrite)
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Our host's colour profiles (tools/varnel reads them from the environment), so that device
# colour gets its output intent as ghostscript gives it one.
profiles=(env VARNEL_RGB_PROFILE=/usr/share/color/icc/sRGB.icc
  VARNEL_CMYK_PROFILE=/usr/share/color/icc/ghostscript/default_cmyk.icc)
for input in "$big" "$small"; do
  rm -f "$work/ours-2b.pdf" "$work/gs-2b.pdf"
  ours=$(measure "${profiles[@]}" "$cli" pdfa "$input" "$work/ours-2b.pdf" 0x0D000000)
  ours_status=$(cat "$work/status")
  theirs=$(measure "${gs_2b[@]}" -sOutputFile="$work/gs-2b.pdf" "$input")
  gs_status=$(cat "$work/status")
  ratio "convert 2b ($(basename "$input" .pdf))" "$ours" "$theirs" gs
  awk -v o="$(size "$work/ours-2b.pdf")" -v t="$(size "$work/gs-2b.pdf")" -v a="$ours_status" \
    -v b="$gs_status" 'BEGIN {
    printf "  sizes: varnel %d bytes (status %d) | gs %d bytes (status %d) | size ratio %.2f\n",
      o, a, t, b, (t > 0 ? o / t : 0) }'
  if [ -s "$work/ours-2b.pdf" ] && ! qpdf --check "$work/ours-2b.pdf" >/dev/null 2>&1; then
    echo "  warning: qpdf --check reports problems in our output"
  fi
done
