# Sourced by the stages that install Debian packages (through .ci/lib/windows.sh,
# .ci/lib/arm64.sh or by themselves).
#
#   apt_installed PACKAGE   whether dpkg has PACKAGE installed
#   apt_update_once         apt-get update, once per stage unless apt_updated=0
#   apt_install PACKAGE...  installs those not installed yet, as root; else
#                           names them on stderr and returns 1
#   apt_source_libffi DIR   Debian's libffi source package, unpacked in DIR
#                           (adds a deb-src entry first where there is none);
#                           sets libffi_source to its directory

apt_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

apt_updated=0
apt_update_once() {
  [ "$apt_updated" = 1 ] && return
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  apt_updated=1
}

apt_install() {
  local missing=() p
  for p in "$@"; do apt_installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (${missing[*]}): install them as root" >&2
    return 1
  fi
  apt_update_once
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

apt_source_libffi() {
  local dir=$1
  if ! apt-get source --print-uris -qq libffi >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "apt-get source needs a deb-src entry: add one (as root) and rerun" >&2
      return 1
    fi
    . /etc/os-release
    echo "apt: adding a deb-src entry for Debian $VERSION_CODENAME"
    cat >/etc/apt/sources.list.d/vantrel-deb-src.sources <<SOURCES
Types: deb-src
URIs: $(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt_updated=0
    apt_update_once
  fi
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq libffi >/dev/null 2>&1) || { echo "apt-get source libffi failed" >&2; return 1; }
  libffi_source=$(find "$dir" -maxdepth 1 -mindepth 1 -type d -name 'libffi-*' | head -1)
}
