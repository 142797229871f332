#!/usr/bin/env bash
# The kit is reproducible: the HEAD commit, checked out in two folders of
# different depth and built one after the other (another time zone and
# umask for the second), gives byte-identical zips and trees.
#   check-repro.sh [WORK]      WORK defaults to build/repro
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=${1:-build/repro}
fail() { echo "check-repro: $*" >&2; exit 1; }
[ -n "$(git status --porcelain --untracked-files=no)" ] &&
  echo "check-repro: note: checks the commit HEAD; uncommitted changes are not in it"
commit=$(git rev-parse HEAD)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
one=$work/a/plclink
two=$work/second/checkout/of/plclink
for dir in "$one" "$two"; do
  git clone -q --shared --no-checkout "$repo" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
done
(cd "$one" && unset SOURCE_DATE_EPOCH PLCLINK_SIGN_PFX PLCLINK_SIGN_PASS PLCLINK_SIGN_TIMESTAMP_URL && PLCLINK_DIST_DIR=dist bash scripts/dist.sh) >"$work/a.log" 2>&1 ||
  { tail -20 "$work/a.log" >&2; fail "make dist failed in $one"; }
(cd "$two" && unset SOURCE_DATE_EPOCH PLCLINK_SIGN_PFX PLCLINK_SIGN_PASS PLCLINK_SIGN_TIMESTAMP_URL && umask 077 && TZ=Pacific/Kiritimati PLCLINK_DIST_DIR=dist bash scripts/dist.sh) >"$work/b.log" 2>&1 ||
  { tail -20 "$work/b.log" >&2; fail "make dist failed in $two"; }
zips=("$one"/dist/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "no zip in $one/dist"
name=$(basename "${zips[0]}")
if ! cmp "${zips[0]}" "$two/dist/$name"; then
  diff -r "$one/dist/${name%.zip}" "$two/dist/${name%.zip}" >&2 || true
  fail "$name differs between the two checkouts"
fi
diff -r "$one/dist/${name%.zip}" "$two/dist/${name%.zip}" >/dev/null || fail "the unpacked trees differ"
# Neither checkout's folder may appear in any file of the kit.
for dir in "$one" "$two" "$work"; do
  if grep -rlF "$dir" "$one/dist" "$two/dist"; then fail "the build folder $dir is recorded in the files above"; fi
done
echo "check-repro: $name is byte-identical from $one and $two ($(sha256sum "${zips[0]}" | cut -c1-16)...)"
rm -rf "$work"
