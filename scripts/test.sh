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
# for every six cores, and beside them, at the lowest priority, the fuzzing
# and the reproducibility check of the tree repo (they keep every core busy
# and only need time); then, last, the kit's other checks. (Those configure
# the kit trees again, which must not happen while their ctest reads them,
# and check-kit.sh loses a race when every core is busy.)
set -euo pipefail
cd "$(dirname "$0")/.."

tier=${1:-all}
case "$tier" in
  all) native=(native asan tsan); windows=(win32 win64 kit32 kit64); busy=(repo-busy); last=(repo-kit) ;;
  check) native=(native); windows=(win64); busy=(); last=() ;;
  *) echo "usage: $0 [all|check]" >&2; exit 2 ;;
esac
# A run is a tree's ctest, or part of it.
declare -A preset_of=([repo-busy]=repo [repo-kit]=repo) options=()
options[repo-busy]="-L fuzz|reproducible"
options[repo-kit]="-LE fuzz|reproducible"
if [ "$tier" = check ]; then
  options[win64]="-LE soak"
fi
trees=("${native[@]}" "${windows[@]}")
if [ ${#last[@]} -gt 0 ]; then trees+=(repo); fi
jobs=$(nproc)
at_once=$((jobs / 6))
[ "$at_once" -lt 1 ] && at_once=1
[ "$at_once" -gt ${#windows[@]} ] && at_once=${#windows[@]}
logs=build/test-logs/$tier
rm -rf "$logs"
mkdir -p "$logs"
begin=$SECONDS

# The builds, a group at once: one build alone keeps only a few cores busy
# (small files, links, the Wine prefix), so each group shares twice the
# cores' count of jobs.
build_group() { # build_group TREE...: builds them side by side
  local t pid n=$# status=0
  local per=$((jobs * 2 / n))
  [ "$per" -lt 1 ] && per=1
  local -A tree_of_build=()
  for t in "$@"; do
    { cmake --preset "$t" && cmake --build --preset "$t" -j "$per"; } >"$logs/$t.build.log" 2>&1 &
    tree_of_build[$!]=$t
  done
  for pid in "${!tree_of_build[@]}"; do
    t=${tree_of_build[$pid]}
    if wait "$pid"; then
      echo "== built $t, at $((SECONDS - begin)) s"
    else
      tail -n 40 "$logs/$t.build.log" >&2
      echo "== the build of $t failed; its log: $logs/$t.build.log" >&2
      status=1
    fi
  done
  return $status
}
build_group "${native[@]}" || exit 1
build_group "${windows[@]}" || exit 1
if [ ${#last[@]} -gt 0 ]; then build_group repo || exit 1; fi

echo "== every test has a time limit"
bash scripts/check-test-timeouts.sh "${trees[@]}"

echo "== tests (each tree's log in $logs/)"
declare -A run_of=()
failed=()
start() { # start RUN: its ctest in the background
  local r=$1
  # shellcheck disable=SC2086 # options holds ctest options
  ctest --preset "${preset_of[$r]:-$r}" -j "$jobs" ${options[$r]:-} >"$logs/$r.log" 2>&1 &
  run_of[$!]=$r
}
finish_one() { # waits for the next run to end and says how it went
  local rc=0 pid r tally
  wait -n -p pid "${!run_of[@]}" || rc=$?
  r=${run_of[$pid]}
  unset "run_of[$pid]"
  tally=$(grep -E '^[0-9]+% tests passed' "$logs/$r.log" || echo "no tests ran")
  if [ "$rc" -eq 0 ]; then
    echo "   $r passed, at $((SECONDS - begin)) s: $tally"
  else
    failed+=("$r")
    echo "   $r FAILED, at $((SECONDS - begin)) s: $tally"
  fi
}
running_of() { # how many of the given runs are running
  local n=0 r
  for r in "${run_of[@]}"; do
    [[ " $* " == *" $r "* ]] && n=$((n + 1))
  done
  echo "$n"
}

for r in "${native[@]}"; do
  start "$r"
  while [ "$(running_of "${native[@]}")" -gt 0 ]; do finish_one; done
done
for r in "${busy[@]}"; do start "$r"; done
for r in "${windows[@]}"; do
  while [ "$(running_of "${windows[@]}")" -ge "$at_once" ]; do finish_one; done
  start "$r"
done
while [ ${#run_of[@]} -gt 0 ]; do finish_one; done
for r in "${last[@]}"; do start "$r"; done
while [ ${#run_of[@]} -gt 0 ]; do finish_one; done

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
