#!/usr/bin/env bash
# Builds every tree and runs every test: native, under the sanitizers, and
# the Windows builds under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
presets=(native asan tsan win32 win64 kit32 kit64)
for p in "${presets[@]}"; do
  echo "== build $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done
echo "== every test has a time limit"
bash scripts/check-test-timeouts.sh "${presets[@]}"
for p in "${presets[@]}"; do
  echo "== test $p"
  ctest --preset "$p" -j "$jobs"
done
echo "== fuzz replay and bounded runs"
bash scripts/fuzz.sh ci
echo "== the release kit: made, checked, signed, reproducible from two checkouts"
bash scripts/dist.sh
bash scripts/check-kit.sh
bash scripts/check-kit-signing.sh
bash scripts/check-packages.sh
bash scripts/check-repro.sh
echo "== all tests passed"
