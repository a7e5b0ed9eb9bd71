# Sourced by the stages that install Debian packages (through .ci/lib/windows.sh,
# .ci/lib/arm64.sh or by themselves).
#
#   apt_installed PACKAGE   whether dpkg has PACKAGE installed
#   apt_update_once         apt-get update, once per stage unless apt_updated=0

apt_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

apt_updated=0
apt_update_once() {
  [ "$apt_updated" = 1 ] && return
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  apt_updated=1
}
