#!/bin/sh
# The Debian package that scripts/package made in DIST:
# - lintian reports no error and no warning;
# - it depends on a CJK font and recommends pkexec;
# - unpacked, it holds the program, the menu entry, the icon, the manual page
#   quelbrin(1), the icon in the theme's sizes from 16 to 256 (AppStream
#   takes the 64 and 128 pixel ones), the AppStream metainfo (valid for appstreamcli --pedantic),
#   a machine-readable copyright file and the polkit action, valid and naming
#   /usr/bin/quelbrin;
# - shown over /usr in a private namespace, its menu entry edits /etc/hosts
#   (a stand-in) and, from a terminal, the current folder's hosts file
#   (tests/install/menu_entry_test.sh --deb).
# Exits 77 when DIST holds no package.
#
# Usage: deb_test.sh DIST CMAKE
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dist=$1
cmake=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

deb=$(ls "$dist"/quelbrin_*_amd64.deb 2>/dev/null) || {
  echo "SKIP: no package in $dist: make it with scripts/package" >&2
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lintian --fail-on error,warning "$deb" || fail "lintian finds fault with $deb"

dpkg-deb -f "$deb" Depends | grep -q 'fonts-wqy-microhei' || fail "the package does not depend on a CJK font"
dpkg-deb -f "$deb" Recommends | grep -q 'pkexec' || fail "the package does not recommend pkexec"

root=$work/root
dpkg-deb -x "$deb" "$root"
icons=
for size in 16 22 24 32 48 64 128 256; do icons="$icons usr/share/icons/hicolor/${size}x$size/apps/quelbrin.png"; done
for f in usr/bin/quelbrin usr/share/applications/quelbrin.desktop $icons \
  usr/share/man/man1/quelbrin.1.gz usr/share/metainfo/org.example.quelbrin.metainfo.xml \
  usr/share/doc/quelbrin/copyright usr/share/polkit-1/actions/org.example.quelbrin.write-hosts.policy \
  usr/libexec/quelbrin/quelbrin-helper; do
  [ -f "$root/$f" ] || fail "the package has no /$f"
done
[ "$(readlink "$root/usr/lib/quelbrin/drivers/etc/hosts")" = /etc/hosts ] ||
  fail "/usr/lib/quelbrin/drivers/etc/hosts is not a link to /etc/hosts"

appstreamcli validate --pedantic --no-net "$root/usr/share/metainfo/org.example.quelbrin.metainfo.xml" ||
  fail "appstreamcli finds fault with the metainfo"
[ "$(head -n 1 "$root/usr/share/doc/quelbrin/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in Debian's machine-readable form"
zcat "$root/usr/share/man/man1/quelbrin.1.gz" | grep -q '^\.TH QUELBRIN 1 ' || fail "the manual page is not quelbrin(1)"
"$cmake" -DPOLICY="$root/usr/share/polkit-1/actions/org.example.quelbrin.write-hosts.policy" \
  -DHELPER=/usr/libexec/quelbrin/quelbrin-helper -P "$here/../resources/check_policy.cmake" ||
  fail "the polkit action is not the installed helper's"

"$here/../install/menu_entry_test.sh" --deb "$deb"
