#!/usr/bin/env bash
# The house style (.clang-format) over every C and C++ file of the tree, and
# braces around every body of an if, for or while (clang-tidy's
# readability-braces-around-statements, through the native tree's compile
# commands and, where built, win64's for the Windows-only files).
#
#   format.sh          rewrite the files in place
#   format.sh --check  change nothing: name each file not in the style, exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-fix}

# The hosts' header is laid out for its readers, and the kit and the bindings'
# checks read its text as it stands: it keeps its layout.
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' ':!:fuzz/corpus/*' ':!:include/plclink.h')
[ "${#files[@]}" -gt 0 ] || { echo "format: no C or C++ file found" >&2; exit 1; }

if [ "$mode" = --check ]; then
  unformatted=()
  for f in "${files[@]}"; do
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
      unformatted+=("$f")
    fi
  done
  if [ "${#unformatted[@]}" -gt 0 ]; then
    printf 'format: not in the house style (scripts/format.sh formats them):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files in the house style"
  exit 0
fi
[ "$mode" = fix ] || { echo "usage: $0 [--check]" >&2; exit 2; }

# Braces first: the formatter then lays out what they enclose. A file that
# clang cannot parse keeps its layout, and is named.
for tree in build/native build/win64; do
  [ -f "$tree/compile_commands.json" ] || continue
  target=()
  [ "$tree" = build/win64 ] && target=(--target x86_64-w64-mingw32)
  db=$tree/format
  [ "$(python3 scripts/clang-db.py "$tree" "$db" --with-tests "${target[@]}")" -gt 0 ] || continue
  run-clang-tidy -quiet -p "$db" -j "$(nproc)" -fix -checks='-*,readability-braces-around-statements' \
    -header-filter="^$PWD/(src|driver|common|trace|sim|tap|tests|tools|bench|fuzz)/" \
    >"$db/braces.log" 2>&1 || grep -h "^Error while processing" "$db/braces.log" | sort -u >&2 || true
done
clang-format -i "${files[@]}"
echo "format: ${#files[@]} files formatted"
