#!/usr/bin/env bash
# Small volumes for the tap's tests, as a machine has them: a full disk
# (a 32 KB tmpfs, and another for the disk that is then cleared, so that
# the two tests can run at once) and a read-only program folder holding the tap, the
# simulator as its real driver, plclink.dll and the test host.
#   volumes.sh setup DIR BIN TESTS | volumes.sh cleanup DIR
# Mounting needs root, as the tests here run.
set -euo pipefail
what=$1 dir=$2
release() {
  for m in "$dir/small" "$dir/refill" "$dir/readonly"; do
    if mountpoint -q "$m" 2>/dev/null; then umount "$m"; fi
  done
}
case $what in
  setup)
    bin=$3 tests=$4
    release
    mkdir -p "$dir/small" "$dir/refill" "$dir/readonly"
    if ! mount -t tmpfs -o size=32k tmpfs "$dir/small" || ! mount -t tmpfs -o size=32k tmpfs "$dir/refill" ||
      ! mount -t tmpfs -o size=64m tmpfs "$dir/readonly"; then
      echo "volumes.sh: cannot mount a tmpfs (the tap's disk-full and read-only tests need root)" >&2
      release
      exit 1
    fi
    cp "$bin/tap/X_UTW2.dll" "$dir/readonly/X_UTW2.dll"
    cp "$bin/X_UTW2.dll" "$dir/readonly/X_UTW2.real.dll"
    cp "$bin/plclink.dll" "$tests/tap_host.exe" "$dir/readonly/"
    mount -o remount,ro "$dir/readonly"
    echo "volumes.sh: $dir/small and $dir/refill (32 KB each) and $dir/readonly (read-only) mounted"
    ;;
  cleanup)
    release
    ;;
  *)
    echo "usage: volumes.sh setup DIR BIN TESTS | cleanup DIR" >&2
    exit 2
    ;;
esac
