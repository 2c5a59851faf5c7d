# Installs, with apt-get, whichever of the packages the build, the tests and the virtual display
# need is missing (PostgreSQL 15's server for the server ledger's tests, which start their own in a
# temporary folder; Debian starts none of its own in a container). Sourced by scripts/run and
# scripts/test.
REGISTER_PACKAGES=(
  cmake ninja-build g++ make pkg-config python3 dpkg-dev file
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libbenchmark-dev libsqlite3-dev sqlite3 acl e2fsprogs
  postgresql-15 libpq-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick poppler-utils
  fonts-liberation2 fonts-dejavu-core
  qt6-translations-l10n
)

install_missing_packages() {
  local missing=()
  for p in "${REGISTER_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}
