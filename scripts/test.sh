#!/usr/bin/env bash
# The test runner, in tiers:
#   test.sh all     (make test) every tree: native, under the sanitizers, the
#                   Windows builds under Wine, and the repository's checks
#                   (tree repo: fuzzing and the release kit)
#   test.sh check   (make check) the native tree and win64, without the soak
# It builds the tier's trees, checks that every test has a time limit, and
# runs the trees' tests, each tree's output in a log of its own
# (build/test-logs/<tier>/<tree>.log); it ends saying which trees failed, and
# in which tests.
#
# The trees' tests run side by side where that does not starve the tests
# that measure pauses: the native trees one after another, each on every
# core; then the Windows trees, whose tests mostly wait on Wine, one at once
# for every six cores; then the repository's checks, its fuzzing and builds
# at the lowest priority beside the kit's checks. (The kit's scripts also
# configure the kit trees again, which must not happen while their ctest
# reads them, and a check of theirs loses a race on a loaded machine.)
set -euo pipefail
cd "$(dirname "$0")/.."

tier=${1:-all}
case "$tier" in
  all) native=(native asan tsan); windows=(win32 win64 kit32 kit64); repo=(repo) ;;
  check) native=(native); windows=(win64); repo=() ;;
  *) echo "usage: $0 [all|check]" >&2; exit 2 ;;
esac
trees=("${native[@]}" "${windows[@]}" "${repo[@]}")
# What a tree's ctest leaves out in this tier.
declare -A leave_out=()
if [ "$tier" = check ]; then
  leave_out[win64]="-LE soak"
fi
jobs=$(nproc)
at_once=$((jobs / 6))
[ "$at_once" -lt 1 ] && at_once=1
[ "$at_once" -gt ${#windows[@]} ] && at_once=${#windows[@]}
logs=build/test-logs/$tier
rm -rf "$logs"
mkdir -p "$logs"
begin=$SECONDS

for t in "${trees[@]}"; do
  from=$SECONDS
  if ! { cmake --preset "$t" && cmake --build --preset "$t" -j "$jobs"; } >"$logs/$t.build.log" 2>&1; then
    tail -n 40 "$logs/$t.build.log" >&2
    echo "== the build of $t failed; its log: $logs/$t.build.log" >&2
    exit 1
  fi
  echo "== built $t in $((SECONDS - from)) s"
done

echo "== every test has a time limit"
bash scripts/check-test-timeouts.sh "${trees[@]}"

echo "== tests (each tree's log in $logs/)"
declare -A tree_of=()
failed=()
start() { # start TREE: its ctest in the background
  local t=$1
  # shellcheck disable=SC2086 # leave_out holds ctest options
  ctest --preset "$t" -j "$jobs" ${leave_out[$t]:-} >"$logs/$t.log" 2>&1 &
  tree_of[$!]=$t
}
finish_one() { # waits for the next tree to end and says how it went
  local rc=0 pid t tally
  wait -n -p pid "${!tree_of[@]}" || rc=$?
  t=${tree_of[$pid]}
  unset "tree_of[$pid]"
  tally=$(grep -E '^[0-9]+% tests passed' "$logs/$t.log" || echo "no tests ran")
  if [ "$rc" -eq 0 ]; then
    echo "   $t passed, at $((SECONDS - begin)) s: $tally"
  else
    failed+=("$t")
    echo "   $t FAILED, at $((SECONDS - begin)) s: $tally"
  fi
}
running_of() { # how many of the given trees are running
  local n=0 t
  for t in "${tree_of[@]}"; do
    [[ " $* " == *" $t "* ]] && n=$((n + 1))
  done
  echo "$n"
}

for t in "${native[@]}"; do
  start "$t"
  while [ "$(running_of "${native[@]}")" -gt 0 ]; do finish_one; done
done
for t in "${windows[@]}"; do
  while [ "$(running_of "${windows[@]}")" -ge "$at_once" ]; do finish_one; done
  start "$t"
done
while [ ${#tree_of[@]} -gt 0 ]; do finish_one; done
for t in "${repo[@]}"; do start "$t"; done
while [ ${#tree_of[@]} -gt 0 ]; do finish_one; done

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "== $t: failed tests (the whole output: $logs/$t.log)" >&2
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$logs/$t.log" >&2
    grep -E '^(CMake Error|Error|Unable to find|No tests were found)' "$logs/$t.log" >&2 || true
  done
  echo "== FAILED in ${failed[*]} ($((SECONDS - begin)) s in all)" >&2
  exit 1
fi
echo "== the tier $tier passed ($((SECONDS - begin)) s in all)"
