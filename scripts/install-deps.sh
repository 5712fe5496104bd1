#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: asks dpkg first and calls apt-get only for what is missing.
set -eu

PACKAGES="cmake g++ make pkg-config liblmdb-dev libzstd-dev libicu-dev nlohmann-json3-dev \
zlib1g-dev python3-dev python3-pip python3-venv python3-setuptools python3-wheel \
libgtest-dev libbenchmark-dev python3-pytest python3-lmdb \
python3-zstandard python3-networkx acl xfsprogs $*"

missing=""
for pkg in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done

[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
