#!/bin/sh
# Fails on a function that a Windows program imports and Windows 7 SP1 may
# lack: every import must be listed in windows7_imports.txt beside this
# script. Prints, for each program, the functions of Windows Vista it imports.
#
# Usage: windows7_imports.sh OBJDUMP EXE...
set -eu
list=$(dirname "$0")/windows7_imports.txt
objdump=$1
shift
status=0
for exe in "$@"; do
  "$objdump" -p "$exe" | awk -v list="$list" -v exe="$exe" '
    BEGIN {
      while ((getline line < list) > 0) {
        if (line ~ /^#/ || line ~ /^[ \t]*$/) continue
        n = split(line, w, " ")
        dll = w[1]; sub(/:$/, "", dll)
        first = 2; since = "XP"
        if (w[2] == "vista:") { first = 3; since = "Vista" }
        for (i = first; i <= n; i++) known[dll " " w[i]] = since
      }
    }
    /^The Import Tables/ { imports = 1; next }
    /^[A-Z]/ { imports = 0 }
    imports && /DLL Name:/ { dll = tolower($3); next }
    # hint and name, or an ordinal alone
    imports && dll && (NF == 2 || NF == 3) && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {
      name = NF >= 3 ? $3 : "ordinal " $2
      since = known[dll " " name]
      if (since == "") { unknown = unknown "\n  " dll " " name; next }
      if (since == "Vista") vista = vista " " name
      count++
    }
    END {
      if (count == 0 && unknown == "") { print exe ": no imports found"; exit 1 }
      printf "%s: %d imports, of Windows Vista:%s\n", exe, count, vista
      if (unknown != "") {
        print exe ": imports that Windows 7 SP1 may lack (not in " list "):" unknown
        exit 1
      }
    }' || status=1
done
exit $status
