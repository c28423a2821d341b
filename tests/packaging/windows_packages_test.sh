#!/bin/sh
# The Windows downloads that scripts/package made in DIST, as a user gets them:
# - SHA256SUMS holds every download's sum;
# - each zip holds Quelbrin/ with the stripped executable of its processor,
#   which imports nothing Windows 7 SP1 may lack, and the texts, in UTF-8
#   with a byte-order mark and CR LF; 说明.txt named in code page 936 and, in
#   the Unicode Path field, in UTF-8;
# - the installer asks for administrator rights, the program does not;
# - in a fresh Wine prefix the installer, run silently (/S), puts the
#   program, the texts and the uninstaller (signed, where the downloads
#   are) in Program Files, the shortcut in
#   the Start menu and the uninstall entry in the registry; the program,
#   started through the shortcut, shows its window and tidies the hosts
#   file; while it runs, a silent install over it and a silent uninstall end
#   with exit code 32 and change nothing, as do both when shown and their
#   box, in Chinese with the buttons it names, is cancelled; once it is
#   closed the install goes through; the silent uninstall takes away the files, the shortcut and the
#   entry, and leaves the hosts file and its copies as they were;
# - the x64 zip's executable starts and shows its window there (the x86
#   one as well where 32-bit Wine is installed).
# Exits 77 when DIST holds no packages.
#
# The program is started as the user starts it, without administrator
# rights (AS_USER.EXE): elevated, as every process under Wine is, it would
# reach the hosts file through a secure path only, which Wine's files, all
# the user's, never are.
#
# Usage: windows_packages_test.sh DIST OBJDUMP WAIT_WINDOW.EXE ANSWER_BOX.EXE AS_USER.EXE
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dist=$1
objdump=$2
waiter=$3
answerer=$4
as_user=$5

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

setup=$(ls "$dist"/Quelbrin-*-setup.exe 2>/dev/null) || {
  echo "SKIP: no packages in $dist: make them with scripts/package" >&2
  exit 77
}
version=${setup##*/Quelbrin-}
version=${version%-setup.exe}
work=$(mktemp -d)
prefix=$work/prefix
cleanup() {
  if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not match $dist"
# Every download but the sums and their signature.
for f in "$dist"/*; do
  case ${f##*/} in SHA256SUMS | SHA256SUMS.asc | manifests) continue ;; esac
  grep -q "  ${f##*/}\$" "$dist/SHA256SUMS" || fail "SHA256SUMS lacks ${f##*/}"
done

# The zips.
texts="LICENSE.txt Scintilla-License.txt MinGW-w64-runtime.txt winpthreads.txt 说明.txt"
for arch in x64 x86; do
  zip=$dist/Quelbrin-$version-windows-$arch.zip
  [ -f "$zip" ] || fail "$zip is missing"
  python3 - "$zip" <<'EOF' || fail "$zip: the names are not as Windows reads them"
import sys, zipfile
# Without the UTF-8 flag Python reads a name as code page 437: its bytes back.
names = [(i.orig_filename.encode("cp437"), i.flag_bits & 0x800) for i in zipfile.ZipFile(sys.argv[1]).infolist()]
expected = [n.encode("cp936") for n in ["Quelbrin/", "Quelbrin/Quelbrin.exe", "Quelbrin/说明.txt", "Quelbrin/LICENSE.txt",
            "Quelbrin/Scintilla-License.txt", "Quelbrin/MinGW-w64-runtime.txt", "Quelbrin/winpthreads.txt"]]
sys.exit(names != [(n, 0) for n in expected])
EOF
  unzip -q -d "$work/$arch" "$zip"
  for t in $texts; do
    f=$work/$arch/Quelbrin/$t
    [ -f "$f" ] || fail "$zip: unzip finds no $t (the Unicode Path field)"
    [ "$(head -c 3 "$f" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$zip: $t has no byte-order mark"
    # Every line feed follows a carriage return.
    [ "$(tr -cd '\n' <"$f" | wc -c)" -eq "$(grep -c "$(printf '\r')\$" "$f")" ] || fail "$zip: $t has a line without CR LF"
    iconv -f UTF-8 -t UTF-8 "$f" >/dev/null || fail "$zip: $t is not UTF-8"
  done
  exe=$work/$arch/Quelbrin/Quelbrin.exe
  case $arch in
    x64) format=pei-x86-64 ;;
    x86) format=pei-i386 ;;
  esac
  "$objdump" -f "$exe" | grep -q "file format $format" || fail "$zip: Quelbrin.exe is not $format"
  "$objdump" -h "$exe" | grep -q '\.debug' && fail "$zip: Quelbrin.exe is not stripped"
  "$here/windows7_imports.sh" "$objdump" "$exe"
done

# Administrator rights for the installer only: its manifest asks for them,
# the program's keeps the rights of whoever starts it.
level() { grep -a -o 'requestedExecutionLevel level="[A-Za-z]*"' "$1" | sed 's/.*level="//; s/"$//'; }
[ "$(level "$setup")" = requireAdministrator ] || fail "the installer's manifest asks for '$(level "$setup")'"
[ "$(level "$work/x64/Quelbrin/Quelbrin.exe")" = asInvoker ] || fail "the program's manifest asks for more than asInvoker"

# The installer, in a fresh prefix.
"$here/../make_wine_prefixes.sh" "$prefix" 96
wine_run() { WINEPREFIX=$prefix "$here/../run_wine.sh" "$@"; }
settle() { WINEPREFIX=$prefix wineserver -w; }
etc=$prefix/drive_c/windows/system32/drivers/etc
# A hosts file that the program's start-up tidies, so that it makes its copies.
printf '127.0.0.1 localhost\r\n0.0.0.0    ads.example.net\r\n' >"$etc/hosts"

wine_run "$setup" /S || fail "the silent install failed"
settle
installed="$prefix/drive_c/Program Files/Quelbrin"
for f in Quelbrin.exe uninstall.exe $texts; do
  [ -f "$installed/$f" ] || fail "the installer put no $f in Program Files"
done
cmp -s "$installed/Quelbrin.exe" "$work/x64/Quelbrin/Quelbrin.exe" || fail "the installed program is not the x64 zip's"
for t in $texts; do
  cmp -s "$installed/$t" "$work/x64/Quelbrin/$t" || fail "the installed $t is not the zip's"
done
# Signed downloads: the installed program and uninstaller carry the
# signature (the uninstaller's made as the installer was built).
if [ -f "$dist/Quelbrin-signing.pem" ]; then
  for f in Quelbrin.exe uninstall.exe; do
    osslsigncode verify -CAfile "$dist/Quelbrin-signing.pem" -in "$installed/$f" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log" >&2; fail "the installed $f does not carry a valid signature"; }
  done
fi
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quelbrin.lnk"
[ -f "$shortcut" ] || fail "the installer made no shortcut in the Start menu"

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelbrin'
wine_run reg query "$key" | tr -d '\r' >"$work/entry" || fail "the installer made no uninstall entry"
value() { sed -n "s/^ *$1 *REG_[A-Z]* *//p" "$work/entry"; }
[ "$(value DisplayName)" = Quelbrin ] || fail "DisplayName is '$(value DisplayName)'"
[ "$(value DisplayVersion)" = "$version" ] || fail "DisplayVersion is '$(value DisplayVersion)'"
[ "$(value Publisher)" = Quelbrin ] || fail "Publisher is '$(value Publisher)'"
[ "$(value DisplayIcon)" = 'C:\Program Files\Quelbrin\Quelbrin.exe,0' ] || fail "DisplayIcon is '$(value DisplayIcon)'"
[ "$(value UninstallString)" = '"C:\Program Files\Quelbrin\uninstall.exe"' ] || fail "UninstallString is '$(value UninstallString)'"
size=$(value EstimatedSize)
# In KiB: about the size of the files.
[ $((size)) -ge $(($(du -sk "$installed" | cut -f1) / 2)) ] || fail "EstimatedSize is $size"

# The installed program, from its shortcut.
wine_run "$as_user" start 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Quelbrin.lnk' ||
  fail "the shortcut does not start"
wine_run "$waiter" QuelbrinMain Quelbrin 60 --leave-open || fail "the installed program showed no window"

# While it runs, neither the installer nor the uninstaller changes anything:
# run silently, each ends with exit code 32 (the file is in use). A text
# changed here shows whether the installer wrote its files again.
printf 'changed\r\n' >"$installed/LICENSE.txt"
snapshot() {
  (cd "$installed" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum)
  ls -l "$shortcut"
  wine_run reg query "$key" | tr -d '\r'
}
snapshot >"$work/running.before"
# No settle while the program runs: the Wine server ends only after it.
status=0
wine_run "$setup" /S || status=$?
[ $status -eq 32 ] || fail "the silent install over the running program ended with $status, not 32"
snapshot | cmp -s - "$work/running.before" || fail "the silent install over the running program changed the installation"
# The uninstaller runs a copy of itself and ends at once; its copy's exit
# code is seen only where the copy is made and run by hand, as here.
mkdir "$prefix/drive_c/uninstaller"
cp "$installed/uninstall.exe" "$prefix/drive_c/uninstaller/"
printf '@C:\\uninstaller\\uninstall.exe /S _?=C:\\Program Files\\Quelbrin\r\n@exit /b %%errorlevel%%\r\n' \
  >"$prefix/drive_c/uninstaller/run.bat"
status=0
wine_run cmd /c 'C:\uninstaller\run.bat' || status=$?
[ $status -eq 32 ] || fail "the silent uninstall of the running program ended with $status, not 32"
snapshot | cmp -s - "$work/running.before" || fail "the silent uninstall of the running program changed the installation"

# Shown, the installer's and the uninstaller's box asks in Chinese to close
# the program, with the buttons it names; "取消" (IDCANCEL) ends them as /S
# does.
printf '@C:\\uninstaller\\uninstall.exe _?=C:\\Program Files\\Quelbrin\r\n@exit /b %%errorlevel%%\r\n' \
  >"$prefix/drive_c/uninstaller/run-shown.bat"
for run in "安装|$setup" "卸载|cmd /c C:\uninstaller\run-shown.bat"; do
  what=${run%%|*}
  # shellcheck disable=SC2086 # the command's words
  wine_run ${run#*|} &
  shown=$!
  wine_run "$answerer" "Quelbrin $version $what" 60 2 | tr -d '\r' >"$work/box" || fail "the $what program showed no box"
  status=0
  wait $shown || status=$?
  grep -q "^Quelbrin 正在运行。请先关闭它.*单击“重试”；单击“取消”退出$what" "$work/box" &&
    [ "$(sed 1d "$work/box" | tr '\n' ' ')" = "重试(&R) 取消 " ] || { cat "$work/box" >&2; fail "the $what program's box is not as asked"; }
  [ $status -eq 32 ] || fail "cancelled, the $what program ended with $status, not 32"
  snapshot | cmp -s - "$work/running.before" || fail "cancelled, the $what program changed the installation"
done

wine_run "$waiter" QuelbrinMain Quelbrin 60 || fail "the installed program did not end"
settle
# Closed, it is installed over: the changed text is the download's again.
wine_run "$setup" /S || fail "the silent install over the closed program failed"
settle
cmp -s "$installed/LICENSE.txt" "$work/x64/Quelbrin/LICENSE.txt" || fail "the install over the closed program kept the old LICENSE.txt"
printf '127.0.0.1\tlocalhost #\r\n0.0.0.0\tads.example.net\r\n' >"$work/tidied"
cmp -s "$etc/hosts" "$work/tidied" || fail "the installed program did not tidy the hosts file"
for f in hosts hosts.quelbrin-previous hosts.quelbrin-original; do
  [ -f "$etc/$f" ] || fail "the program made no $f"
  cp "$etc/$f" "$work/$f.before"
done

wine_run 'C:\Program Files\Quelbrin\uninstall.exe' /S || fail "the silent uninstall failed"
settle
[ ! -e "$installed" ] || fail "the uninstaller left $(ls "$installed")"
[ ! -e "$shortcut" ] || fail "the uninstaller left the shortcut"
wine_run reg query "$key" >/dev/null 2>&1 && fail "the uninstaller left the uninstall entry"
for f in hosts hosts.quelbrin-previous hosts.quelbrin-original; do
  cmp -s "$etc/$f" "$work/$f.before" || fail "the uninstaller changed $f"
done

# The portable programs.
mkdir "$prefix/drive_c/portable"
archs=x64
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' && archs="x64 x86"
for arch in $archs; do
  cp -r "$work/$arch/Quelbrin" "$prefix/drive_c/portable/$arch"
  wine_run "$as_user" "C:\\portable\\$arch\\Quelbrin.exe" &
  wine_run "$waiter" QuelbrinMain Quelbrin 60 || fail "the $arch zip's program showed no window"
  wait $! || fail "the $arch zip's program ended with an error"
  settle
done
[ "$archs" = x64 ] && echo "The x86 zip's program was not started: 32-bit Wine (wine32:i386) is not installed."
echo PASS
