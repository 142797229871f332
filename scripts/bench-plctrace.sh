#!/usr/bin/env bash
# plctrace on large generated traces, side by side with `wc -l` on the same
# file in the same run (the page cache warm): summary, report and pcap on
# 4 cores and on 2 (taskset; plctrace takes its threads from the cores it
# may use), each with its ratio to `wc -l` and its peak memory, and once on
# 8 cores for the peak alone. Three traces: a tap's day at the machine
# (16 ports), a simulator's soak, and a tap's day on 4,096 ports.
#
#   bash scripts/bench-plctrace.sh BIN_DIR RESULTS_DIR [MEGABYTES]
#
# BIN_DIR holds plctrace and plctrace_day_trace; MEGABYTES is each trace's
# size (default 1024). BENCH_REPEAT (default 3) runs of each, the median
# shown; BENCH_COMMANDS (default "summary report pcap") the commands
# timed. Prints a Markdown table; the raw times stay in RESULTS_DIR.
# Goals: summary and report within 4 times wc -l on 4 cores and 6 times on
# 2, pcap within twice summary's time plus the writing of its output, peak
# memory at most 64 MiB.
set -euo pipefail

bin=$1
results=$2
mb=${3:-1024}
repeat=${BENCH_REPEAT:-3}
read -ra commands <<<"${BENCH_COMMANDS:-summary report pcap}"
mkdir -p "$results"
raw=$results/plctrace-runs.txt
: >"$raw"
: >"$results/parse.txt"

# The first N cores of those this script may use, as a taskset list.
allowed=$(taskset -pc $$ | sed 's/.*: //')
expand() {
  local part c out=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      for ((c = ${part%-*}; c <= ${part#*-}; c++)); do out+=("$c"); done
    else
      out+=("$part")
    fi
  done
  echo "${out[@]}"
}
read -ra cores <<<"$(expand "$allowed")"
first_cores() {
  local n=$1
  [ "$n" -le "${#cores[@]}" ] || n=${#cores[@]}
  echo "${cores[@]:0:$n}" | tr ' ' ,
}

# One timed run: "TRACE CORES WHAT SECONDS PEAK_KB" appended to the raw file.
run() { # trace cores what command...
  local trace=$1 ncores=$2 what=$3
  shift 3
  local start end seconds
  start=$(date +%s%N)
  # /usr/bin/time for the peak only: its seconds have two decimals.
  /usr/bin/time -f "%M" -o "$results/time.txt" taskset -c "$(first_cores "$ncores")" "$@" >/dev/null 2>"$results/err.txt" ||
    { echo "failed: $* ($(tail -1 "$results/err.txt"))" >&2; echo "0" >"$results/time.txt"; start=0; }
  end=$(date +%s%N)
  seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { print s == 0 ? -1 : (e - s) / 1e9 }')
  echo "$trace $ncores $what $seconds $(tail -1 "$results/time.txt")" >>"$raw"
}

time_command() { # trace cores what
  case $3 in
    summary) run "$1" "$2" summary "$bin/plctrace" summary "$file" ;;
    report) run "$1" "$2" report "$bin/plctrace" report "$file" -o "$file.html" ;;
    pcap)
      run "$1" "$2" pcap "$bin/plctrace" pcap "$file" -o "$file.pcapng"
      # The writing of pcap's output alone: the same bytes copied.
      [ "$2" = 8 ] || run "$1" "$2" write cp "$file.pcapng" "$file.copy"
      rm -f "$file.copy" ;;
  esac
}

for trace in day soak ports; do
  file=$results/$trace.trace
  case $trace in
    day) args=() ;;
    soak) args=(--soak) ;;
    ports) args=(--ports 4096) ;;
  esac
  echo "== plctrace: a $mb MB trace, $trace" >&2
  "$bin/plctrace_day_trace" "$file" "$mb" "${args[@]}"
  cat "$file" >/dev/null  # into the page cache
  # The parse and the serial apply apart, one thread each, on its first 128 MiB.
  if [ -x "$bin/plctrace_parse_bench" ]; then
    echo "$trace: $(taskset -c "$(first_cores 1)" "$bin/plctrace_parse_bench" "$file" 3)" >>"$results/parse.txt"
  fi
  for ncores in 4 2; do
    for _ in $(seq "$repeat"); do
      run "$trace" "$ncores" wc wc -l "$file"
      for what in "${commands[@]}"; do
        time_command "$trace" "$ncores" "$what"
      done
    done
  done
  for what in "${commands[@]}"; do
    time_command "$trace" 8 "$what"
  done
  rm -f "$file" "$file.html" "$file.pcapng"
done

echo "plctrace on generated traces of $mb MB, $(nproc) cores on the machine; medians of $repeat runs (peak: the largest)"
echo
echo "| trace | cores | command | seconds | times wc -l | goal | peak memory | met |"
echo "|---|---|---|---|---|---|---|---|"
awk -v limit_kb=$((64 * 1024)) '
  { key = $1 " " $2 " " $3; n[key]++; t[key, n[key]] = $4; if ($5 > peak[key]) peak[key] = $5 }
  function median(key,   i, j, m, v, s) {
    m = n[key]
    for (i = 1; i <= m; i++) v[i] = t[key, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { s = v[i]; v[i] = v[j]; v[j] = s }
    return v[int((m + 1) / 2)]
  }
  END {
    split("day soak ports", traces, " ")
    split("4 2 8", cores, " ")
    split("summary report pcap", whats, " ")
    for (a = 1; a <= 3; a++) for (b = 1; b <= 3; b++) {
      tr = traces[a]; c = cores[b]
      wc = (tr " " c " wc") in n ? median(tr " " c " wc") : 0
      if (wc > 0) printf "| %s | %s | wc -l | %.3f | 1.0 | | %.1f MiB | |\n", tr, c, wc, peak[tr " " c " wc"] / 1024
      for (w = 1; w <= 3; w++) {
        key = tr " " c " " whats[w]
        if (!(key in n)) continue
        s = median(key); p = peak[key] / 1024
        mem_ok = s >= 0 && peak[key] <= limit_kb
        if (c == 8) {
          printf "| %s | 8 | %s | %.3f | | peak <= 64 MiB | %.1f MiB | %s |\n", tr, whats[w], s, p, mem_ok ? "yes" : "NO"
          continue
        }
        ratio = wc > 0 ? s / wc : 0
        if (whats[w] == "pcap") {
          sum = (tr " " c " summary") in n ? median(tr " " c " summary") : 0; wr = median(tr " " c " write")
          goal = sprintf("<= 2 x summary + writing = %.2f s", 2 * sum + wr)
          ok = s >= 0 && s <= 2 * sum + wr && mem_ok
        } else {
          lim = c == 4 ? 4 : 6
          goal = sprintf("<= %d x wc -l", lim)
          ok = s >= 0 && ratio <= lim && mem_ok
        }
        printf "| %s | %s | %s | %.3f | %.1f | %s | %.1f MiB | %s |\n", tr, c, whats[w], s, ratio, goal, p, ok ? "yes" : "NO"
      }
    }
  }' "$raw"
if [ -s "$results/parse.txt" ]; then
  echo
  echo "On one core (plctrace_parse_bench, the trace's first 128 MiB in memory):"
  echo
  sed 's/^/- /' "$results/parse.txt"
fi
