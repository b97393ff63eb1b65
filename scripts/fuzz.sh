#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, in build/fuzz) and runs each over its seeds.
#
#   scripts/fuzz.sh                 a short run of every target (part of the test suite)
#   FUZZ_TIME=600 scripts/fuzz.sh [TARGET...]
#                                   a longer run: 10 minutes per target, all in parallel
#
# Seeds come from the corpus beside the project (../shared/corpus, or VARNEL_CORPUS) and from
# fuzz/seeds. The short run starts from the seeds alone; a longer run keeps the inputs it finds
# in build/fuzz/corpus/TARGET and starts from them next time. Crashes go to
# build/fuzz/artifacts. Exits non-zero when any target finds a crash, leak, timeout or
# out-of-memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
corpus=${VARNEL_CORPUS:-$root/../shared/corpus}
time_limit=${FUZZ_TIME:-0}
jobs=${JOBS:-$(nproc)}
all_targets=(open_document stream_filters content options jbig2_decode font_programs colour xmp
  colour_walk images pdfa_check cmap jpx_decode)
targets=("${@:-${all_targets[@]}}")

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVARNEL_FUZZ=ON -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets >/dev/null

# Seed folders per target: the corpus files are linked, never copied.
seeds() {
  local target=$1 dir=$build/seeds/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  case $target in
  open_document)
    # Small files keep the start-up pass over the seeds short.
    for folder in qpdf pdfjs; do
      [[ -d $corpus/$folder ]] || continue
      find "$corpus/$folder" -name '*.pdf' -size -${FUZZ_SEED_KB:-24}k -exec ln -sf {} "$dir/" \;
    done
    ;;
  jbig2_decode)
    [[ -d $corpus/jbig2 ]] && find "$corpus/jbig2" -name '*.jb2' -exec ln -sf {} "$dir/" \;
    ;;
  font_programs)
    # The embedded programs of a sample of small corpus files, extracted with mutool; the
    # first byte of a seed chooses the reader (see fuzz/font_programs_fuzz.cpp).
    local tmp k=0 i=0 f r
    tmp=$(mktemp -d)
    if command -v mutool >/dev/null && [[ -d $corpus/pdfjs ]]; then
      while read -r pdf; do
        mkdir -p "$tmp/$k"
        (cd "$tmp/$k" && timeout 20 mutool extract "$pdf" >/dev/null 2>&1) || true
        k=$((k + 1))
      done < <(find "$corpus/pdfjs" -name '*.pdf' -size -${FUZZ_SEED_KB:-64}k | sort | head -120)
      for f in "$tmp"/*/font-*; do
        case $f in *.ttf) r='\x03' ;; *.cff) r='\x00' ;; *.cid) r='\x01' ;; *.pfa) r='\x02' ;;
        *) continue ;; esac
        { printf "$r"; head -c 32768 "$f"; } >"$dir/seed$i"
        i=$((i + 1))
      done
    fi
    rm -rf "$tmp"
    ;;
  pdfa_check)
    # The small veraPDF files of pages, annotations, forms and actions.
    [[ -d $corpus/verapdf ]] &&
      find "$corpus/verapdf" \( -path '*Annotations*' -o -path '*Action*' -o -path '*Graphics*' \
        -o -path '*Interactive*' \) -name '*.pdf' -size -${FUZZ_SEED_KB:-12}k \
        -exec ln -sf {} "$dir/" \;
    ;;
  colour_walk)
    # Content streams: the interpreter's seeds.
    find "$root/fuzz/seeds/content" -type f -exec ln -sf {} "$dir/" \;
    ;;
  colour)
    # Small ICC profiles of the system (icc-profiles-free, ghostscript) as profile data.
    [[ -d /usr/share/color/icc ]] &&
      find /usr/share/color/icc -name '*.icc' -size -16k -exec ln -sf {} "$dir/" \;
    ;;
  cmap)
    # poppler-data's CMaps (the smaller ones, loaded as Encoding CMaps) and the embedded CMap
    # and ToUnicode streams of a sample of small corpus files (as ToUnicode CMaps); the first
    # byte of a seed chooses the setup (see fuzz/cmap_fuzz.cpp).
    local i=0 f
    if [[ -d /usr/share/poppler/cMap ]]; then
      while read -r f; do
        { printf '\x05'; cat "$f"; } >"$dir/poppler$i"
        i=$((i + 1))
      done < <(find /usr/share/poppler/cMap -type f -size -24k | sort | head -60)
    fi
    if command -v qpdf >/dev/null && [[ -d $corpus/pdfjs ]]; then
      while read -r pdf; do
        timeout 20 qpdf --qdf --object-streams=disable "$pdf" - 2>/dev/null |
          python3 -c '
import re, sys
data = sys.stdin.buffer.read()
for n, m in enumerate(re.finditer(rb"stream\r?\n(.*?)\r?\nendstream", data, re.S)):
    if b"begincmap" in m.group(1) and len(m.group(1)) < 32768:
        open(sys.argv[1] + "-%d" % n, "wb").write(b"\x0c" + m.group(1))
' "$dir/corpus$i" || true
        i=$((i + 1))
      done < <(find "$corpus/pdfjs" -name '*.pdf' -size -${FUZZ_SEED_KB:-64}k | sort | head -150)
    fi
    ;;
  esac
  if [[ -d $root/fuzz/seeds/$target ]]; then
    find "$root/fuzz/seeds/$target" -type f -exec ln -sf {} "$dir/" \;
  fi
  echo "$dir"
}

# Runs of the short run, per target: each takes well under a minute under the sanitizers.
short_runs() {
  case $1 in
  open_document) echo 3000 ;;
  jbig2_decode) echo 150 ;;
  stream_filters) echo 20000 ;;
  content) echo 20000 ;;
  options) echo 50000 ;;
  font_programs) echo 20000 ;;
  colour) echo 3000 ;;
  xmp) echo 20000 ;;
  pdfa_check) echo 1500 ;;
  colour_walk) echo 5000 ;;
  images) echo 3000 ;;
  cmap) echo 4000 ;;
  jpx_decode) echo 5000 ;;
  esac
}

max_len() {
  case $1 in
  open_document) echo 65536 ;;
  jbig2_decode) echo 65536 ;;
  stream_filters) echo 16384 ;;
  content) echo 8192 ;;
  options) echo 1024 ;;
  font_programs) echo 32768 ;;
  colour) echo 16384 ;;
  # Small enough that no packet nests beyond the depth a written packet can be read at.
  xmp) echo 2048 ;;
  pdfa_check) echo 65536 ;;
  colour_walk) echo 8192 ;;
  images) echo 16384 ;;
  cmap) echo 24576 ;;
  jpx_decode) echo 16384 ;;
  esac
}

mkdir -p "$build/artifacts" "$build/logs"
pids=()
for t in "${targets[@]}"; do
  exe=$build/fuzz/${t}_fuzz
  [[ -x $exe ]] || { echo "no fuzz target $t" >&2; exit 2; }
  seed_dir=$(seeds "$t")
  if ((time_limit > 0)); then
    found=$build/corpus/$t
    args=(-max_total_time="$time_limit" -timeout="${FUZZ_TIMEOUT:-10}")
  else
    found=$build/found/$t
    rm -rf "$found"
    # A loaded test machine runs the sanitizer build several times slower: the short run allows
    # each input 30 s, still far from a hang.
    args=(-runs="${FUZZ_RUNS:-$(short_runs "$t")}" -timeout="${FUZZ_TIMEOUT:-30}")
  fi
  mkdir -p "$found"
  args+=(-max_len="$(max_len "$t")" -rss_limit_mb=2048 -malloc_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-")
  case $t in
  open_document | content | colour_walk | pdfa_check) args+=(-dict="$root/fuzz/pdf.dict") ;;
  xmp) args+=(-dict="$root/fuzz/xmp.dict") ;;
  esac
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" "${args[@]}" "$found" "$seed_dir" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" |
      grep -o '[0-9]*$' || echo '?') runs)"
  else
    status=1
    echo "fuzz $t: FAILED (log: $build/logs/$t.log)"
    grep -m1 -A20 -E '^==[0-9]+==|ERROR: libFuzzer|runtime error' "$build/logs/$t.log" || true
  fi
done
exit $status
