#!/bin/sh
# The signatures of the downloads that scripts/package --sign CERT KEY
# --openpgp-key FILE made in DIST, checked as a user checks them, with only
# what DIST holds (the certificate Quelbrin-signing.pem and the public key
# Quelbrin-openpgp.asc):
# - the installer and the executable in each zip carry an Authenticode
#   signature of SHA-256 by the certificate, which osslsigncode verifies (the
#   uninstaller's is checked once installed, by windows_packages_test.sh);
# - each download's detached signature, FILE.p7s, verifies with openssl;
# - SHA256SUMS.asc verifies with gpgv;
# - a copy with one byte changed fails each of these checks.
# Exits 77 when DIST holds unsigned downloads or none.
#
# Usage: signatures_test.sh DIST
set -eu
dist=$1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cert=$dist/Quelbrin-signing.pem
[ -f "$cert" ] || {
  echo "SKIP: no signed downloads in $dist: make them with scripts/package --sign CERT KEY" >&2
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# changed FILE: a copy of FILE with one byte, in its middle, changed.
changed() {
  out=$work/changed-${1##*/}
  cp "$1" "$out"
  size=$(stat -c %s "$1")
  at=$((size / 2))
  byte=$(od -An -tu1 -j "$at" -N 1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$out" bs=1 seek="$at" conv=notrunc status=none
  cmp -s "$1" "$out" && fail "could not change a byte of $1"
  echo "$out"
}

authenticode() { osslsigncode verify -CAfile "$cert" -in "$1" >"$work/verify.log" 2>&1; }
setup=$(ls "$dist"/Quelbrin-*-setup.exe)
exes="$setup"
for zip in "$dist"/Quelbrin-*-windows-*.zip; do
  arch=${zip%.zip}
  arch=${arch##*-}
  mkdir "$work/$arch"
  unzip -q -d "$work/$arch" "$zip"
  exes="$exes $work/$arch/Quelbrin/Quelbrin.exe"
done
for exe in $exes; do
  authenticode "$exe" || { cat "$work/verify.log" >&2; fail "osslsigncode does not verify $exe"; }
  grep -q 'Message digest algorithm *: *SHA256' "$work/verify.log" || fail "$exe is not signed with SHA-256"
  authenticode "$(changed "$exe")" && fail "osslsigncode verifies $exe with a byte changed"
done

cms() { openssl cms -verify -binary -inform DER -in "$2" -content "$1" -CAfile "$cert" -purpose any -out /dev/null 2>/dev/null; }
for f in "$setup" "$dist"/Quelbrin-*.zip "$dist"/quelbrin_*.deb; do
  [ -f "$f.p7s" ] || fail "${f##*/} has no detached signature"
  cms "$f" "$f.p7s" || fail "openssl does not verify ${f##*/}.p7s"
  cms "$(changed "$f")" "$f.p7s" && fail "openssl verifies ${f##*/}.p7s for a changed ${f##*/}"
done

[ -f "$dist/SHA256SUMS.asc" ] || fail "SHA256SUMS has no OpenPGP signature"
gpg --batch --quiet --dearmor <"$dist/Quelbrin-openpgp.asc" >"$work/keyring.gpg" 2>/dev/null
gpgv --keyring "$work/keyring.gpg" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 2>"$work/gpgv.log" ||
  { cat "$work/gpgv.log" >&2; fail "gpgv does not verify SHA256SUMS.asc"; }
gpgv --keyring "$work/keyring.gpg" "$dist/SHA256SUMS.asc" "$(changed "$dist/SHA256SUMS")" 2>/dev/null &&
  fail "gpgv verifies SHA256SUMS.asc for a changed SHA256SUMS"
echo PASS
