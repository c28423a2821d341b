#!/bin/sh
# Makes throw-away signing keys in DIR, for the tests of signed downloads:
#   cert.pem, key.pem   a self-signed code-signing certificate and its key
#   openpgp.pgp         an OpenPGP secret key, made in 2020, so that it is
#                       older than any SOURCE_DATE_EPOCH it signs at
# None has a passphrase; none leaves DIR.
#
# Usage: make_test_keys.sh DIR
set -eu
dir=$1
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" -days 3650 \
  -subj "/CN=Quelbrin test signing" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
home=$dir/gnupg
mkdir -m 700 "$home"
gpg --homedir "$home" --batch --quiet --faked-system-time '1577836800!' --passphrase '' \
  --quick-gen-key 'Quelbrin test signing <test@quelbrin.example.org>' ed25519 sign never 2>/dev/null
gpg --homedir "$home" --batch --export-secret-keys >"$dir/openpgp.pgp"
gpgconf --homedir "$home" --kill all 2>/dev/null || true
rm -rf "$home"
