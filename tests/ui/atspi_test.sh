#!/bin/sh
# The Linux program as a screen reader finds it: started on a virtual
# display of its own, with the accessibility bus of a private D-Bus session,
# on a hosts file in a temporary folder; atspi_check.py reads its accessible
# tree over AT-SPI.
#   atspi_test.sh PROGRAM
# Exits 77 (skipped) where Xvfb, D-Bus, AT-SPI or pyatspi is missing.
set -eu
program=$1
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher

# A screen reader reads an ordinary user's program: an instance with root's
# rights takes no session bus from its environment. Run as root, the test
# plays the user nobody.
if [ "$(id -u)" -eq 0 ] && [ "${2:-}" != inside ]; then
  command -v setpriv >/dev/null 2>&1 || { echo "atspi_test: setpriv is missing" >&2; exit 77; }
  exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$0" "$@"
fi

if [ "${2:-}" = inside ]; then
  # Inside the private session: the accessibility bus, then the program.
  "$launcher" --launch-immediately >/dev/null 2>&1 &
  bus=$!
  cd "$work"
  QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
  shown=$!
  status=0
  # The box shows the tidied file less its final line end.
  /usr/bin/python3 "$here/atspi_check.py" "$(printf '127.0.0.1\tlocalhost #\r\n# 中文 ads')" \
    "$work/drivers/etc/hosts" || status=$?
  if [ "$status" -ne 0 ]; then
    # What the program said, and whether it still runs, for the log.
    kill -0 "$shown" 2>/dev/null && echo "atspi_test: the program still runs" >&2 ||
      echo "atspi_test: the program has ended" >&2
    sed 's/^/program: /' "$work/program.log" >&2
  fi
  kill "$shown" "$bus" 2>/dev/null || true
  exit $status
fi

for tool in Xvfb dbus-run-session "$launcher"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "atspi_test: $tool is missing" >&2; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "atspi_test: pyatspi is missing" >&2; exit 77; }

work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
# Without ComSpec the program finds drivers\etc\hosts in the current folder.
mkdir -p "$work/drivers/etc" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
printf '127.0.0.1 localhost\r\n# \326\320\316\304 ads\r\n' >"$work/drivers/etc/hosts"  # 中文 in code page 936

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$fifo"

export work program DISPLAY=":$number" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LANG=C.UTF-8
unset ComSpec
dbus-run-session -- "$0" "$program" inside
