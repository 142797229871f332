#!/usr/bin/env bash
# make dist: the release kit for Windows integrators,
#   dist/plclink-<version>-windows.zip and the same tree unpacked beside it;
#   dist/plclink-<version>-windows.zip.sha256, the zip's checksum, and when
#   the kit is signed dist/plclink-<version>-windows.zip.sha256.p7s, a
#   detached CMS signature of that checksum file by the same certificate.
# Builds the kit trees (kit32, kit64: clang + lld, PDBs), stages their files
# (cmake/kit.cmake lists them), signs every .dll and .exe when a certificate
# is given, adds the packages, makes the pages the kit's, writes the
# manifest and the checksums, and zips. All of it happens in a folder of its
# own; only a kit made to the end replaces the previous one, so a failed run
# (a build, a signature) leaves the last kit as it was and nothing half-made.
#
#   PLCLINK_SIGN_PFX, PLCLINK_SIGN_PASS   PKCS#12 file and its password: sign
#   PLCLINK_SIGN_TIMESTAMP_URL            optional RFC 3161 time-stamp server
#   PLCLINK_RELEASE=1                     a release: only signed, from a commit
#                                         without changes, with a contact
#   PLCLINK_PUBLISHER                     who publishes the kit (default: the
#                                         copyright holder of LICENSE)
#   PLCLINK_CONTACT                       an e-mail address or https:// URL for
#                                         support (a release needs one)
#   PLCLINK_SOURCE_URL                    optional https:// URL of the source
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

# Who publishes the kit and where to turn: they go into the README and the
# manifest as text, so only plain one-line values are taken.
release=${PLCLINK_RELEASE:-}
[[ "$release" =~ ^(|0|1)$ ]] || fail "PLCLINK_RELEASE must be 1 (a release) or unset, not \"$release\""
[ "$release" = 1 ] || release=""
holder=$(sed -nE 's/^Copyright \(c\) [0-9]{4}(-[0-9]{4})? (.*)$/\2/p' LICENSE | head -1)
publisher=${PLCLINK_PUBLISHER:-$holder}
contact=${PLCLINK_CONTACT:-}
source_url=${PLCLINK_SOURCE_URL:-}
[[ "$publisher" =~ ^[[:alnum:]][[:alnum:][:space:].,\'\&()-]*$ ]] && [ ${#publisher} -le 100 ] ||
  fail "PLCLINK_PUBLISHER: a name of letters, digits, spaces and .,'&()- (at most 100), not \"$publisher\""
if [ -n "$contact" ]; then
  [[ "$contact" =~ ^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$ || "$contact" =~ ^https://[A-Za-z0-9.-]+(/[A-Za-z0-9._~/%+=-]*)?$ ]] ||
    fail "PLCLINK_CONTACT: an e-mail address or an https:// URL, not \"$contact\""
fi
if [ -n "$source_url" ]; then
  [[ "$source_url" =~ ^https://[A-Za-z0-9.-]+(/[A-Za-z0-9._~/%+=-]*)?$ ]] ||
    fail "PLCLINK_SOURCE_URL: an https:// URL, not \"$source_url\""
fi
# A release is signed, built from a commit as it is, and says whom to ask.
if [ -n "$release" ]; then
  [ -n "${PLCLINK_SIGN_PFX:-}" ] && [ -n "${PLCLINK_SIGN_PASS:-}" ] ||
    fail "a release is signed: PLCLINK_RELEASE=1 needs PLCLINK_SIGN_PFX and PLCLINK_SIGN_PASS"
  [[ "$commit" =~ ^[0-9a-f]{40}$ ]] || fail "a release is built from a commit without changes, not from $commit"
  [ -n "$contact" ] || fail "a release names a contact: PLCLINK_RELEASE=1 needs PLCLINK_CONTACT"
fi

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
  # The key and certificate for the zip's checksum signature, below; only
  # we can read them, and they go with the secrets.
  (umask 077 && openssl pkcs12 -in "$PLCLINK_SIGN_PFX" -passin "file:$secrets/pass" -nodes \
    -out "$secrets/signer.pem" >"$secrets/log" 2>&1) || { cat "$secrets/log" >&2; fail "reading the key of $PLCLINK_SIGN_PFX failed"; }
  rm -f "$secrets/pass"
else
  signed="no: the binaries carry no signature"
fi
if [ -n "$release" ]; then
  kind="release"
else
  kind="development build, not a release"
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
# What the kit's checks run on, for the README's table of what is tested how.
tested=(--value "WINE=Wine $(wine --version 2>/dev/null | sed -E 's/^wine-//; s/ .*//')"
  --value "CLANG=clang $(clang -dumpversion)"
  --value "MINGW_GCC=$(x86_64-w64-mingw32-gcc -dumpversion | sed 's/-.*//')"
  --value "MONO=$(mono --version | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -1)"
  --value "NUGET=$(dpkg-query -W -f='${Version}' nuget 2>/dev/null | grep -oE '^[0-9]+\.[0-9]+\.[0-9]+')"
  --value "PYTHON=$(python3 -c 'import platform; print(platform.python_version())')")
python3 scripts/kit-pack.py "$tree" "$work/$name.zip" --version "$version" --commit "$commit" \
  --epoch "$SOURCE_DATE_EPOCH" --signed "$signed" --linker "$linker" --kind "$kind" \
  --publisher "$publisher" --contact "$contact" --source "$source_url" "${tested[@]}" \
  --info build/kit32/kit-info.txt --info build/kit64/kit-info.txt
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The zip's checksum beside it, and, when signed, a detached signature of
# that file by the certificate that signed the binaries.
(cd "$work" && sha256sum "$name.zip" >"$name.zip.sha256")
if [ "$sign" = yes ]; then
  openssl cms -sign -binary -md sha256 -in "$work/$name.zip.sha256" -signer "$secrets/signer.pem" \
    -outform DER -out "$work/$name.zip.sha256.p7s" >"$secrets/log" 2>&1 ||
    { cat "$secrets/log" >&2; fail "signing $name.zip.sha256 failed"; }
  rm -rf "$secrets"
fi

# The kit is whole: it replaces the previous one.
rm -rf "${out:?}/$name"
mv "$tree" "$out/$name"
mv -f "$work/$name.zip" "$out/$name.zip"
mv -f "$work/$name.zip.sha256" "$out/$name.zip.sha256"
# A signature of the previous zip's checksum would not fit this one.
rm -f "$out/$name.zip.sha256.p7s"
[ "$sign" = no ] || mv -f "$work/$name.zip.sha256.p7s" "$out/$name.zip.sha256.p7s"
tree=$out/$name
zip=$out/$name.zip
echo "dist: $zip ($(stat -c %s "$zip") bytes), unpacked in $tree, checksum in $zip.sha256; signed: $sign${release:+; a release}"
