#!/bin/sh
# What runs with root's rights through the program's own elevation links no
# toolkit, display or session bus: the libraries that each program named
# needs (readelf's NEEDED entries), and those that they need in turn, as the
# system's loader cache finds them, hold none of Qt, X11 (xcb included) or
# D-Bus. The check would catch a program that links them: the window itself
# is tried as a control.
#
# Usage: helper_links_test.sh WINDOW PROGRAM...
set -eu

. "$(dirname "$0")/../support/test_stage.sh"

command -v readelf >/dev/null || skip "readelf is missing (Debian: binutils)"
cache=$(mktemp)
trap 'rm -f "$cache"' EXIT
/sbin/ldconfig -p >"$cache" || skip "the loader's cache cannot be read"

# Every library that $1 needs, by name, one a line, each once.
needed() {
  seen=" "
  queue=$1
  while [ -n "$queue" ]; do
    file=${queue%%
*}
    [ "$queue" = "$file" ] && queue= || queue=${queue#*
}
    for name in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      case "$seen" in *" $name "*) continue ;; esac
      seen="$seen$name "
      echo "$name"
      path=$(awk -v n="$name" '$1 == n && /x86-64|x86_64/ { print $NF; exit }' "$cache")
      [ -n "$path" ] || path=$(awk -v n="$name" '$1 == n { print $NF; exit }' "$cache")
      [ -n "$path" ] && queue="$queue${queue:+
}$path"
    done
  done
}

forbidden='^lib(Qt|X|xcb|dbus|gio|gdk|gtk)'
window=$1
shift
needed "$window" | grep -Eq "$forbidden" || fail "the check finds no toolkit in the window itself: it proves nothing"
for program in "$@"; do
  links=$(needed "$program")
  [ -n "$links" ] || fail "$program needs no library at all: not what readelf shows of a C++ program"
  bad=$(echo "$links" | grep -E "$forbidden" || true)
  [ -z "$bad" ] || fail "$program, which runs with root's rights, links: $bad"
  echo "ok: $program links only $(echo "$links" | tr '\n' ' ')"
done
echo PASS
