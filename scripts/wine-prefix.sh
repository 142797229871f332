#!/usr/bin/env bash
# Creates a Wine prefix once (a fresh one takes seconds, and tests started in
# parallel would race to create it), then keeps a wine server running for a
# while so that each test process starts in a fraction of a second.
# Every Windows test depends on this one, so it fails loudly, saying what is
# missing, rather than let each later test fail for a reason it cannot tell.
set -euo pipefail
prefix=$1
. "$(dirname "$0")/wine-env.sh" "$prefix"

fail() {
  echo "wine-prefix: $*" >&2
  exit 1
}
for tool in wine wineboot wineserver; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs wine, wine64 and wine32:i386)"
done

# A prefix whose making failed (a full disk, say) is removed, so that the
# next run makes it afresh instead of failing on what is left of it.
abandon() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  fail "$@"
}
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  log=$(mktemp)
  if ! wineboot --init >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    rm -f "$log"
    abandon "wineboot --init failed for the prefix $prefix"
  fi
  rm -f "$log"
  wineserver -w || abandon "wineserver -w failed after creating $prefix"
  [ -f "$prefix/system.reg" ] || abandon "wineboot ran but $prefix has no system.reg"
fi
# Neither the server nor Wine's own service processes (started by the first
# program run in the prefix) may inherit our streams, or whoever waits on
# them (ctest) waits for those processes. So both are started here, with
# their streams closed; the server ends itself 300 s after its last client.
# A server already running for this prefix makes -p fail; that is fine.
wineserver -p300 </dev/null >/dev/null 2>&1 || true
# The first program proves that Wine runs programs at all, in 32-bit and
# 64-bit where the tree needs it.
wine cmd /c exit </dev/null >/dev/null 2>&1 || fail "wine cannot run cmd.exe in $prefix (is wine32:i386 or wine64 missing?)"
