#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made by wine-prefix.sh before the tests run.
. "$(dirname "$0")/wine-env.sh" "$1"
shift
# On a loaded machine Wine now and then fails to start a program at all
# ("ShellExecuteEx failed: Internal error."), before the program has run. Such
# a start is tried again; whatever the program itself does or returns is
# passed on unchanged. Its stderr still goes straight through, a copy is only
# read here to tell the two apart.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for attempt in 1 2 3; do
  rc=0
  wine "$@" 2> >(tee "$err" >&2) || rc=$?
  wait $! 2>/dev/null || true
  if [ "$rc" -ne 0 ] && grep -q "ShellExecuteEx failed: Internal error" "$err"; then
    echo "wine-run: Wine could not start $1 (attempt $attempt of 3)" >&2
    sleep 1
    continue
  fi
  exit "$rc"
done
exit "$rc"
