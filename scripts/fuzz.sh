#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (clang, ASan + UBSan) and runs
# them, all targets at once.
#   fuzz.sh ci    replays the committed seed corpus, then runs each target
#                 for FUZZ_CI_SECONDS (default 60); make test calls this.
#   fuzz.sh run   runs each target for FUZZ_SECONDS (default 600); make fuzz.
# The committed corpus (fuzz/corpus/<target>/) is only read. New corpus
# entries go to fuzz/findings/corpus/<target>/, crash artifacts and logs to
# fuzz/findings/<target>/ (git-ignored); add an entry to the committed corpus
# by hand when it is worth keeping.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-ci}
case "$mode" in
  ci) seconds=${FUZZ_CI_SECONDS:-60} ;;
  run) seconds=${FUZZ_SECONDS:-600} ;;
  *) echo "usage: $0 ci|run" >&2; exit 2 ;;
esac

tree=build/fuzz
targets=(fuzz_tool_text fuzz_api fuzz_trace)
declare -A max_len=([fuzz_tool_text]=256 [fuzz_api]=4096 [fuzz_trace]=4096)
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
mkdir -p fuzz/findings

echo "fuzz: building $tree"
cmake --preset asan -B "$tree" -DPLCLINK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target plclink_fuzzers -j "$jobs"

# Every committed seed once; any crash fails at once.
if [ "$mode" = ci ]; then
  for t in "${targets[@]}"; do
    shopt -s nullglob
    seeds=(fuzz/corpus/"$t"/*)
    shopt -u nullglob
    [ ${#seeds[@]} -gt 0 ] || continue
    echo "fuzz: replaying ${#seeds[@]} seeds of $t"
    # A seed that hangs fails the replay by its time limit instead of
    # holding make test until CI's limit.
    timeout "${FUZZ_REPLAY_LIMIT:-600}" "$tree/bin/$t" -runs=1 -timeout=10 "${seeds[@]}" \
      >"fuzz/findings/replay-$t.log" 2>&1 || {
      cat "fuzz/findings/replay-$t.log" >&2
      echo "fuzz: $t failed on a committed seed" >&2
      exit 1
    }
  done
fi

pids=()
for t in "${targets[@]}"; do
  mkdir -p "fuzz/findings/$t" "fuzz/findings/corpus/$t"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  echo "fuzz: running $t for ${seconds}s"
  # libFuzzer stops itself after max_total_time; the outer limit ends a
  # run that does not (a hang inside a single input is the -timeout's).
  timeout "$((seconds + 120))" "$tree/bin/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="fuzz/findings/$t/" "${dict[@]}" \
    "fuzz/findings/corpus/$t" "fuzz/corpus/$t" >"fuzz/findings/$t/fuzz.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  if [ "$rc" -eq 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "fuzz/findings/$t/fuzz.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "fuzz/findings/$t/fuzz.log")
    echo "fuzz: $t clean: $runs runs, $rate per second"
  elif [ "$rc" -eq 124 ]; then
    failed=1
    tail -n 20 "fuzz/findings/$t/fuzz.log" >&2
    echo "fuzz: $t did not stop by itself and was killed after $((seconds + 120))s" >&2
  else
    failed=1
    tail -n 60 "fuzz/findings/$t/fuzz.log" >&2
    echo "fuzz: $t found a fault; the input is in fuzz/findings/$t/, the log in fuzz/findings/$t/fuzz.log" >&2
  fi
done
exit $failed
