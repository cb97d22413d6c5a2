#!/usr/bin/env bash
# Makes the disk-image container fixtures from the raw whole-disk fixture disk-ext (MBR with
# NTFS, an extended partition holding FAT32 and NTFS): the same disk as an Expert Witness image
# in two segments (ewfacquire, ewf-tools) and as VHD (dynamic and fixed), VHDX, VMDK and qcow2
# (qemu-img, qemu-utils). Beside them the containers no library reads as Kestrova should:
# a zstd-compressed and an AES-encrypted qcow2, a qcow2 whose backing file is left out and a
# split VMDK whose extent is left out.
#
# Output: tests/fixtures/containers/<name>.zst, each unpacked by the tests under its own name so
# that segments, extents and parents sit beside the file that names them.
# Needs: ewf-tools, qemu-utils, zstd (KESTROVA_FIXTURE_DEPS=1 tools/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures/containers
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

zstd -q -dc tests/fixtures/disk-ext.img.zst > "$work/disk-ext.img"
(
  cd "$work"
  # Empty chunks are deflated and the others stored as they are, which leaves the data large
  # enough for two 1 MiB segments (libewf's smallest) and a file's bytes findable in a chunk.
  ewfacquire -q -u -t disk-ext -f encase6 -c deflate:empty-block -S 1048576 -b 64 -d sha1 \
    -C "CASE-0047" -e "Ada Examiner" -E "EV-1" -D "disk-ext, two segments" -N "fixture" disk-ext.img >/dev/null
  [ -f disk-ext.E02 ] || { echo "ewfacquire made one segment only" >&2; exit 1; }
  qemu-img convert -f raw -O vhdx disk-ext.img disk-ext.vhdx
  qemu-img convert -f raw -O vpc disk-ext.img disk-ext.vhd
  qemu-img convert -f raw -O vpc -o subformat=fixed disk-ext.img disk-ext-fixed.vhd
  qemu-img convert -f raw -O vmdk disk-ext.img disk-ext.vmdk
  qemu-img convert -f raw -O qcow2 disk-ext.img disk-ext.qcow2

  qemu-img create -q -f qcow2 -o compression_type=zstd zstd.qcow2 16M
  # LUKS needs a CPU-time benchmark that sandboxes refuse; the tests set the header's method of
  # this AES image to LUKS, which Kestrova refuses before the library reads further.
  qemu-img create -q -f qcow2 --object secret,id=sec0,data=fixture \
    -o encrypt.format=aes,encrypt.key-secret=sec0 aes.qcow2 16M
  qemu-img create -q -f qcow2 base.qcow2 16M
  qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 child.qcow2
  qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse split.vmdk 16M
)
for name in disk-ext.E01 disk-ext.E02 disk-ext.vhdx disk-ext.vhd disk-ext-fixed.vhd disk-ext.vmdk disk-ext.qcow2 \
  zstd.qcow2 aes.qcow2 child.qcow2 split.vmdk; do
  zstd -q -19 -f "$work/$name" -o "$out/$name.zst"
done
