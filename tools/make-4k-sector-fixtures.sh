#!/usr/bin/env bash
# Makes the fixtures of disks whose logical sectors are 4096 bytes (large USB disks present
# them so), their partition tables counting in those sectors: sfdisk writes each table on a
# loop device made with `losetup --sector-size 4096`, and the file systems are made with
# 4096-byte sectors in files of their own and copied in at their partitions' offsets.
#
#   disk-4k-mbr  MBR: 1 NTFS, 2 extended holding 5 FAT16 and 6 Linux (no file system)
#   disk-4k-gpt  GPT behind a protective MBR: 1 FAT16, 2 NTFS (both Microsoft basic data)
#
# Output: tests/fixtures/<disk>.img.zst (sparse-friendly: zstd of mostly zeros). The tests read
# the committed images; without a loop device (a container without /dev/loop-control) this
# script says so and makes nothing.
# Needs: losetup (util-linux), sfdisk (fdisk), mkntfs (ntfs-3g), mkfs.fat (dosfstools), mtools, zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
work=$(mktemp -d)
loop=""
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1600000000

if ! losetup -f >/dev/null 2>&1; then
  echo "make-4k-sector-fixtures.sh: no free loop device (losetup -f failed); nothing made" >&2
  exit 0
fi

# partition DISK SCRIPT: the sfdisk script written through a 4096-byte-sector loop device.
partition() {
  loop=$(losetup -f --show --sector-size 4096 "$1")
  sfdisk -q --no-reread --no-tell-kernel "$loop" <<<"$2"
  losetup -d "$loop"
  loop=""
}

# place DISK START4K FS: the file system image FS copied in at 4096-byte sector START4K.
place() { dd if="$3" of="$1" bs=4096 seek="$2" conv=notrunc,sparse status=none; }

# ntfs START4K SECTORS4K LABEL: an empty NTFS image of 4096-byte sectors.
ntfs() {
  local fs="$work/ntfs.img"
  rm -f "$fs"
  truncate -s $(($2 * 4096)) "$fs"
  mkntfs -F -f -q -s 4096 -c 4096 -p "$1" -H 255 -S 63 -L "$3" "$fs" 2>/dev/null
  echo "$fs"
}

# fat16 START4K SECTORS4K LABEL: a FAT16 image of 4096-byte sectors: note.txt, and big.txt
# (20000 bytes of "k") deleted.
fat16() {
  local fs="$work/fat16.img"
  rm -f "$fs"
  truncate -s $(($2 * 4096)) "$fs"
  mkfs.fat -F 16 -S 4096 -s 1 -h "$1" -i 4B343453 --invariant -n "$3" "$fs" >/dev/null
  printf 'a note on a disk of 4096-byte sectors\n' >"$work/note.txt"
  head -c 20000 /dev/zero | tr '\0' 'k' >"$work/big.txt"
  mcopy -m -i "$fs" "$work/note.txt" "$work/big.txt" ::/
  mdel -i "$fs" ::/big.txt  # a deleted file for the scan to find
  echo "$fs"
}

# disk-4k-mbr: 40 MiB; partition 1 at 4 KiB sector 256 (byte 1 MiB), the extended partition
# from 2560, its logicals at 2816 (FAT16) and 7168 (Linux).
disk=$work/disk-4k-mbr.img
truncate -s 40M "$disk"
partition "$disk" "label: dos
start=256, size=2304, type=7
start=2560, size=7680, type=5
start=2816, size=4096, type=6
start=7168, size=2048, type=83"
place "$disk" 256 "$(ntfs 256 2304 MBR1)"
place "$disk" 2816 "$(fat16 2816 4096 MBR5)"
zstd -19 -q -f "$disk" -o "$out/disk-4k-mbr.img.zst"

# disk-4k-gpt: 40 MiB; partition 1 (FAT16) at 4 KiB sector 256, 2 (NTFS) at 4352.
disk=$work/disk-4k-gpt.img
truncate -s 40M "$disk"
partition "$disk" "label: gpt
start=256, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
start=4352, size=2304, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
place "$disk" 256 "$(fat16 256 4096 GPT1)"
place "$disk" 4352 "$(ntfs 4352 2304 GPT2)"
zstd -19 -q -f "$disk" -o "$out/disk-4k-gpt.img.zst"
