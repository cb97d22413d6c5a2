#!/usr/bin/env bash
# Makes disk-zeroed-table: an 80 MiB whole disk whose MBR was zeroed (as a tool that "cleans"
# a disk, or a stray dd, leaves it), holding an NTFS volume (sectors 2048-51199) and a FAT32
# volume (51200-124927) that the lost-partition search finds by their boot sectors, each with
# live PDFs and a JPEG. One more PDF lies outside both volumes, in the disk's unpartitioned
# tail (sector 140000): the only file a deep scan of the disk itself is to carve.
# Output: tests/fixtures/disk-zeroed-table.img.zst and .manifest ("<sha256> <state> <size>
# <where>": "live" files as their volume lists them, "outside" the file at its byte offset).
# Needs: sfdisk (fdisk), mkntfs and ntfs-3g (FUSE, root), mkfs.fat (dosfstools), mtools, zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
samples=tests/fixtures/carving
work=$(mktemp -d)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC

disk="$work/disk-zeroed-table.img"
manifest="$work/disk-zeroed-table.manifest"
echo "# disk-zeroed-table: made by tools/make-zeroed-table-fixture.sh" >"$manifest"
line() { printf '%s %s %s %s\n' "$(sha256sum "$2" | cut -d' ' -f1)" "$1" "$(stat -c %s "$2")" "$3" >>"$manifest"; }
files=(report.pdf compact.pdf linearized.pdf nested.pdf updated.pdf photo.jpg)

truncate -s 80M "$disk"
sfdisk -q "$disk" <<'TABLE'
label: dos
label-id: 0x4b45535a
start=2048, size=49152, type=7
start=51200, size=73728, type=c
TABLE

fs="$work/ntfs.img"
truncate -s $((49152 * 512)) "$fs"
mkntfs -F -f -q -s 512 -c 4096 -p 2048 -H 255 -S 63 -L NTFSPART "$fs" 2>/dev/null
ntfs-3g "$fs" "$mnt"
for name in "${files[@]}"; do cp "$samples/$name" "$mnt/$name"; line live "$samples/$name" "ntfs:/$name"; done
umount "$mnt"
dd if="$fs" of="$disk" bs=512 seek=2048 conv=notrunc status=none

fs="$work/fat32.img"
truncate -s $((73728 * 512)) "$fs"
mkfs.fat -F 32 -s 1 -h 51200 -i 4b45535b -n FATPART "$fs" >/dev/null
for name in "${files[@]}"; do mcopy -i "$fs" "$samples/$name" "::$name"; line live "$samples/$name" "fat32:/$name"; done
dd if="$fs" of="$disk" bs=512 seek=51200 conv=notrunc status=none

dd if="$samples/nested.pdf" of="$disk" bs=512 seek=140000 conv=notrunc status=none
line outside "$samples/nested.pdf" "@$((140000 * 512))"
# The table goes: the disk's first sector is all zeros.
dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none

zstd -19 -q -f "$disk" -o "$out/disk-zeroed-table.img.zst"
cp "$manifest" "$out/disk-zeroed-table.manifest"
ls -l "$out/disk-zeroed-table.img.zst"
