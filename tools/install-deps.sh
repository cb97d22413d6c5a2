#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Kestrova need.
# Runs apt-get only for packages that are missing; needs root (or sudo) for that.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libcli11-dev libzstd-dev libssl-dev zstd
  qt6-base-dev qt6-svg-dev libgl-dev qt6-image-formats-plugins
  dpkg-dev appstream help2man bash-completion desktop-file-utils
  clang libclang-rt-14-dev python3
  ntfs-3g attr mtools dosfstools fdisk util-linux exfatprogs exfat-fuse
  libfuse3-dev fuse3 fusefat zlib1g-dev
  libsystemd-dev
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libsqlite3-dev
  dbus udev polkitd udisks2 e2fsprogs
)
if [ "${KESTROVA_BENCH_DEPS:-0}" = 1 ]; then packages+=(sleuthkit hyperfine gddrescue); fi
# Only to make the carving samples and the disk-image containers again
# (tools/make-carving-fixtures.sh, tools/make-container-fixtures.sh); the tests read the committed ones.
if [ "${KESTROVA_FIXTURE_DEPS:-0}" = 1 ]; then
  packages+=(python3-pil ffmpeg qpdf libreoffice-core libreoffice-writer libreoffice-calc libreoffice-impress)
  packages+=(ewf-tools qemu-utils)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
