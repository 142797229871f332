#!/usr/bin/env bash
# The soak on both architectures at once, one process under Wine each:
# 16 threads on ports of their own against the simulator with faults at
# random rates (tests/soak/soak.conf), every result checked against the
# simulator's record, no growth of handles, memory or threads allowed.
#
#   SOAK_SECONDS=600 bash scripts/soak.sh      (600 is the default)
#
# Prints each architecture's table; exit status 0 only when both pass.
set -euo pipefail
cd "$(dirname "$0")/.."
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
exit $status
