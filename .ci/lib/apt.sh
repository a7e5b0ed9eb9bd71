# Sourced by the stages that install Debian packages (through .ci/lib/windows.sh,
# .ci/lib/arm64.sh or by themselves).
#
#   apt_installed PACKAGE   whether dpkg has PACKAGE installed
#   apt_update_once         apt-get update, once per stage unless apt_updated=0
#   apt_install PACKAGE...  installs those not installed yet, as root; else
#                           names them on stderr and returns 1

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
