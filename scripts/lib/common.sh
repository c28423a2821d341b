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
QUELBRIN_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 wine wine64 locales dpkg-dev)
# What the test of the Linux window as a screen reader finds it needs: a
# virtual display, a private D-Bus session, the accessibility bus and its
# Python client.
QUELBRIN_TEST_PACKAGES=(xvfb dbus at-spi2-core python3-pyatspi)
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

# The Windows program, build/windows/quelbrin.exe, and its tests.
build_windows_program() {
  cd "$QUELBRIN_ROOT"
  need_scintilla
  cmake --preset windows
  cmake --build --preset windows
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

source "$QUELBRIN_ROOT/scripts/lib/scintilla.sh"
