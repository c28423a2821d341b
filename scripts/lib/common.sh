# Shared by the scripts: the packages the project needs and the build.

QUELBRIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# What building and testing needs, by Debian package (gio and
# desktop-file-validate start and check the installed menu entry).
QUELBRIN_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libqscintilla2-qt6-dev
  libgtest-dev googletest
  fonts-wqy-microhei
  libglib2.0-bin desktop-file-utils
  libxml2-utils polkitd
)
# What building the Windows program and its tests and running them under
# Wine needs; dpkg-dev unpacks Scintilla's source package (scintilla.sh).
# The 32-bit program is built with g++-mingw-w64-i686; its suites run only
# where 32-bit Wine (wine32:i386) is installed.
QUELBRIN_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 locales dpkg-dev)
# What scripts/package and the tests of its packages need: the installer
# (nsis), the zips (python3, unzip), the Debian package and its checks, and
# signing and checking signatures (osslsigncode, openssl, gnupg).
QUELBRIN_PACKAGE_PACKAGES=(nsis python3 unzip debhelper lintian appstream osslsigncode openssl gnupg)
# What the test of the Linux window as a screen reader finds it needs: a
# virtual display, a private D-Bus session, the accessibility bus and its
# Python client; what the test of the package managers' manifests reads them
# and their schemas with; pkexec for the elevated write end to end (with
# polkitd).
QUELBRIN_TEST_PACKAGES=(xvfb dbus at-spi2-core python3-pyatspi python3-jsonschema python3-yaml pkexec)
# What showing the program without a display needs.
QUELBRIN_RUN_PACKAGES=(xvfb x11-utils imagemagick xdotool)
# And the Windows program under Wine there: a small window manager.
QUELBRIN_WINDOWS_RUN_PACKAGES=(openbox)

# Installs the packages that are not installed yet. Without root rights it
# prints the one command to run and stops.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local cmd="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo $cmd" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  $cmd
}

build_program() {
  cd "$QUELBRIN_ROOT"
  cmake --preset default
  cmake --build --preset default
}

# The Windows program, build/windows/quelbrin.exe, and its tests; with the
# preset windows-x86 the 32-bit one, build/windows-x86/quelbrin.exe. Further
# arguments go to cmake --build (--target quelbrin: the program alone).
build_windows_program() {
  local preset=${1:-windows}
  cd "$QUELBRIN_ROOT"
  need_scintilla
  cmake --preset "$preset"
  cmake --build --preset "$preset" "${@:2}"
}

# Whether 32-bit Windows programs run here: Wine's 32-bit loader is installed.
have_wine32() {
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'
}

# Wine takes its ANSI code page from the locale: zh_CN.UTF-8 gives 936.
need_chinese_locale() {
  locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "The zh_CN.UTF-8 locale is missing. Make it with:" >&2
    echo "  sudo localedef -i zh_CN -f UTF-8 zh_CN.UTF-8" >&2
    exit 1
  fi
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
}

# Warns where the disk under the checkout has less room than a full build
# and test run takes (about 5 GB: the builds, three Wine prefixes of 0.7 GB,
# the benchmark's files). A full disk otherwise shows up late and far from
# its cause, as a failed copy or a truncated file in some test.
warn_low_disk() {
  local need_kb=$((6 * 1024 * 1024)) free_kb
  free_kb=$(df -Pk "$QUELBRIN_ROOT" 2>/dev/null | awk 'NR == 2 { print $4 }')
  [ -n "$free_kb" ] && [ "$free_kb" -lt "$need_kb" ] || return 0
  echo "Warning: only $((free_kb / 1024)) MB free under $QUELBRIN_ROOT;" \
    "building and running every test takes about 5 GB." >&2
}

source "$QUELBRIN_ROOT/scripts/lib/scintilla.sh"
