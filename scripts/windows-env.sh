# What the Windows build is made of, in one place; sourced by the Windows scripts.
# Qt and SQLite are built from Debian's own source packages, at exactly the versions the Linux
# build links (the versions of the installed qt6-base-dev and libsqlite3-dev).
QT_VERSION=6.4.2          # upstream version of Debian's qt6-base
MINGW_GCC_VERSION=12      # x86_64-w64-mingw32-gcc-posix, whose run time DLLs ship in the zip
WINDOWS_CACHE="${REGISTER_WINDOWS_CACHE:-$HOME/.cache/register-windows}"
# "-print": the build with Qt Print Support (the statement's preview and printing); a cache
# made before it, without that module, is left alone and this one is built once beside it.
QT_WINDOWS_PREFIX="$WINDOWS_CACHE/qt-$QT_VERSION-mingw-print"
MINGW_RUNTIME_DIR="/usr/lib/gcc/x86_64-w64-mingw32/$MINGW_GCC_VERSION-posix"
MINGW_LIB_DIR=/usr/x86_64-w64-mingw32/lib

# The Debian version of an installed binary package, e.g. 6.4.2+dfsg-10.
installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null ||
    { echo "$1 is not installed: its version names the source to fetch" >&2; return 1; }
}

# Fetches and unpacks Debian's source package $1 at exactly version $2 into folder $3.
# The deb-src entries are the build's own (add_debian_sources).
fetch_debian_source() {
  local package="$1" version="$2" dest="$3"
  add_debian_sources
  local work; work=$(dirname "$dest")
  mkdir -p "$work"
  echo "Fetching Debian's source package $package $version"
  local log="$work/$package-fetch.log"
  if ! (cd "$work" && apt-get source --download-only "$package=$version") >"$log" 2>&1; then
    cat "$log" >&2
    echo "Could not fetch the source package $package=$version (log above)" >&2
    return 1
  fi
  local dsc="$work/${package}_${version#*:}.dsc"
  [ -f "$dsc" ] || { echo "apt-get source left no $dsc" >&2; return 1; }
  rm -rf "$dest"
  if ! dpkg-source -x "$dsc" "$dest" >"$log" 2>&1; then
    cat "$log" >&2
    echo "Could not unpack $dsc (log above)" >&2
    return 1
  fi
}

# The deb-src entries of the build's own, whatever other entries exist: Debian's archive and its
# security updates (the TLS library of the Windows build is taken at its newest security update).
add_debian_sources() {
  local list=/etc/apt/sources.list.d/register-windows-source.sources
  local security=/etc/apt/sources.list.d/register-windows-security-source.sources
  [ -f "$list" ] && [ -f "$security" ] && return 0
  echo "Adding deb-src entries for Debian's source packages ($list, $security)"
  rm -f /etc/apt/sources.list.d/register-qt-source.sources  # the older name of the first
  cat > "$list" <<'LIST'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  cat > "$security" <<'LIST'
Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  apt-get update -qq
}

# The newest version of source package $1 that the deb-src entries offer.
newest_source_version() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
