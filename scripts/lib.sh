# Shared by the scripts: installs the Debian packages the build needs when
# any is missing (as root directly, otherwise through sudo).
ORV_PACKAGES="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev"

ensure_packages() {
  local missing=()
  for p in $ORV_PACKAGES; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
