#!/usr/bin/env bash
# The house style over the tree's C and C++ files: the layout of
# .clang-format, and braces around every body of an if, for or while
# (clang-tidy's readability-braces-around-statements, through a built tree's
# compile commands).
#
#   format.sh                      rewrite the files in place (braces through
#                                  build/native and, where built, build/win64)
#   format.sh --check [TREE [TARGET]]
#                                  change nothing: name each file not laid out
#                                  in the style, and, with TREE, each brace
#                                  missing in TREE's sources (TARGET: the
#                                  triple of a cross tree); exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-fix}

# The hosts' header is laid out for its readers, and the kit and the bindings'
# checks read its text as it stands: it keeps its layout.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' \
  ':!:fuzz/corpus/*' ':!:include/plclink.h')
[ "${#files[@]}" -gt 0 ] || { echo "format: no C or C++ file found" >&2; exit 1; }
rooms='src|driver|common|trace|metrics|sim|tap|tests|tools|bench|fuzz'

# braces TREE TARGET fix|check: the braces pass over TREE's sources and the
# project's headers they include. A check whose sources, headers and
# commands are as at its last clean run is not made again.
braces() {
  local tree=$1 target=$2 how=$3 db=$1/format
  local args=()
  [ -n "$target" ] && args=(--target "$target")
  [ "$(python3 scripts/clang-db.py "$tree" "$db" --with-tests "${args[@]}")" -gt 0 ] || return 0
  local config="{Checks: '-*,readability-braces-around-statements', WarningsAsErrors: '*'}"
  if [ "$how" = fix ]; then
    # A file that clang cannot parse keeps its layout, and is named.
    run-clang-tidy -quiet -p "$db" -j "$(nproc)" -fix -config="$config" -header-filter="^$PWD/($rooms)/" \
      >"$db/braces.log" 2>&1 || grep -h "^Error while processing" "$db/braces.log" | sort -u >&2 || true
    return 0
  fi
  local key
  key=$( (cat "$db/compile_commands.json"; printf '%s\0' "${files[@]}" | xargs -0 cat) | sha256sum)
  if [ -f "$db/clean.key" ] && [ "$(cat "$db/clean.key")" = "$key" ]; then
    return 0
  fi
  rm -f "$db/clean.key"
  if ! run-clang-tidy -quiet -p "$db" -j "$(nproc)" -config="$config" -header-filter="^$PWD/($rooms)/" \
      >"$db/braces.log" 2>&1; then
    grep -E "(warning|error):" "$db/braces.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
    echo "format: braces missing (or a file clang cannot read) in $tree's sources; scripts/format.sh adds them" >&2
    return 1
  fi
  echo "$key" >"$db/clean.key"
}

if [ "$mode" = --check ]; then
  status=0
  # shellcheck disable=SC2016 # $1 is the inner shell's
  mapfile -t unformatted < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 1 \
    sh -c 'clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' sh | sort)
  if [ "${#unformatted[@]}" -gt 0 ]; then
    printf 'format: not in the house style (scripts/format.sh formats them):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    status=1
  fi
  if [ -n "${2:-}" ]; then
    braces "$2" "${3:-}" check || status=1
  fi
  if [ "$status" -eq 0 ]; then
    echo "format: ${#files[@]} files in the house style${2:+, and the braces of the sources of $2}"
  fi
  exit $status
fi
[ "$mode" = fix ] || { echo "usage: $0 [--check [TREE [TARGET]]]" >&2; exit 2; }

# Braces first: the formatter then lays out what they enclose.
[ -f build/native/compile_commands.json ] && braces build/native "" fix
[ -f build/win64/compile_commands.json ] && braces build/win64 x86_64-w64-mingw32 fix
clang-format -i "${files[@]}"
echo "format: ${#files[@]} files formatted"
