# Shared by the benchmark scripts: the corpus and build folders, the merged input of more than
# 1,000 pages, and the timing helpers. Sourced with the corpus folder as $1 (optional).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-${VARNEL_CORPUS:-$root/../shared/corpus}}
if [ ! -d "$corpus" ]; then
  echo "no corpus folder at $corpus: give it as the first argument or set VARNEL_CORPUS" >&2
  exit 2
fi
build=$root/build/release
work=$build/bench
mkdir -p "$work"

# Builds the release targets named, and the timer.
build_release() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target cpu_time "$@" >/dev/null
}

# Sets big to the merged input (made once, kept in the bench folder).
make_merged_input() {
  big=$work/merged.pdf
  if [ ! -s "$big" ]; then
    # Unencrypted corpus files that qpdf reads without errors, until they hold 1,000+ pages.
    files=()
    pages=0
    for f in "$corpus"/pdfjs/*.pdf "$corpus"/qpdf/*.pdf; do
      # exit status 2: not encrypted
      rc=0
      qpdf --requires-password "$f" >/dev/null 2>&1 || rc=$?
      [ "$rc" = 2 ] || continue
      qpdf --check "$f" >/dev/null 2>&1 || continue
      n=$(qpdf --show-npages "$f" 2>/dev/null) || continue
      files+=("$f")
      pages=$((pages + n))
      [ "$pages" -gt 1200 ] && break
    done
    qpdf --empty --pages "${files[@]}" -- "$big" 2>/dev/null || [ -s "$big" ]
    # Pages of files that qpdf cannot merge are dropped: repeat the set until it is large enough.
    while [ "$(qpdf --show-npages "$big")" -le 1000 ]; do
      qpdf --empty --pages "$big" "$big" -- "$big.tmp" 2>/dev/null || [ -s "$big.tmp" ]
      mv "$big.tmp" "$big"
    done
  fi
}

# Sets many to a file of many small pages (made once): the first 600 files of the verapdf set
# whose names hold "pass", in sorted order, merged with qpdf, then that file merged four times.
make_many_small_pages() {
  many=$work/many-small.pdf
  if [ ! -s "$many" ]; then
    local list=()
    mapfile -t list < <(find "$corpus/verapdf" -name '*pass*.pdf' | LC_ALL=C sort | head -n 600)
    qpdf --empty --pages "${list[@]}" -- "$work/many-one.pdf" 2>/dev/null || [ -s "$work/many-one.pdf" ]
    qpdf --empty --pages "$work/many-one.pdf" "$work/many-one.pdf" "$work/many-one.pdf" \
      "$work/many-one.pdf" -- "$many" 2>/dev/null || [ -s "$many" ]
  fi
}

# Sets small to the first 200 pages of the merged input (made once).
make_first200() {
  small=$work/first200.pdf
  [ -s "$small" ] || qpdf --empty --pages "$big" 1-200 -- "$small" 2>/dev/null || [ -s "$small" ]
}

# Runs a command under /usr/bin/time and prints "seconds kilobytes"; its exit status is kept in
# $work/status. A command that fails ends the script, unless ANY_STATUS=1 (checkers that answer
# "not conforming" with a status, converters that may give up on a damaged input).
measure() {
  local log=$work/time.log status=0
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || status=$?
  echo "$status" >"$work/status"
  if [ "$status" != 0 ] && [ "${ANY_STATUS:-0}" != 1 ]; then
    cat "$log" >&2
    return 1
  fi
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  # m:ss.cc or h:mm:ss to seconds
  echo "$(echo "$wall" | awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}') $rss"
}

# Prints one line from two measurements (ours, the peer's); the peer is named by $4 (qpdf).
ratio() {
  awk -v l="$1" -v o="$2" -v t="$3" -v p="${4:-qpdf}" 'BEGIN {
    split(o, a, " "); split(t, b, " ");
    printf "%-22s varnel %8.4f s %8d KB | %-6s %8.4f s %8d KB | time ratio %.2f | memory ratio %.2f\n",
      l, a[1], a[2], p, b[1], b[2], (b[1] > 0 ? a[1] / b[1] : 0), (b[2] > 0 ? a[2] / b[2] : 0) }'
}


# Runs one command and prints "cpu-seconds kilobytes": user + system time (on a loaded machine
# wall time measures the other processes as much as this one) and peak memory, through
# bench/cpu_time.c, which gives the time to the microsecond (/usr/bin/time rounds it to 10 ms,
# too coarse for the small files). Needs the cpu_time target built.
measure_cpu() {
  if ! "$build/bench/cpu_time" "$work/stderr.log" "$@"; then
    cat "$work/stderr.log" >&2
    return 1
  fi
}

# compare LABEL PEER_NAME -- OUR_COMMAND... -- PEER_COMMAND...: runs the two commands alternately
# RUNS times (default 5) and prints the median CPU time and peak memory of each, and the ratios
# (ours / peer; below 1.0 means we use less).
compare() {
  local label=$1 peer=$2
  shift 3
  local ours=() theirs=()
  while [ "$1" != -- ]; do
    ours+=("$1")
    shift
  done
  shift
  theirs=("$@")
  local o_t=() o_m=() p_t=() p_m=() r t m
  for ((r = 0; r < ${RUNS:-5}; ++r)); do
    read -r t m < <(measure_cpu "${ours[@]}")
    o_t+=("$t") o_m+=("$m")
    read -r t m < <(measure_cpu "${theirs[@]}")
    p_t+=("$t") p_m+=("$m")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
  ratio "$label" "$(median "${o_t[@]}") $(median "${o_m[@]}")" \
    "$(median "${p_t[@]}") $(median "${p_m[@]}")" "$peer"
}
