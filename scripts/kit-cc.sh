#!/usr/bin/env bash
# Compiler launcher of the kit trees: kit-cc.sh COMPILER ARGS...
# clang writes its whole command line into the CodeView records of every
# object, and so into the PDB. Paths into the checkout become relative to
# the build tree (which sits at the same place in every checkout), and the
# compilation folder is ".", so two checkouts give the same bytes.
set -euo pipefail
here=$(dirname "$0")
logical=$(cd "$here/.." && pwd)
physical=$(cd "$here/.." && pwd -P)
rel=$(realpath --relative-to="$(pwd -P)" "$physical")
args=()
for a in "$@"; do
  a=${a//"$physical"/"$rel"}
  a=${a//"$logical"/"$rel"}
  args+=("$a")
done
exec "${args[@]}" -ffile-compilation-dir=.
