#!/bin/sh
# The elevated write end to end: an ordinary user's process (nobody) starts
# quelbrin-helper through the real pkexec, which asks the real polkitd on a
# system bus of the test's own, and the helper writes the system's hosts
# file. Works in private mount and process namespaces: /etc is an overlay
# whose changes go to the test's folder (so /etc/hosts, its copies and the
# polkit rule are stand-ins), /run, /root and polkit's folder of actions are
# tmpfs mounts of their own. The action installed is the project's, naming
# this build's helper; the rule lets nobody through for that action alone,
# so the write goes through only where pkexec finds the action by the
# helper's path. Exits 77 where the test cannot be root or make the
# namespaces, or the system lacks pkexec, polkitd or dbus-daemon.
#
# Usage: elevated_write_test.sh HELPER CLIENT POLICY-TEMPLATE
set -eu

. "$(dirname "$0")/../support/test_stage.sh"

if [ "${QUELBRIN_TEST_STAGE:-}" != namespace ]; then
  [ "$(id -u)" -eq 0 ] || skip "polkitd and the stand-ins need root: run as root"
  for program in /usr/bin/pkexec /usr/lib/polkit-1/polkitd /usr/bin/dbus-daemon /usr/bin/dbus-send /usr/bin/setpriv; do
    [ -x "$program" ] || skip "$program is missing (Debian: pkexec, polkitd, dbus-daemon, util-linux)"
  done
  again_in_namespaces "$0" "$@"
fi

# In the namespaces. Everything started here ends with this shell.
work=$1
helper=$(realpath "$2")
client=$3
template=$4

mkdir "$work/etc" "$work/etc.work" "$work/bin"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc,workdir=$work/etc.work" /etc ||
  skip "no overlay can be mounted on /etc here"
mount -t tmpfs -o mode=755 tmpfs /run
mount -t tmpfs -o mode=700 tmpfs /root
mount -t tmpfs -o mode=755 tmpfs /usr/share/polkit-1/actions
mount -t tmpfs -o mode=755 tmpfs /usr/share/polkit-1/rules.d

sed "s|@QUELBRIN_INSTALLED_HELPER@|$helper|" "$template" >/usr/share/polkit-1/actions/org.example.quelbrin.write-hosts.policy
rm -rf /etc/polkit-1/rules.d
mkdir -p /etc/polkit-1/rules.d
cat >/etc/polkit-1/rules.d/50-quelbrin-test.rules <<'RULES'
polkit.addRule(function(action, subject) {
  if (action.id == "org.example.quelbrin.write-hosts" && subject.user == "nobody") return polkit.Result.YES;
});
RULES
chown -R polkitd /etc/polkit-1/rules.d
chmod 700 /etc/polkit-1/rules.d

# The stand-in hosts file, root's, in the overlay.
printf '127.0.0.1 localhost\n' >/etc/hosts
chmod 644 /etc/hosts
rm -f /etc/hosts.quelbrin-previous /etc/hosts.quelbrin-original

mkdir -p /run/dbus
/usr/bin/dbus-daemon --system --nofork --nopidfile >"$work/dbus.log" 2>&1 &
i=0
until [ -S /run/dbus/system_bus_socket ]; do
  i=$((i + 1))
  [ $i -le 200 ] || fail "the system bus did not come up: $(cat "$work/dbus.log")"
  sleep 0.05
done
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
i=0
until /usr/bin/dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'; do
  i=$((i + 1))
  [ $i -le 200 ] || fail "polkitd did not come up: $(cat "$work/polkitd.log")"
  sleep 0.05
done

# The client as nobody, without a terminal, from a folder that nobody may enter.
cp "$client" "$work/bin/client"
chmod 755 "$work/bin" "$work/bin/client"
# (Without a last line end, which the shell would take off an argument.)
first='127.0.0.1\tlocalhost\r\n127.0.0.1\tfirst.example #'
second='127.0.0.1\tlocalhost\r\n127.0.0.1\tsecond.example #'
out=$(cd / && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=/nonexistent \
  setpriv --reuid=65534 --regid=65534 --clear-groups -- setsid -w "$work/bin/client" "$helper" \
  "$(printf "$first")" "$(printf "$second")" 2>&1) || fail "the elevated write failed: $out
polkitd: $(cat "$work/polkitd.log")"
[ "$out" = written ] || fail "the client said: $out"

printf "$second" >"$work/expected"
cmp -s /etc/hosts "$work/expected" || fail "/etc/hosts holds: $(cat /etc/hosts)"
printf '127.0.0.1 localhost\n' >"$work/expected"
cmp -s /etc/hosts.quelbrin-original "$work/expected" || fail "the copy of the file as it was is missing or wrong"
[ "$(stat -c %u:%a /etc/hosts)" = 0:644 ] || fail "/etc/hosts is now $(stat -c %U:%a /etc/hosts)"
# The helper has ended with the client's end of the channel.
pgrep -x quelbrin-helper >/dev/null && fail "the helper still runs"
echo PASS
