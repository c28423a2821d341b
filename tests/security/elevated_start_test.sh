#!/bin/sh
# What an ordinary user can plant for an instance with root's rights: a table
# of attacks on the start-up, each run against the real program as root.
#
# Works in private mount and process namespaces with stand-ins: /run is a
# tmpfs of its own where stand-in name-cache daemons listen, and /usr/bin and
# /usr/sbin are overlays whose resolvectl and nscd are stand-ins that note
# that they ran. The user nobody plants plugins of the toolkit and programs
# named resolvectl and nscd in a home of its own; the program, as root,
# works on stand-in hosts files only, on Qt's offscreen platform. Each case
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
  again_in_namespaces "$0" "$@"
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
chmod 755 /usr/bin/resolvectl /usr/sbin/nscd
i=0
until grep -q ready "$work/listener.out" 2>/dev/null; do
  i=$((i + 1))
  [ $i -le 100 ] || fail "the stand-in daemons do not listen"
  sleep 0.05
done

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

# Runs the program as root in nobody's folder with the environment a root
# shell of the user's would give it, the case's assignments ($1, blank
# separated) on top, and the arguments after it. Waits until it has ended,
# or has tidied the hosts file and flushed the name caches; then ends it.
# Sets $status (the exit status; "running" when it had to be ended).
run() {
  assignments=$1
  shift
  rm -f "$work"/system.* "$work"/planted.* "$platform_marker" "$generic_marker"
  printf "$stand_in" >"$home/folder/drivers/etc/hosts"
  chown 65534:65534 "$home/folder/drivers/etc/hosts"
  # shellcheck disable=SC2086 # the assignments are split on purpose
  (cd "$home/folder" && exec env -i QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 HOME="$work/root-home" \
    XDG_DATA_HOME="$work/root-data" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin $assignments "$program" "$@") \
    >"$work/out" 2>"$work/err" &
  pid=$!
  status=running
  i=0
  while [ $i -lt 300 ]; do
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
# A platform that only the user's folder has, then one that the system has.
ignored "the platform plugin path in the environment" "$home/folder/drivers/etc/hosts" \
  "QT_QPA_PLATFORM_PLUGIN_PATH=$home/evil/platforms QT_QPA_PLATFORM=evil;offscreen"
ignored "a generic plugin through the environment" "$home/folder/drivers/etc/hosts" \
  "QT_PLUGIN_PATH=$home/evil QT_QPA_GENERIC_PLUGINS=evil"
ignored "the user's folders on PATH, an empty entry among them" "$home/folder/drivers/etc/hosts" \
  "PATH=$home/bin::/usr/bin:/bin"
echo PASS
