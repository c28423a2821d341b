#!/bin/sh
# Runs a test program as an ordinary user. Root ignores permission bits, so
# when started as root the program is copied where any user may run it and
# started as nobody.
set -eu
prog=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  exec "$prog" "$@"
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$prog" "$dir/"
chmod 755 "$dir" "$dir/$(basename "$prog")"
mkdir "$dir/tmp"
chown 65534:65534 "$dir/tmp"
cd "$dir"
export TMPDIR="$dir/tmp"
setpriv --reuid=65534 --regid=65534 --clear-groups -- "$dir/$(basename "$prog")" "$@"
