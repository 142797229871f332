#!/usr/bin/env bash
# Builds the benchmarks, runs them and prints a short table: the library's
# exchange against the bare driver sequence (native, and both Windows builds
# under Wine), instruction counts under callgrind, the HSL wait on the real
# clock, scaling over threads on ports of their own, and plctrace on a
# generated 1 GB trace against `wc -l` on the same file.
#
#   bash scripts/bench.sh            all of it, in build/native, build/win32, build/win64
#   BENCH_TREES=build/mine- bash scripts/bench.sh    in build/mine-native, ...
#   BENCH_QUICK=1 bash scripts/bench.sh              fewer samples, for a quick look
#
# Raw outputs stay in <native tree>/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${BENCH_TREES:-build/}
quick=${BENCH_QUICK:-0}
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
native=${prefix}native
results=$native/bench-results
limit=1.15

build() { # preset targets...
  local preset=$1 tree=${prefix}$1
  shift
  echo "== build $tree" >&2
  cmake --preset "$preset" -B "$tree" >/dev/null
  cmake --build "$tree" -j "$jobs" --target "$@" >/dev/null
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
build native plclink_bench_exchange plclink_bench_count plclink_bench_wait plclink_bench_scaling \
  plctrace plctrace_day_trace plctrace_parse_bench
have_wine=0
if command -v wine >/dev/null 2>&1; then
  have_wine=1
  build win32 plclink_bench_win plclink_bench_tap plclink_bench_pause
  build win64 plclink_bench_win plclink_bench_tap plclink_bench_pause
fi
mkdir -p "$results"
bin=$native/bin

if [ "$quick" = 1 ]; then
  gb_args=(--benchmark_repetitions=3 --benchmark_min_time=0.05)
  wait_scale=0.2
  scale_args=(0.1 1)
else
  gb_args=(--benchmark_repetitions=10 --benchmark_min_time=0.1)
  wait_scale=1
  scale_args=(0.2 5)
fi

echo "== exchange overhead, native" >&2
"$bin/plclink_bench_exchange" "${gb_args[@]}" --benchmark_enable_random_interleaving=true \
  >"$results/exchange.txt"

echo "== instruction counts (callgrind)" >&2
rm -f "$results"/callgrind.out*
repeat=1000
valgrind --tool=callgrind --callgrind-out-file="$results/callgrind.out" \
  "$bin/plclink_bench_count" "$repeat" >/dev/null 2>"$results/callgrind.log"
# One dump per kind: "Client Request: <kind>/<library|bare>" and its total.
for f in "$results"/callgrind.out.*; do
  kind=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  total=$(sed -n 's/^summary: //p' "$f")
  echo "$kind $total"
done >"$results/instructions.txt"

echo "== HSL wait on the real clock" >&2
"$bin/plclink_bench_wait" "$wait_scale" >"$results/wait.txt"

echo "== scaling over threads" >&2
"$bin/plclink_bench_scaling" "${scale_args[@]}" >"$results/scaling.txt"

# plctrace on large traces: `wc -l` on the same file is the floor (the
# reading alone); its table is printed with the others below.
day_mb=$([ "$quick" = 1 ] && echo 256 || echo 1024)
echo "== plctrace on generated $day_mb MB traces" >&2
BENCH_REPEAT=$([ "$quick" = 1 ] && echo 1 || echo 3) bash scripts/bench-plctrace.sh "$bin" "$results" "$day_mb" \
  >"$results/plctrace.md"

for arch in win32 win64; do
  [ "$have_wine" = 1 ] || break
  echo "== exchange overhead, $arch under Wine" >&2
  tree=${prefix}$arch
  bash scripts/wine-prefix.sh "$PWD/$tree/wineprefix"
  bash scripts/wine-run.sh "$PWD/$tree/wineprefix" "$tree/bin/bench/plclink_bench_win.exe" \
    >"$results/$arch.txt" 2>&1
  echo "== the tap's cost, $arch under Wine" >&2
  bash scripts/wine-run.sh "$PWD/$tree/wineprefix" "$tree/bin/bench/plclink_bench_tap.exe" \
    >"$results/tap-$arch.txt" 2>&1
  echo "== HSL pause on each path, $arch under Wine" >&2
  bash scripts/wine-run.sh "$PWD/$tree/wineprefix" "$tree/bin/bench/plclink_bench_pause.exe" "$wait_scale" \
    >"$results/pause-$arch.txt" 2>&1
done

# ---- the table ------------------------------------------------------------
# The programs mark the lines meant for this table, and only those:
#   @ TAG | cell | cell | ... |
# TAG names the tree or the measure (native, win32, win64, wait, scaling,
# tap);
# what follows it is a Markdown table row, printed as it stands. The
# exchange lines are "| LABEL | LIBRARY ns | BARE ns | RATIO |"
# (bench/exchanges.h, Print_Result_Line); the wait and scaling lines carry
# the columns of their tables below.
rows() { grep -h "^@ $1 " "${@:2}" 2>/dev/null | sed "s/^@ $1 //" || true; }
met() { awk -v l="$1" -v r="$2" 'BEGIN { print (r <= l) ? "yes" : "NO" }'; }

echo
echo "plclink benchmarks, $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, load average before: $load_before"
echo
echo "Exchange overhead: time per exchange, library against the bare driver sequence (target: ratio <= $limit)"
echo
echo "| build | exchange | library | bare | ratio | met |"
echo "|---|---|---|---|---|---|"
for build in native win32 win64; do
  file=$results/exchange.txt
  [ "$build" = native ] || file=$results/$build.txt
  rows "$build" "$file" | while IFS='|' read -r _ label lib bare ratio _; do
    ratio=$(echo "$ratio" | tr -d ' ')
    echo "| $build |$label|$lib|$bare| $ratio | $(met $limit "$ratio") |"
  done
done
echo
echo "Instructions per exchange (callgrind, native, driver double included; a rep movs counts one per step)"
echo
echo "| exchange | library | bare | ratio |"
echo "|---|---|---|---|"
for kind in short:"UNITO+UNITI, 128 B" long:"UNITOL+UNITI, 1024 B" resend:"UNITObis, answer waiting"; do
  k=${kind%%:*}
  lib=$(awk -v k="$k/library" '$1 == k { print $2 }' "$results/instructions.txt")
  bare=$(awk -v k="$k/bare" '$1 == k { print $2 }' "$results/instructions.txt")
  awk -v label="${kind#*:}" -v l="$lib" -v b="$bare" -v n="$repeat" \
    'BEGIN { printf "| %s | %.0f | %.0f | %.3f |\n", label, l / n, b / n, l / b }'
done
echo
echo "HSL wait, real clock (poll period 5 ms, tick step 1 ms)"
echo
echo "| measure | result | target | met |"
echo "|---|---|---|---|"
rows wait "$results/wait.txt"
echo
if [ "$have_wine" = 1 ]; then
  echo "HSL pause under Wine, each path: one pause (answer ready 1 ms after the send), and how late a ready answer is collected (ready 0 to 20 ms after the send); target: lateness within one poll period"
  echo
  echo "| build | path | pause (median / max) | lateness (median / max) | met |"
  echo "|---|---|---|---|---|"
  rows pause "$results"/pause-win32.txt "$results"/pause-win64.txt
  echo
fi
echo "Scaling: UNITO+UNITI 128 B, each thread on a port of its own"
echo
echo "| threads | library exchanges/s | speed-up | bare speed-up | cores used at most |"
echo "|---|---|---|---|---|"
rows scaling "$results/scaling.txt"
if [ "$have_wine" = 1 ]; then
  echo
  echo "The tap: one exchange's driver calls straight on the bench driver and through the tap (target: adds < 1% of a 5 ms HSL exchange, 50 us)"
  echo
  echo "| build | tap | straight | through the tap | added | of 5 ms | met |"
  echo "|---|---|---|---|---|---|---|"
  rows tap "$results/tap-win32.txt" "$results/tap-win64.txt"
  echo
  echo "The tap's metrics: the same exchange through the tap with metrics on against off (goal: under 1 us an exchange more)"
  echo
  echo "| build | tap | metrics off | metrics on | added | ratio | met |"
  echo "|---|---|---|---|---|---|---|"
  rows tap-metrics "$results/tap-win32.txt" "$results/tap-win64.txt"
fi
echo
cat "$results/plctrace.md"
echo
echo "Raw outputs: $results/"
