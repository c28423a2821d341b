#!/bin/sh
# Makes the Wine prefixes of the Windows tests, each once:
#   make_wine_prefixes.sh DIR DPI [DIR DPI ...]
# Windows in them need no display (the null graphics driver), and each
# prefix's screen has its own DPI (LogPixels). The first is made by wineboot;
# the others are copies of it with only the DPI changed, which takes a fifth
# of the time. A prefix made with the same settings by the same Wine is left
# as it is.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
wine_in() { WINEPREFIX=$1; shift; export WINEPREFIX; "$here/run_wine.sh" "$@" >/dev/null; }
server() { WINEPREFIX=$1 wineserver "$2"; }
settings() { echo "$(wine --version) graphics=null dpi=$1"; }
ready() { [ -f "$1/quelbrin-prefix" ] && [ "$(cat "$1/quelbrin-prefix")" = "$(settings "$2")" ]; }

first=$1
while [ $# -ge 2 ]; do
  dir=$1 dpi=$2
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
  settings "$dpi" >"$dir/quelbrin-prefix"
done
