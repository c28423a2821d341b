# Scintilla's sources for the Windows build, from Debian's scite source
# package. Sourced by common.sh.

# The one version the Windows build uses, and the SHA-256 of its .dsc. apt
# checks the .dsc against the signed Sources index, this script checks it
# against the pinned sum, and dpkg-source checks the tarballs against the
# .dsc.
QUELBRIN_SCITE_VERSION=5.3.3-1
QUELBRIN_SCITE_DSC_SHA256=d81493dde3559899198944c69a765b9cad0142bbc0f94456d0655365a8955a14

# Where the unpacked package lives: build/scintilla/scite, with Scintilla in
# build/scintilla/scite/scintilla (cmake/scintilla.cmake looks there).
QUELBRIN_SCINTILLA_CACHE="$QUELBRIN_ROOT/build/scintilla"

# Writes the machine's own Debian entries, turned into source entries, into
# the folder $1 (deb822 or one-line form, as the machine has them). Fails
# when the machine has none.
write_debian_source_entries() {
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [ -r "$deb822" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$deb822" >"$1/debian-src.sources"
  elif grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
    sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list >"$1/debian-src.list"
  else
    echo "No Debian entries in $deb822 or /etc/apt/sources.list" >&2
    return 1
  fi
}

# Fetches, checks and unpacks the pinned scite source package into
# QUELBRIN_SCINTILLA_CACHE, through a private apt configuration that leaves
# the system's apt setup as it is. Does nothing when that version is there.
need_scintilla() {
  local cache=$QUELBRIN_SCINTILLA_CACHE
  local stamp="$cache/scite.version"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$QUELBRIN_SCITE_VERSION $QUELBRIN_SCITE_DSC_SHA256" ] &&
    [ -f "$cache/scite/scintilla/include/Scintilla.h" ]; then
    return 0
  fi
  echo "Fetching Scintilla (Debian source package scite $QUELBRIN_SCITE_VERSION)"
  rm -rf "$cache/apt" "$cache/download" "$cache/scite" "$stamp"
  mkdir -p "$cache/apt/sources" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/download"
  write_debian_source_entries "$cache/apt/sources" || return 1
  # As root, apt downloads as the user _apt, which must be able to write there.
  if [ "$(id -u)" -eq 0 ] && getent passwd _apt >/dev/null; then
    chown _apt "$cache/download"
  fi
  local apt=(apt-get -q
    -o Dir::Etc::SourceList=/dev/null
    -o "Dir::Etc::SourceParts=$cache/apt/sources"
    -o "Dir::State::Lists=$cache/apt/lists"
    -o "Dir::Cache=$cache/apt/cache")
  "${apt[@]}" update >"$cache/apt/log" 2>&1 &&
    (cd "$cache/download" && "${apt[@]}" source --download-only "scite=$QUELBRIN_SCITE_VERSION") >>"$cache/apt/log" 2>&1 || {
    cat "$cache/apt/log" >&2
    echo "Could not fetch the scite $QUELBRIN_SCITE_VERSION source package" >&2
    return 1
  }
  local dsc="$cache/download/scite_$QUELBRIN_SCITE_VERSION.dsc"
  if ! echo "$QUELBRIN_SCITE_DSC_SHA256  $dsc" | sha256sum --check --quiet --strict; then
    echo "$dsc is not the pinned one (SHA-256 $QUELBRIN_SCITE_DSC_SHA256)" >&2
    return 1
  fi
  # The .dsc is signed by its uploader, whose key is in Debian's keyring
  # package, not installed here: dpkg-source warns that it cannot check the
  # signature, and still checks every tarball against the .dsc's sums.
  if ! dpkg-source -x "$dsc" "$cache/download/scite" >"$cache/apt/unpack.log" 2>&1; then
    cat "$cache/apt/unpack.log" >&2
    return 1
  fi
  mv "$cache/download/scite" "$cache/scite"
  rm -rf "$cache/apt" "$cache/download"
  echo "$QUELBRIN_SCITE_VERSION $QUELBRIN_SCITE_DSC_SHA256" >"$stamp"
  echo "Scintilla $(cat "$cache/scite/scintilla/version.txt") unpacked in $cache/scite/scintilla"
}
