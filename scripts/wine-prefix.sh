#!/usr/bin/env bash
# Creates a Wine prefix once (a fresh one takes seconds, and tests started in
# parallel would race to create it), then keeps a wine server running for a
# while so that each test process starts in a fraction of a second.
set -euo pipefail
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
# Neither the server nor Wine's own service processes (started by the first
# program run in the prefix) may inherit our streams, or whoever waits on
# them (ctest) waits for those processes. So both are started here, with
# their streams closed; the server ends itself 300 s after its last client.
wineserver -p300 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
