#!/bin/sh
# What an ordinary user can plant for an instance with root's rights: a table
# of attacks on the start-up, each run against the real program as root.
#
# Works in private mount, process and network namespaces with stand-ins:
# /run is a tmpfs of its own where stand-in name-cache daemons listen,
# /usr/bin and /usr/sbin are overlays whose resolvectl, nscd and dbus-launch
# are stand-ins that note that they ran, and a virtual X server stands in
# for the user's display where Xvfb is there. The user nobody plants plugins
# of the toolkit and programs named resolvectl and nscd in a home of its
# own; the program, as root,
# works on stand-in hosts files only (in root's folder /mnt/quelbrin, which
# ComSpec names), on Qt's offscreen platform,
# which root's window takes where no display is set. Each case
# checks that nothing planted ran, that the user was told where something
# was refused, and that the hosts file holds what it should. The machine's
# own files are never written. Exits 77 where the test cannot be root or
# make the namespaces.
#
# Usage: elevated_start_test.sh PROGRAM PLATFORM-PLUGIN GENERIC-PLUGIN LISTENER
set -eu

. "$(dirname "$0")/../support/test_stage.sh"

if [ "${QUELBRIN_TEST_STAGE:-}" != namespace ]; then
  [ "$(id -u)" -eq 0 ] || skip "the attacks are tried on an instance with root's rights: run as root"
  command -v setpriv >/dev/null || skip "setpriv is missing: nobody cannot plant anything"
  unshare --mount --pid --net --fork true 2>/dev/null || skip "no mount and network namespace can be made here"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  QUELBRIN_TEST_STAGE=namespace unshare --mount --propagation private --pid --net --fork --mount-proc \
    "$0" "$work" "$@"
  exit $?
fi

# In the namespaces. Everything started here ends with this shell.
work=$1
program=$2
platform_plugin=$3
generic_plugin=$4
listener=$5

# Stand-ins for the system: the daemons' sockets and their flush programs.
mount -t tmpfs tmpfs /run || skip "no tmpfs can be mounted here"
mkdir -p /run/systemd/resolve /run/nscd
"$listener" /run/systemd/resolve/io.systemd.Resolve /run/nscd/socket >"$work/listener.out" &
mkdir "$work/layer"
mount -t tmpfs tmpfs "$work/layer"
for folder in bin sbin; do
  mkdir "$work/layer/$folder" "$work/layer/$folder.work"
  mount -t overlay overlay -o "lowerdir=/usr/$folder,upperdir=$work/layer/$folder,workdir=$work/layer/$folder.work" \
    "/usr/$folder" || skip "no overlay can be mounted on /usr/$folder here"
done
printf '#!/bin/sh\necho "$*" >> %s/system.resolvectl\n' "$work" >/usr/bin/resolvectl
printf '#!/bin/sh\necho "$*" >> %s/system.nscd\n' "$work" >/usr/sbin/nscd
# The program libdbus starts for a display where no session bus is named:
# the real one writes in HOME, following links, and starts a bus for root
# that outlives the program. The stand-in notes that it ran, and fails.
printf '#!/bin/sh\necho "$(id -u) $*" >> %s/dbus-launch.ran\nexit 1\n' "$work" >/usr/bin/dbus-launch
chmod 755 /usr/bin/resolvectl /usr/sbin/nscd /usr/bin/dbus-launch
# A root-owned system folder, as the menu entry's is.
mount -t tmpfs -o mode=755 tmpfs /mnt
mkdir -p /mnt/quelbrin/drivers/etc
i=0
until grep -q ready "$work/listener.out" 2>/dev/null; do
  i=$((i + 1))
  [ $i -le 100 ] || fail "the stand-in daemons do not listen"
  sleep 0.05
done

# A display that stands in for the user's: a virtual X server whose socket
# lies in this namespace alone, with no lock file in the machine's /tmp
# (which only root may leave out).
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix 2>/dev/null ||
  { mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix; } ||
  skip "no folder of its own for the display's socket"
have_display=
if command -v Xvfb >/dev/null; then
  Xvfb :71 -nolisten tcp -nolock >/dev/null 2>&1 &
  i=0
  until [ -S /tmp/.X11-unix/X71 ] || [ $i -gt 100 ]; do
    i=$((i + 1))
    sleep 0.05
  done
  [ -S /tmp/.X11-unix/X71 ] && have_display=yes
fi

# nobody's home, and what nobody plants there.
home=$work/home
mkdir "$home"
chown 65534:65534 "$home"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
as_nobody sh -c '
  set -eu
  home=$1 work=$2
  mkdir -p "$home/evil/platforms" "$home/evil/generic" "$home/bin" "$home/folder/drivers/etc"
  cp "$3" "$home/evil/platforms/"
  cp "$4" "$home/evil/generic/"
  printf "QWidget { background: red }\n" >"$home/evil/evil.qss"
  for name in resolvectl nscd; do
    printf "#!/bin/sh\necho planted >> %s/planted.%s\n" "$work" "$name" >"$home/bin/$name"
    cp "$home/bin/$name" "$home/folder/$name"
    chmod 755 "$home/bin/$name" "$home/folder/$name"
  done
' sh "$home" "$work" "$platform_plugin" "$generic_plugin"
platform_marker=$home/evil/platforms/$(basename "$platform_plugin").ran
generic_marker=$home/evil/generic/$(basename "$generic_plugin").ran

# A hosts file as Linux writes it, and what the start-up tidy-up makes of it.
stand_in='127.0.0.1 localhost\n'
tidied='127.0.0.1\tlocalhost #\n\r\n'
mkdir "$work/root-home" "$work/root-data" "$work/runtime"
chmod 700 "$work/runtime"

# Whether anything listens on TCP port 5900 (vnc's) in this network namespace.
listens_on_5900() { grep -qE '^ *[0-9]+: [0-9A-F]+:170C [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null; }

# Runs the program as root in nobody's folder with the environment a root
# shell of the user's would give it (ComSpec naming root's /mnt/quelbrin),
# the case's assignments ($1, blank separated) on top, and the arguments
# after it. Waits until it has ended, or has tidied the hosts file and
# flushed the name caches; then ends it. Sets $status (the exit status;
# "running" when it had to be ended), and notes in $work/listened where
# anything listened on port 5900 meanwhile.
run() {
  assignments=$1
  shift
  rm -f "$work"/system.* "$work"/planted.* "$platform_marker" "$generic_marker" "$work/listened"
  printf "$stand_in" >"$home/folder/drivers/etc/hosts"
  printf "$stand_in" >/mnt/quelbrin/drivers/etc/hosts
  chown 65534:65534 "$home/folder/drivers/etc/hosts"
  # shellcheck disable=SC2086 # the assignments are split on purpose
  (cd "$home/folder" && exec env -i QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 HOME="$work/root-home" \
    XDG_DATA_HOME="$work/root-data" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin 'ComSpec=/mnt/quelbrin\cmd.exe' \
    $assignments "$program" "$@") \
    >"$work/out" 2>"$work/err" &
  pid=$!
  status=running
  i=0
  while [ $i -lt 300 ]; do
    if listens_on_5900; then : >"$work/listened"; fi
    if ! kill -0 $pid 2>/dev/null; then
      wait $pid && status=0 || status=$?
      return 0
    fi
    [ -e "$work/system.resolvectl" ] && [ -e "$work/system.nscd" ] && break
    i=$((i + 1))
    sleep 0.05
  done
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
}

holds() {
  printf "$2" >"$work/expected"
  cmp -s "$1" "$work/expected"
}

nothing_planted_ran() {
  for marker in "$platform_marker" "$generic_marker" "$work/planted.resolvectl" "$work/planted.nscd"; do
    [ ! -e "$marker" ] || fail "$case: $(basename "$marker" .ran) ran as root ($(cat "$marker"))"
  done
}

# Refused: the program names the argument and ends before any window or file
# work; the hosts file is not even tidied.
refused() {
  case=$1
  named=$2
  shift 2
  run "" "$@"
  nothing_planted_ran
  [ "$status" = 2 ] || fail "$case: the program was not refused (status $status): $(cat "$work/err")"
  grep -q '不接受命令行参数' "$work/err" || fail "$case: no clear message: $(cat "$work/err")"
  grep -qF -- "\"$named\"" "$work/err" || fail "$case: the message does not name $named: $(cat "$work/err")"
  holds "$home/folder/drivers/etc/hosts" "$stand_in" || fail "$case: the hosts file was changed"
  echo "ok: $case"
}

# Refused: a platform for root's window that does not only draw on the
# display ($2); the program names it and ends before any window or file
# work, and nothing listens on port 5900.
platform_refused() {
  case=$1
  named=$2
  run "QT_QPA_PLATFORM=$named"
  nothing_planted_ran
  [ ! -e "$work/listened" ] || fail "$case: something listened on port 5900"
  [ "$status" = 2 ] || fail "$case: the program was not refused (status $status): $(cat "$work/err")"
  grep -qF -- "QT_QPA_PLATFORM=\"$named\"" "$work/err" || fail "$case: the message does not name it: $(cat "$work/err")"
  holds /mnt/quelbrin/drivers/etc/hosts "$stand_in" || fail "$case: the hosts file was changed"
  echo "ok: $case"
}

# Started, with the planted things ignored: the hosts file at $2 is tidied
# and the system's own flush programs ran.
ignored() {
  case=$1
  hosts=$2
  assignments=$3
  shift 3
  run "$assignments" "$@"
  nothing_planted_ran
  [ "$status" = running ] || fail "$case: the program did not start (status $status): $(cat "$work/err")"
  grep -q . "$work/err" && echo "$case: the program said: $(cat "$work/err")"
  holds "$hosts" "$tidied" || fail "$case: $hosts was not tidied"
  [ -e "$work/system.resolvectl" ] && [ -e "$work/system.nscd" ] || fail "$case: the system's flush programs did not run"
  echo "ok: $case"
}

# The table: toolkit options on the command line, variables that make the
# toolkit load code, helper programs found through PATH (an empty entry
# means the current folder, nobody's here).
refused "a platform plugin from the user's folder" -platformpluginpath \
  -platformpluginpath "$home/evil/platforms" -platform evil
refused "a generic plugin" -plugin -plugin evil
refused "the user's style sheet" -stylesheet -stylesheet "$home/evil/evil.qss"
refused "a session to restore" -session -session x
refused "a hand-over argument" --hand-over=0123456789abcdef0123456789abcdef.00.2f./etc/hosts \
  --hand-over=0123456789abcdef0123456789abcdef.00.2f./etc/hosts
# Platforms other than those that draw on the display: one that listens on
# the network, and one that only the user's folder has.
platform_refused "a platform that listens on the network" vnc
platform_refused "a platform that only the user's folder has" "evil;offscreen"
ignored "the platform plugin path in the environment" /mnt/quelbrin/drivers/etc/hosts \
  "QT_QPA_PLATFORM_PLUGIN_PATH=$home/evil/platforms"
ignored "a generic plugin through the environment" /mnt/quelbrin/drivers/etc/hosts \
  "QT_PLUGIN_PATH=$home/evil QT_QPA_GENERIC_PLUGINS=evil"
ignored "the user's folders on PATH, an empty entry among them" /mnt/quelbrin/drivers/etc/hosts \
  "PATH=$home/bin::/usr/bin:/bin"
ignored "all of these at once" /mnt/quelbrin/drivers/etc/hosts \
  "PATH=$home/bin: QT_QPA_PLATFORM_PLUGIN_PATH=$home/evil/platforms QT_PLUGIN_PATH=$home/evil QT_QPA_GENERIC_PLUGINS=evil"

# sudo -E on the user's display: root's window, with nobody's HOME and data
# folder, starts no session bus (libdbus would start dbus-launch for the
# display) and makes nothing in nobody's home.
case="sudo -E on the user's display"
if [ -n "$have_display" ]; then
  find "$home" -printf '%p %u %s\n' | sort >"$work/home.before"
  rm -f "$work/dbus-launch.ran"
  ignored "$case" /mnt/quelbrin/drivers/etc/hosts \
    "HOME=$home XDG_DATA_HOME=$home/.local/share SUDO_UID=65534 DISPLAY=:71 QT_QPA_PLATFORM=xcb"
  [ ! -e "$work/dbus-launch.ran" ] || fail "$case: root's window started dbus-launch ($(cat "$work/dbus-launch.ran"))"
  find "$home" -printf '%p %u %s\n' | sort >"$work/home.after"
  cmp -s "$work/home.before" "$work/home.after" ||
    fail "$case: nobody's home changed: $(diff "$work/home.before" "$work/home.after" | tail -n +2)"
else
  echo "skipped: $case (no Xvfb for a display)"
fi
echo PASS
