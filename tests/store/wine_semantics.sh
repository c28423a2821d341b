#!/bin/sh
# Two things Wine does that Windows does not, which lose a line of a program
# outside Wine (a Linux process appending to a file in drive_c, as
# outside_appender.sh runs one), each made to happen by construction:
# strace holds the one system call of Wine's that the other program's line
# must come before (delay_enter, 1.5 s) and a Linux shell appends the line
# meanwhile, once Wine is past the call before it.
#   1. ReplaceFileW is two renames, the file at the name to the backup name,
#      then the replacement to the name. Before the second, Wine looks
#      whether a file has the name again (one made anew there, as `>>` does
#      where it finds none) and fails as Windows does
#      (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, whereupon the swap puts the old
#      file back with that file's lines); but the look and the rename are two
#      steps, and the rename is a plain rename(2), which replaces a file made
#      in between. Windows' rename is the look.
#   2. A write at the end (FILE_WRITE_TO_END_OF_FILE, or a handle for
#      appending) is an fstat and then a pwrite64 at the length it saw: a
#      line appended in between is written over. Windows places the write at
#      the end as it is when the write is made.
# Needs strace and the Windows build; from build/windows:
#   WINEPREFIX=$PWD/wineprefix sh ../../tests/store/wine_semantics.sh tests/wine_case.exe ../../tests/run_wine.sh
# Each case prints the file as it is after it, and whether their line is in it.
set -eu
program=$1 runner=$2
folder=$(mktemp -d /tmp/quelbrin-wine-semantics-XXXXXX)
trap 'rm -rf "$folder"' EXIT
program=$(realpath "$program") runner=$(realpath "$runner")
cd "$folder"
theirs='0.0.0.0 theirs.example'

# Appends their line to the hosts file once `mark` is there and `pause`
# seconds more have gone by.
append_after() {
  mark=$1 pause=$2
  t=0
  while [ ! -e "$mark" ] && [ $t -lt 3000 ]; do sleep 0.01; t=$((t + 1)); done
  sleep "$pause"
  printf '%s\r\n' "$theirs" >>hosts
}

# Runs the program with its first call of `call` on `path` held, then says
# what `title` found in the files named after it.
held_run() {
  call=$1 path=$2 title=$3 files=$4
  shift 4
  strace -f -qq -o /dev/null -e trace="$call" -e inject="$call":delay_enter=1500000 -P "$folder/$path" \
    "$runner" "$program" "$@"
  wait
  echo "$title: the name now holds"
  sed 's/\r$//; s/^/     /' hosts
  # shellcheck disable=SC2086 # the files, one word each
  if grep -q "$theirs" $files; then echo "   their line is kept"; else echo "   their line is lost"; fi
}

# 1. Once the first rename has moved the file aside and Wine has looked at
# the name: a line, to a file made anew.
printf '0.0.0.0 old.example\r\n' >hosts
printf '0.0.0.0 new.example\r\n' >replacement
append_after backup 0.5 &
held_run rename replacement "1. ReplaceFileW with a file made at the name between its two renames" "hosts backup" \
  replace hosts replacement backup

# 2. Once Wine has looked at the length: a line, appended.
printf '0.0.0.0 first.example\r\n' >hosts
append_after ready 0.3 &
held_run pwrite64 hosts "2. A write at the end with a line appended after Wine looked at the length" hosts \
  append hosts ready
