#!/usr/bin/env bash
# make dist: the release kit for Windows integrators,
#   dist/plclink-<version>-windows.zip and the same tree unpacked beside it.
# Builds the kit trees (kit32, kit64: clang + lld, PDBs), stages their files
# (cmake/kit.cmake lists them), signs every .dll and .exe when a certificate
# is given, adds the packages, makes the pages the kit's, writes the
# manifest and the checksums, and zips. All of it happens in a folder of its
# own; only a kit made to the end replaces the previous one, so a failed run
# (a build, a signature) leaves the last kit as it was and nothing half-made.
#
#   PLCLINK_SIGN_PFX, PLCLINK_SIGN_PASS   PKCS#12 file and its password: sign
#   PLCLINK_SIGN_TIMESTAMP_URL            optional RFC 3161 time-stamp server
#   PLCLINK_DIST_DIR                      output folder (default dist)
#   SOURCE_DATE_EPOCH                     default: the time of the HEAD commit
set -euo pipefail
# A relative certificate path means one from where make was started.
if [ -n "${PLCLINK_SIGN_PFX:-}" ]; then
  PLCLINK_SIGN_PFX=$(realpath -- "$PLCLINK_SIGN_PFX")
fi
cd "$(dirname "$0")/.."
out=${PLCLINK_DIST_DIR:-dist}
jobs=${PLCLINK_JOBS:-$(nproc)}
fail() { echo "dist: $*" >&2; exit 1; }

if git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  commit=$(git rev-parse HEAD)
  : "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct HEAD)}"
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    commit="$commit, with uncommitted changes"
  fi
else
  commit=${PLCLINK_COMMIT:-unknown}
  : "${SOURCE_DATE_EPOCH:=0}"
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be seconds since 1970, not \"$SOURCE_DATE_EPOCH\""
export SOURCE_DATE_EPOCH

sign=no
secrets=""
work=""
trap 'rm -rf ${secrets:+"$secrets"} ${work:+"$work"}' EXIT
if [ -n "${PLCLINK_SIGN_PFX:-}" ] || [ -n "${PLCLINK_SIGN_PASS:-}" ]; then
  [ -n "${PLCLINK_SIGN_PFX:-}" ] && [ -n "${PLCLINK_SIGN_PASS:-}" ] ||
    fail "signing needs both PLCLINK_SIGN_PFX and PLCLINK_SIGN_PASS"
  [ -f "$PLCLINK_SIGN_PFX" ] || fail "PLCLINK_SIGN_PFX: no file $PLCLINK_SIGN_PFX"
  if [ -n "${PLCLINK_SIGN_TIMESTAMP_URL:-}" ]; then
    [[ "$PLCLINK_SIGN_TIMESTAMP_URL" =~ ^https?://[^[:space:]]+$ ]] ||
      fail "PLCLINK_SIGN_TIMESTAMP_URL must be an http:// or https:// URL"
  fi
  command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/install-deps.sh installs it)"
  sign=yes
  # The password goes to osslsigncode in a file only we can read, never on a
  # command line (which every user sees in the process list); and it leaves
  # the environment before the build, so no compiler or tool inherits it.
  secrets=$(mktemp -d)
  chmod 700 "$secrets"
  (umask 077 && printf '%s' "$PLCLINK_SIGN_PASS" >"$secrets/pass")
  unset PLCLINK_SIGN_PASS
fi

presets=(kit32 kit64)
for p in "${presets[@]}"; do
  echo "== dist: build $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" --target kit -j "$jobs" >/dev/null
done

version=$(awk -F'\t' '$1=="version"{print $2}' build/kit32/kit-info.txt)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in build/kit32/kit-info.txt"
name=plclink-$version-windows
mkdir -p "$out"
work=$(mktemp -d "$out/.$name.XXXXXX")
tree=$work/$name
mkdir -p "$tree"

# Both trees stage the files common to the kit; they must agree.
for p in "${presets[@]}"; do
  stage=build/$p/kit
  while IFS= read -r -d '' f; do
    rel=${f#"$stage"/}
    if [ -e "$tree/$rel" ]; then
      cmp -s "$f" "$tree/$rel" || fail "$rel differs between the kit trees"
    else
      mkdir -p "$(dirname "$tree/$rel")"
      cp "$f" "$tree/$rel"
    fi
  done < <(find "$stage" -type f -print0 | sort -z)
done

if [ "$sign" = yes ]; then
  when=(-time "$SOURCE_DATE_EPOCH")
  stamp=none
  if [ -n "${PLCLINK_SIGN_TIMESTAMP_URL:-}" ]; then
    when=(-ts "$PLCLINK_SIGN_TIMESTAMP_URL")
    stamp=$PLCLINK_SIGN_TIMESTAMP_URL
  fi
  while IFS= read -r -d '' f; do
    osslsigncode sign -pkcs12 "$PLCLINK_SIGN_PFX" -readpass "$secrets/pass" -h sha256 \
      -n "plclink $version" "${when[@]}" -in "$f" -out "$f.signed" >"$secrets/log" 2>&1 ||
      { cat "$secrets/log" >&2; fail "signing $f failed"; }
    mv "$f.signed" "$f"
  done < <(find "$tree" -type f \( -name '*.dll' -o -name '*.exe' \) -print0 | sort -z)
  subject=$(openssl pkcs12 -in "$PLCLINK_SIGN_PFX" -passin "file:$secrets/pass" -nokeys -clcerts 2>/dev/null |
    openssl x509 -noout -subject -nameopt oneline 2>/dev/null | sed 's/^subject= *//') || subject=""
  signed="yes: every .dll and .exe, Authenticode SHA-256${subject:+, by $subject}, time-stamp: $stamp"
  rm -rf "$secrets"
else
  signed="no: unsigned (PLCLINK_SIGN_PFX and PLCLINK_SIGN_PASS were not set)"
fi

# ---- packages ---------------------------------------------------------------
# The NuGet package and the wheels go to $tree/packages/, made from the
# binaries above (signed when the kit is); MANIFEST.txt and SHA256SUMS below
# cover them as every other file.
for pack in pack-nuget pack-wheels; do
  python3 "scripts/$pack.py" --version "$version" --x86 "$tree/x86/plclink.dll" --x64 "$tree/x64/plclink.dll" \
    --out "$tree/packages" --epoch "$SOURCE_DATE_EPOCH"
done

# The pages as the kit's: no passage about the repository, optional parts'
# passages only with their part.
python3 scripts/kit-texts.py "$tree"

linker=$(ld.lld --version | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -1)
python3 scripts/kit-pack.py "$tree" "$work/$name.zip" --version "$version" --commit "$commit" \
  --epoch "$SOURCE_DATE_EPOCH" --signed "$signed" --linker "$linker" \
  --info build/kit32/kit-info.txt --info build/kit64/kit-info.txt
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The kit is whole: it replaces the previous one.
rm -rf "${out:?}/$name"
mv "$tree" "$out/$name"
mv -f "$work/$name.zip" "$out/$name.zip"
tree=$out/$name
zip=$out/$name.zip
echo "dist: $zip ($(stat -c %s "$zip") bytes), unpacked in $tree; signed: $sign"
