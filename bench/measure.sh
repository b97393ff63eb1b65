# Shared by the benchmark scripts (sourced): measure runs a command under /usr/bin/time and
# prints "seconds kilobytes" (its exit status is the command's); ratio prints one line from
# two measurements, ours and qpdf's.

measure() {
  local log
  log=$(mktemp)
  if ! /usr/bin/time -v "$@" >/dev/null 2>"$log"; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  rm -f "$log"
  # m:ss.cc or h:mm:ss to seconds
  echo "$(echo "$wall" | awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}') $rss"
}

ratio() {
  awk -v l="$1" -v o="$2" -v t="$3" 'BEGIN {
    split(o, a, " "); split(t, b, " ");
    printf "%-16s varnel %7.2f s %8d KB | qpdf %7.2f s %8d KB | time ratio %.2f | memory ratio %.2f\n",
      l, a[1], a[2], b[1], b[2], (b[1] > 0 ? a[1] / b[1] : 0), (b[2] > 0 ? a[2] / b[2] : 0) }'
}
