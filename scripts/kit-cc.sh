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
# Sources the build generates lie in the build tree, not in a checkout: the
# PDB names them below C:\plclink\generated, not by the tree's path.
tree=$(realpath --relative-to="$physical" "$(pwd -P)")
exec "${args[@]}" -ffile-compilation-dir=. "-fdebug-prefix-map=$rel/$tree/=C:/plclink/generated/"
