#!/usr/bin/env bash
# The lint: clang-tidy (.clang-tidy's set) over the code of a built tree,
# and the shell scripts through shellcheck (.shellcheckrc).
#
#   lint.sh tidy TREE [TARGET]  the C and C++ sources of TREE's compile commands
#                               (TARGET: the triple of a cross tree, x86_64-w64-mingw32)
#   lint.sh shell       the tracked shell scripts
#
# The tests' own sources are left out of tidy: they are most of its time
# (GoogleTest is heavy to parse) and the sanitizer trees run them.
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
tidy)
  tree=${2:?usage: $0 tidy TREE [TARGET]}
  work=$tree/lint
  mkdir -p "$work"
  target=()
  [ -n "${3:-}" ] && target=(--target "$3")
  python3 scripts/clang-db.py "$tree" "$work" "${target[@]}" >/dev/null
  # A tree whose every source, header and setting is as at the last clean
  # run is clean still: make check then costs nothing here.
  key=$( (cat .clang-tidy "$work/compile_commands.json"
          git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' | xargs -0 cat) | sha256sum)
  if [ -f "$work/clean.key" ] && [ "$(cat "$work/clean.key")" = "$key" ]; then
    echo "lint: clang-tidy clean (nothing changed since its last clean run)"
    exit 0
  fi
  rm -f "$work/clean.key"
  run-clang-tidy -quiet -p "$work" -j "$(nproc)" >"$work/tidy.log" 2>&1 || {
    grep -E "(warning|error):" "$work/tidy.log" | sort -u >&2
    echo "lint: clang-tidy found the above (the whole output: $work/tidy.log)" >&2
    exit 1
  }
  echo "$key" >"$work/clean.key"
  echo "lint: clang-tidy clean"
  ;;
shell)
  mapfile -t scripts < <(git ls-files -- '*.sh' .ci/run)
  shellcheck "${scripts[@]}"
  echo "lint: shellcheck clean on ${#scripts[@]} scripts"
  ;;
*)
  echo "usage: $0 tidy TREE [TARGET] | shell" >&2
  exit 2
  ;;
esac
