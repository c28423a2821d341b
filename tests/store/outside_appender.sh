#!/bin/sh
# Another program appends to the hosts file from outside the store's system
# while the store blocks and unblocks (StoreWithAProgramOutside in
# clsHosts_test.cpp): under Wine, a Linux shell loop writing into the Wine
# prefix's drive_c. Arguments: the test program, its runner (run_wine.sh,
# or nothing for a native run), the folder the store's files go in as this
# system names it, and as the test program names it; how many lines. Under
# Wine, from build/windows:
#   WINEPREFIX=$PWD/wineprefix sh ../../tests/store/outside_appender.sh \
#     tests/store_tests.exe ../../tests/run_wine.sh \
#     wineprefix/drive_c/quelbrin-outside 'C:\quelbrin-outside' 300
set -eu
program=$1 runner=$2 folder=$3 named=$4 lines=${5:-300}
mkdir -p "$folder/drivers/etc"
trap 'kill "$loop" 2>/dev/null || :; rm -rf "$folder"' EXIT
hosts=$folder/drivers/etc/hosts
printf '127.0.0.1\tlocalhost #\r\n' >"$hosts"
i=0
while [ $i -lt 2000 ]; do printf '0.0.0.0 listed%d.example\r\n' $i; i=$((i + 1)); done >>"$hosts"
(
  # Waits for the test's start, for a minute at most; then a line at a time,
  # opened, appended and closed, a few milliseconds apart.
  t=0
  while [ ! -e "$folder/go" ] && [ $t -lt 6000 ]; do sleep 0.01; t=$((t + 1)); done
  i=0
  while [ $i -lt "$lines" ]; do
    printf '0.0.0.0 outside%d.example\r\n' $i >>"$hosts"
    i=$((i + 1))
    sleep 0.005
  done
) &
loop=$!
QUELBRIN_OUTSIDE_FOLDER=$named QUELBRIN_OUTSIDE_LINES=$lines \
  $runner "$program" --gtest_filter=StoreWithAProgramOutside.LosesNoLineOfIt
wait "$loop"
