#!/usr/bin/env bash
# clang-tidy (.clang-tidy's set) over the code of a built tree, and
# shellcheck (.shellcheckrc) over every shell script.
#
#   lint.sh tidy TREE   the C and C++ sources of TREE's compile commands
#   lint.sh shell       the tracked shell scripts
#
# The tests' own sources are left out of tidy: they are most of its time
# (GoogleTest is heavy to parse) and the sanitizer trees run them.
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
tidy)
  tree=${2:?usage: $0 tidy TREE}
  work=$tree/lint
  mkdir -p "$work"
  # The compile commands as clang reads them: GCC's own options dropped.
  python3 - "$tree/compile_commands.json" "$work/compile_commands.json" "$PWD" <<'PY'
import json, os, re, sys
db, out, root = sys.argv[1], sys.argv[2], sys.argv[3]
# Google Benchmark's registration hands its objects to the library for good,
# which the analyzer takes for a leak.
skip = re.compile(r"(^|/)tests?/|^bench/exchange_bench\.cpp$")
kept = []
for e in json.load(open(db)):
    rel = os.path.relpath(e["file"], root)
    if rel.startswith(("..", "build/")) or skip.search(rel):
        continue
    if "command" in e:
        e["command"] = e["command"].replace("-mstringop-strategy=libcall", "")
    else:
        e["arguments"] = [a for a in e["arguments"] if a != "-mstringop-strategy=libcall"]
    kept.append(e)
json.dump(kept, open(out, "w"), indent=1)
print(len(kept))
PY
  run-clang-tidy -quiet -p "$work" -j "$(nproc)" >"$work/tidy.log" 2>&1 || {
    grep -E "(warning|error):" "$work/tidy.log" | sort -u >&2
    echo "lint: clang-tidy found the above (the whole output: $work/tidy.log)" >&2
    exit 1
  }
  echo "lint: clang-tidy clean"
  ;;
shell)
  mapfile -t scripts < <(git ls-files -- '*.sh' .ci/run)
  shellcheck "${scripts[@]}"
  echo "lint: shellcheck clean on ${#scripts[@]} scripts"
  ;;
*)
  echo "usage: $0 tidy TREE | shell" >&2
  exit 2
  ;;
esac
