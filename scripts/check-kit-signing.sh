#!/usr/bin/env bash
# Signing: a release without a certificate is refused; then makes a throwaway
# self-signed code-signing certificate, builds a release signed with it
# (PLCLINK_RELEASE, PLCLINK_SIGN_PFX, PLCLINK_SIGN_PASS) into build/kit-signed,
# and checks that every .dll and .exe verifies against that certificate (also
# by the README's own osslsigncode -CAfile command), that the zip's checksum
# file does by its detached signature (the README's openssl cms command),
# that the manifest and the README say release, publisher and contact, and
# not for an unsigned kit; that the password shows in no log and in no command line of the
# process list, that a run whose signing fails leaves that kit as it was and
# nothing half-made, and (check-kit.sh) that the signed kit still loads and
# exchanges under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
work=build/kit-signed
fail() { echo "check-kit-signing: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/cert"
contact=support@plclink.example.com
# A release is signed: asked for without a certificate, it is refused before
# anything is built, and no kit or half-made folder is left.
if PLCLINK_RELEASE=1 PLCLINK_CONTACT=$contact PLCLINK_DIST_DIR=$work/unsigned \
  env -u PLCLINK_SIGN_PFX -u PLCLINK_SIGN_PASS bash scripts/dist.sh >"$work/unsigned.log" 2>&1; then
  fail "make dist made a release without a certificate"
fi
grep -q "a release is signed" "$work/unsigned.log" || { cat "$work/unsigned.log" >&2; fail "the unsigned release failed for another reason"; }
[ -z "$(find "$work/unsigned" -mindepth 1 2>/dev/null)" ] || fail "the refused release left $(find "$work/unsigned" -mindepth 1 | head -3)"
chmod 700 "$work/cert"
cert=$work/cert
pass="throwaway-$RANDOM$RANDOM"
(umask 077 && printf '%s' "$pass" >"$cert/pass")
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=plclink kit test signer/O=plclink" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,codeSigning" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -keyout "$cert/key.pem" -out "$cert/cert.pem" >/dev/null 2>&1 || fail "openssl could not make the certificate"
openssl pkcs12 -export -inkey "$cert/key.pem" -in "$cert/cert.pem" -out "$cert/signer.pfx" \
  -passout "file:$cert/pass" || fail "openssl could not make the PKCS#12 file"

# A release is made from a commit without changes: a copy of the checkout's
# HEAD when this one has any.
release_env=(PLCLINK_RELEASE=1 "PLCLINK_CONTACT=$contact")
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-kit-signing: note: uncommitted changes; the signed kit is no release"
  release_env=(PLCLINK_RELEASE= "PLCLINK_CONTACT=$contact")
fi
env "${release_env[@]}" PLCLINK_SIGN_PFX=$cert/signer.pfx PLCLINK_SIGN_PASS=$pass PLCLINK_DIST_DIR=$work \
  bash scripts/dist.sh >"$work/dist.log" 2>&1 &
dist=$!
# The process list, sampled while the kit is made and signed, must not show
# the password (compared in the shell, so that no command line holds it).
seen=""
while kill -0 "$dist" 2>/dev/null; do
  list=$(ps -eo args 2>/dev/null || true)
  [[ "$list" == *"$pass"* ]] && seen=yes
  sleep 0.05
done
wait "$dist" || { cat "$work/dist.log" >&2; fail "make dist with a certificate failed"; }
[ -z "$seen" ] || fail "the password showed in the process list while the kit was signed"
! grep -qF "$pass" "$work/dist.log" || fail "the password shows in the log of make dist"
tree=$(find "$work" -maxdepth 1 -type d -name 'plclink-*-windows' | head -1)
[ -n "$tree" ] || fail "no kit in $work"
grep -qE '^signed: +yes: every \.dll and \.exe, Authenticode SHA-256, by .*plclink kit test signer' "$tree/docs/MANIFEST.txt" ||
  fail "MANIFEST.txt does not say the kit is signed: $(grep '^signed:' "$tree/docs/MANIFEST.txt")"
! grep -rqF "$pass" "$tree" || fail "the password is in the kit"
count=0
while IFS= read -r -d '' f; do
  osslsigncode verify -CAfile "$cert/cert.pem" -in "$f" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "${f#"$tree"/} does not verify against the test certificate"; }
  count=$((count + 1))
done < <(find "$tree" -type f \( -name '*.dll' -o -name '*.exe' \) -print0 | sort -z)
[ "$count" -ge 6 ] || fail "only $count binaries signed"
# The zip's checksum file: signed by the same certificate, by the README's command.
zip=$tree.zip
[ -f "$zip.sha256.p7s" ] || fail "no $(basename "$zip").sha256.p7s beside the signed kit's zip"
read -ra words <<<"$(grep -m1 '^openssl cms -verify ' "$tree/README.md")"
[ "${#words[@]}" -gt 0 ] || fail "the README gives no openssl cms -verify command"
for i in "${!words[@]}"; do
  case ${words[$i]} in
    ca.pem) words[i]=$PWD/$cert/cert.pem ;;
    NUL) words[i]=/dev/null ;;
  esac
done
(cd "$work" && "${words[@]}") >"$work/cms.log" 2>&1 || { cat "$work/cms.log" >&2; fail "the README's \"${words[*]}\" does not verify the zip's checksum file"; }
grep -q "Verification successful" "$work/cms.log" || fail "openssl cms did not say the checksum file verifies"
{ printf 'f'; cat "$zip.sha256"; } >"$work/forged.sha256"
! openssl cms -verify -binary -inform DER -purpose any -CAfile "$cert/cert.pem" -in "$zip.sha256.p7s" \
  -content "$work/forged.sha256" -out /dev/null >/dev/null 2>&1 || fail "the signature verifies a changed checksum file"
# What the kit says of itself: a release, by whom, whom to ask.
if [ "${release_env[0]}" = PLCLINK_RELEASE=1 ]; then
  grep -qx 'kind:      release' "$tree/docs/MANIFEST.txt" || fail "MANIFEST.txt of the signed release does not say release"
  grep -q "This kit is a release," "$tree/README.md" || fail "the README of the signed release does not say release"
fi
grep -qx "contact:   $contact" "$tree/docs/MANIFEST.txt" || fail "MANIFEST.txt does not name the contact $contact"
grep -qF "Questions and problem reports: $contact." "$tree/README.md" || fail "the README does not name the contact $contact"
# A binary signed by someone else must not pass for ours.
other=$work/other
mkdir -p "$other"
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=someone else" -keyout "$other/key.pem" -out "$other/cert.pem" >/dev/null 2>&1
! osslsigncode verify -CAfile "$other/cert.pem" -in "$tree/x86/plclink.dll" >/dev/null 2>&1 ||
  fail "x86/plclink.dll verifies against a certificate that did not sign it"
# The README's command for a private CA, word for word but the file names.
read -ra words <<<"$(grep -m1 '^osslsigncode verify -CAfile ' "$tree/README.md")"
[ "${#words[@]}" -gt 0 ] || fail "the README gives no osslsigncode verify -CAfile command"
for i in "${!words[@]}"; do [ "${words[$i]}" = ca.pem ] && words[i]=$PWD/$cert/cert.pem; done
(cd "$tree" && "${words[@]}") >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "the README's \"${words[*]}\" does not verify the signed kit"; }

# A run whose signing fails (a wrong password) fails, keeps the signed kit
# and its zip byte for byte, and leaves no half-made folder behind.
before=$(cd "$work" && find . -path ./cert -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)
if PLCLINK_SIGN_PFX=$cert/signer.pfx PLCLINK_SIGN_PASS="wrong-$pass" PLCLINK_DIST_DIR=$work \
  bash scripts/dist.sh >"$work/failed.log" 2>&1; then
  fail "make dist with a wrong password did not fail"
fi
grep -q "signing .* failed" "$work/failed.log" || { cat "$work/failed.log" >&2; fail "make dist with a wrong password failed, but not at signing"; }
! grep -qF "$pass" "$work/failed.log" || fail "the password shows in the log of the failed make dist"
after=$(cd "$work" && find . -path ./cert -prune -o -path ./failed.log -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)
[ "$before" = "$after" ] || fail "a failed signing run changed the previous kit:
$(diff <(echo "$before") <(echo "$after") || true)"
left=$(find "$work" -mindepth 1 -maxdepth 1 -name '.plclink-*')
[ -z "$left" ] || fail "a failed signing run left $left"

bash scripts/check-kit.sh "$tree"
echo "check-kit-signing: $count binaries signed, each verifies against the test certificate (also by the README's command); a failed signing run keeps the kit; the signed kit passes the kit check"
rm -rf "$cert" "$other"
