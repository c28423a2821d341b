#!/bin/sh
# The installed program reaches the system's hosts file from the menu and the
# current folder's from a terminal.
#
# Installs the build into a temporary prefix whose name needs quoting in a
# desktop entry, or unpacks the Debian package, whose prefix is /usr, to be
# shown over /usr; then works in private mount and process namespaces, where
# /etc is an overlay over the real one that shows a stand-in hosts file and
# takes every write: the machine's own /etc/hosts is never written. There
# - the installed program, started without ComSpec in a folder of its own,
#   tidies that folder's drivers/etc/hosts and leaves /etc/hosts alone;
# - the installed menu entry, checked by desktop-file-validate (one main
#   category, so that menus list it once) and started as
#   it stands by GLib's desktop-entry launcher (gio launch), tidies /etc/hosts
#   through the program's system folder, whose link stays a link.
# The program runs on Qt's offscreen platform and stays in its event loop; it
# is ended once the file has been tidied. Exits 77 where the system lets no
# mount namespace or overlay be made.
#
# Usage: menu_entry_test.sh BUILD-FOLDER CMAKE
#        menu_entry_test.sh --deb PACKAGE.deb
set -eu

# A hosts file as Linux writes it, and what the start-up tidy-up makes of it
# (the program ends every file it writes with CR LF).
stand_in='127.0.0.1 localhost\n0.0.0.0    ads.example.net\n'
tidied='127.0.0.1\tlocalhost #\n0.0.0.0\tads.example.net\n\r\n'

. "$(dirname "$0")/../support/test_stage.sh"

# Waits until file $1 holds the bytes printf makes of $2; fails after 30 s.
wait_for_content() {
  printf "$2" >"$work/expected"
  i=0
  while ! cmp -s "$1" "$work/expected"; do
    i=$((i + 1))
    [ $i -le 300 ] || { od -c "$1" >&2; fail "$1 was not tidied"; }
    sleep 0.1
  done
}

# Ends the installed program; only this namespace's processes are visible.
end_program() {
  pids=
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$prefix/bin/quelbrin" ] && pids="$pids ${p#/proc/}"
  done
  [ -n "$pids" ] || fail "the program is not running: it should stay in its event loop"
  kill $pids
}

if [ "${QUELBRIN_TEST_STAGE:-}" != namespace ]; then
  for tool in gio desktop-file-validate unshare; do
    command -v $tool >/dev/null || fail "$tool is missing"
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if [ "$1" = --deb ]; then
    prefix=/usr
    usr="$work/root/usr"
    dpkg-deb -x "$2" "$work/root"
  else
    # Blanks, $ and % must be quoted and escaped in the entry's Exec key.
    prefix="$work/install prefix \$HOME %f"
    usr=
    "$2" --install "$1" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
  fi
  cp /etc/hosts "$work/machine-hosts"

  # Root makes the namespaces itself; an ordinary user needs a user namespace.
  userns=
  [ "$(id -u)" -eq 0 ] || userns=--map-root-user
  unshare $userns --mount --pid --fork true 2>/dev/null || skip "no mount namespace can be made here"
  status=0
  QUELBRIN_TEST_STAGE=namespace unshare $userns --mount --propagation private --pid --fork --mount-proc \
    "$0" "$work" "$prefix" "$usr" || status=$?
  cmp -s /etc/hosts "$work/machine-hosts" || fail "the machine's own /etc/hosts changed"
  exit $status
fi

# In the namespaces. Everything started here ends with this shell.
work=$1
prefix=$2
# The unpacked package's files over the system's own.
[ -z "$3" ] || mount -t overlay overlay -o "lowerdir=$3:/usr" /usr || skip "no overlay can be mounted on /usr here"
mkdir "$work/layer"
mount -t tmpfs tmpfs "$work/layer"
mkdir "$work/layer/upper" "$work/layer/work"
printf "$stand_in" >"$work/layer/upper/hosts"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/layer/upper,workdir=$work/layer/work" /etc ||
  skip "no overlay can be mounted on /etc here"

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/runtime"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset DISPLAY WAYLAND_DISPLAY ComSpec
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# From a terminal: the current folder's drivers/etc/hosts.
mkdir -p "$work/folder/drivers/etc"
printf "$stand_in" >"$work/folder/drivers/etc/hosts"
(cd "$work/folder" && exec "$prefix/bin/quelbrin") &
wait_for_content "$work/folder/drivers/etc/hosts" "$tidied"
end_program
wait
printf "$stand_in" >"$work/expected"
cmp -s /etc/hosts "$work/expected" || fail "started from a terminal, the program changed /etc/hosts"

# From the menu: /etc/hosts, through the link in the program's system folder.
entry=$prefix/share/applications/quelbrin.desktop
desktop-file-validate "$entry" >"$work/validate" || true
grep -v ': hint: ' "$work/validate" >&2 && fail "desktop-file-validate finds fault with $entry"
# A hint only, but with two main categories menus list the program twice.
grep -F 'more than one main category' "$work/validate" >&2 && fail "$entry has more than one main category"
# Every backslash in a value starts one of the escapes \s \n \t \r \\:
# desktop-file-validate and gio let a stray one through.
grep -v '^#' "$entry" | sed 's/\\[sntr\\]//g' | grep -F '\' >&2 && fail "$entry has a backslash that escapes nothing"
(cd "$HOME" && gio launch "$entry") || fail "gio could not start $entry"
wait_for_content /etc/hosts "$tidied"
end_program
link=$prefix/lib/quelbrin/drivers/etc/hosts
[ -L "$link" ] && [ "$(readlink "$link")" = /etc/hosts ] || fail "$link is no longer a link to /etc/hosts"
[ -f /etc/hosts ] && [ ! -L /etc/hosts ] || fail "/etc/hosts is no longer a plain file"
if [ -z "$3" ]; then
  cmp -s "$prefix/share/doc/quelbrin/LICENSE" "$(dirname "$0")/../../LICENSE" || fail "LICENSE is not installed"
fi
echo PASS
