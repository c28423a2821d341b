#!/bin/sh
# Makes the Wine prefixes of the Windows tests, each once:
#   make_wine_prefixes.sh DIR DPI [DIR DPI ...]
# Windows in them need no display (the null graphics driver), and each
# prefix's screen has its own DPI (LogPixels). The first is made by wineboot;
# the others are copies of it with only the DPI changed, which takes a fifth
# of the time. A prefix made with the same settings by the same Wine is left
# as it is.
#
# Each step under Wine is tried up to three times: a step that fails shows
# what Wine printed and its exit code, and is tried again once the prefix's
# server has ended. At the end the settings are read back from the prefix's
# registry files, so that a prefix is never marked ready without them.
#
# Wine takes only an absolute WINEPREFIX: a relative DIR is taken from the
# current folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

server() { WINEPREFIX=$1 wineserver "$2"; }
settings() { echo "$(wine --version 2>/dev/null) graphics=null dpi=$1"; }
ready() { [ -f "$1/quelbrin-prefix" ] && [ "$(cat "$1/quelbrin-prefix")" = "$(settings "$2")" ]; }

# wine_in DIR PROGRAM ARGS...: runs a Windows program in the prefix DIR.
wine_in() {
  dir=$1
  shift
  for try in 1 2 3; do
    if WINEPREFIX=$dir "$here/run_wine.sh" "$@" >"$log" 2>&1; then
      return 0
    else
      rc=$?
    fi
    echo "make_wine_prefixes: '$*' in $dir failed (exit $rc, try $try of 3); Wine printed:" >&2
    # Windows programs write their messages in the ANSI code page, 936.
    { iconv -f GB18030 -t UTF-8 "$log" 2>/dev/null || cat "$log"; } | sed 's/^/  /' >&2
    server "$dir" -k 2>/dev/null || true
    server "$dir" -w 2>/dev/null || true
  done
  return 1
}

# has DIR FILE TEXT: the registry file FILE of prefix DIR holds TEXT.
has() {
  grep -qF "$3" "$1/$2" || {
    echo "make_wine_prefixes: $1/$2 lacks $3" >&2
    return 1
  }
}

absolute() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
  esac
}

first=$(absolute "$1")
while [ $# -ge 2 ]; do
  dir=$(absolute "$1") dpi=$2
  shift 2
  ready "$dir" "$dpi" && continue
  [ -d "$dir" ] && { server "$dir" -k 2>/dev/null || true; }
  rm -rf "$dir"
  if [ "$dir" = "$first" ]; then
    wine_in "$dir" wineboot --init
    wine_in "$dir" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  else
    # The first prefix's registry is all on disk once its server has ended.
    server "$first" -w
    cp -a "$first" "$dir"
    rm -f "$dir/quelbrin-prefix"
  fi
  wine_in "$dir" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
  server "$dir" -w
  has "$dir" user.reg '"Graphics"="null"'
  has "$dir" user.reg "\"LogPixels\"=dword:$(printf '%08x' "$dpi")"
  settings "$dpi" >"$dir/quelbrin-prefix"
done
