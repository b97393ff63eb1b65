#!/usr/bin/env bash
# Reads and writes one large XMP packet (20,000 xmpMM:History events and a dc:subject of
# 10,000 items) with tools/xmp, plain and validated for PDF/A-2 (--pdfa 2), and reads and dumps
# it with exempi in the same run; prints the times and the ratios (ours / exempi; below 1.0 means
# we are faster): the best of five runs each, wall-clock and processor time.
#
# usage: bench/xmp_roundtrip.sh [EVENTS [SUBJECTS]]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
events=${1:-20000}
subjects=${2:-10000}
build=$root/build/release
work=$build/bench
mkdir -p "$work"
command -v exempi >/dev/null || { echo "exempi is not installed (scripts/install-deps.sh --tests)" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-5}" --target xmp_tool >/dev/null 2>&1
tool=$build/tools/xmp

packet=$work/history-$events-$subjects.xmp
if [ ! -s "$packet" ]; then
  {
    echo '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
    echo '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
    echo '<rdf:Description rdf:about="" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"'
    echo ' xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#" xmlns:dc="http://purl.org/dc/elements/1.1/">'
    echo '<xmpMM:History><rdf:Seq>'
    awk -v n="$events" 'BEGIN { for (i = 1; i <= n; i++)
      printf "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</stEvt:action><stEvt:instanceID>xmp.iid:%08d</stEvt:instanceID><stEvt:when>2024-01-%02dT10:%02d:%02dZ</stEvt:when><stEvt:softwareAgent>Bench %d</stEvt:softwareAgent><stEvt:changed>/</stEvt:changed></rdf:li>\n", i, i % 28 + 1, i % 60, i % 60, i }'
    echo '</rdf:Seq></xmpMM:History><dc:subject><rdf:Bag>'
    awk -v n="$subjects" 'BEGIN { for (i = 1; i <= n; i++) printf "<rdf:li>keyword %d</rdf:li>\n", i }'
    echo '</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>'
  } >"$packet"
fi
echo "input: $packet ($(stat -c %s "$packet") bytes)"

# One run: "wall cpu" in seconds (cpu: user + system).
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time.txt"
}

# Five rounds, ours then exempi in each, so that a busy machine slows both alike; the best of
# each is kept.
read -r ours ours_cpu theirs theirs_cpu <<<"9999 9999 9999 9999"
read -r valid valid_cpu <<<"9999 9999"
for _ in 1 2 3 4 5; do
  read -r w c <<<"$(measure "$tool" "$packet" "$work/history-out.xmp")"
  ours=$(awk -v a="$w" -v b="$ours" 'BEGIN { print (a < b ? a : b) }')
  ours_cpu=$(awk -v a="$c" -v b="$ours_cpu" 'BEGIN { print (a < b ? a : b) }')
  read -r w c <<<"$(measure "$tool" --pdfa 2 "$packet" "$work/history-valid.xmp")"
  valid=$(awk -v a="$w" -v b="$valid" 'BEGIN { print (a < b ? a : b) }')
  valid_cpu=$(awk -v a="$c" -v b="$valid_cpu" 'BEGIN { print (a < b ? a : b) }')
  read -r w c <<<"$(measure exempi -X -x "$packet")"
  theirs=$(awk -v a="$w" -v b="$theirs" 'BEGIN { print (a < b ? a : b) }')
  theirs_cpu=$(awk -v a="$c" -v b="$theirs_cpu" 'BEGIN { print (a < b ? a : b) }')
done
"$tool" "$packet" "$work/history-out.xmp" | sed 's/^/varnel: /'
xmllint --noout "$work/history-out.xmp" 2>/dev/null && echo "xmllint accepts the written packet" ||
  echo "warning: xmllint rejects the written packet"
awk -v a="$ours" -v b="$theirs" -v ac="$ours_cpu" -v bc="$theirs_cpu" 'BEGIN {
  printf "xmp read + write: varnel %.2f s (cpu %.2f s) | exempi -X -x %.2f s (cpu %.2f s) | time ratio %.2f (cpu %.2f)\n",
    a, ac, b, bc, (b > 0 ? a / b : 0), (bc > 0 ? ac / bc : 0) }'
awk -v a="$valid" -v b="$theirs" -v ac="$valid_cpu" -v bc="$theirs_cpu" 'BEGIN {
  printf "xmp --pdfa 2 (read, validate, write): varnel %.2f s (cpu %.2f s) | exempi -X -x %.2f s (cpu %.2f s) | time ratio %.2f (cpu %.2f)\n",
    a, ac, b, bc, (b > 0 ? a / b : 0), (bc > 0 ? ac / bc : 0) }'
