#!/bin/sh
# Runs a Windows program under Wine, in the build's own Wine prefix
# (WINEPREFIX, set by CTest), in the Simplified Chinese locale, so that
# Windows' ANSI code page is 936.
set -eu
: "${WINEPREFIX:?WINEPREFIX names the build's own Wine prefix}"
export WINEPREFIX
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=
exec wine "$@"
