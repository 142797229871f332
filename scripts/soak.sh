#!/usr/bin/env bash
# The soak on both architectures at once, one process under Wine each:
# 16 threads on ports of their own against the simulator with faults at
# random rates (tests/soak/soak.conf), every result checked against the
# simulator's record, no growth of handles, memory or threads allowed.
#
#   SOAK_SECONDS=600 bash scripts/soak.sh      (600 is the default)
#
# Then a week at the machine through the tap, per architecture: 30 M
# exchanges (a week at 50 a second) from four hosts at full speed, the
# set within the default budget and every send in it (TAP_WEEK_EXCHANGES
# changes the count; 0 leaves it out).
#
# Prints each architecture's table; exit status 0 only when all pass.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${SOAK_SECONDS:-600}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
for p in win32 win64; do
  echo "== build $p" >&2
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs" --target plclink_soak plcsim plclink >/dev/null
  bash scripts/wine-prefix.sh "$PWD/build/$p/wineprefix" >/dev/null
done
echo "== soak, $seconds s, win32 and win64 in parallel" >&2
pids=()
for p in win32 win64; do
  bash scripts/wine-run.sh "$PWD/build/$p/wineprefix" "build/$p/bin/plclink_soak.exe" "$seconds" \
    "$PWD/tests/soak/soak.conf" >"build/$p/soak.txt" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1; do
  wait "${pids[$i]}" || status=1
done
for p in win32 win64; do
  cat "build/$p/soak.txt"
  echo
done
week=${TAP_WEEK_EXCHANGES:-30240000}
if [ "$week" != 0 ]; then
  for p in win32 win64; do
    echo "== a week through the tap, $p: $week exchanges" >&2
    cmake --build --preset "$p" -j "$jobs" --target tap_tests >/dev/null
    # Run as the tree's test runs it, but with a limit for the whole week:
    # ctest would hold it to the short run's five minutes, which a loaded
    # machine can need for a week's exchanges.
    (cd "build/$p/tap/tests" &&
      PLCTAP_WEEK_EXCHANGES=$week PLCTAP_WEEK_LIMIT=64 PLCTAP_WEEK_BUDGET=2048 \
        timeout 3600 bash "$root/scripts/wine-run-gtest.sh" "$root/build/$p/wineprefix" \
        "$root/build/$p/tap/tests/tap_tests.exe" --gtest_filter='Week.*') || status=1
  done
fi
exit $status
