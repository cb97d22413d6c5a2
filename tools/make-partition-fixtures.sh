#!/usr/bin/env bash
# Makes the whole-disk fixture images: partition tables written by sfdisk into a sparse file,
# with real file systems inside the partitions (mkntfs + an ntfs-3g FUSE mount, mkfs.fat +
# mtools), a few files in each and some of them deleted.
#
#   disk-mbr  MBR: 1 NTFS, 2 FAT32
#   disk-ext  MBR with an extended partition: 1 NTFS, 2 extended holding 5 FAT32, 6 NTFS and
#             7 Linux (no file system)
#   disk-gpt  GPT behind a protective MBR: 1 NTFS, 2 FAT32 (both Microsoft basic data),
#             3 Linux filesystem (no file system)
#
# Each file system is made in a file of its own (with the partition's start as its hidden
# sectors, as a formatter on the real partition would write it) and copied into the disk at
# the partition's offset. Output: tests/fixtures/<disk>.img.zst and one manifest per formatted
# partition, tests/fixtures/<disk>.p<N>.manifest ("<sha256> <live|deleted> <size> <path>").
# Needs: sfdisk (fdisk), mkntfs and ntfs-3g (FUSE), mkfs.fat (dosfstools), mtools, zstd, python3.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
mkdir -p "$out"
work=$(mktemp -d)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1

# make_file PATH SIZE SEED: reproducible contents, part text and part random bytes, so that a
# restore that reads the wrong cluster cannot match by chance.
make_file() {
  python3 - "$1" "$2" "$3" <<'EOF'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed)
data = bytearray()
line = 0
while len(data) < size:
    data += (f"{seed} line {line}: " .encode() + rng.randbytes(24).hex().encode() + b"\n")
    line += 1
open(path, "wb").write(bytes(data[:size]))
EOF
}

# manifest_line STATE PATH-IN-VOLUME FILE
manifest_line() {
  printf '%s %s %s %s\n' "$(sha256sum "$3" | cut -d' ' -f1)" "$1" "$(stat -c %s "$3")" "$2"
}

# make_ntfs DISK NUMBER START SECTORS SEED: NTFS with live and deleted files, placed at START.
make_ntfs() {
  local disk=$1 number=$2 start=$3 sectors=$4 seed=$5
  local fs="$work/ntfs.img" manifest="$out/$(basename "$disk" .img).p$number.manifest"
  rm -f "$fs"
  truncate -s $((sectors * 512)) "$fs"
  mkntfs -F -f -q -s 512 -c 4096 -p "$start" -H 255 -S 63 -L "PART$number" "$fs" 2>/dev/null
  ntfs-3g "$fs" "$mnt"
  echo "# $(basename "$disk")#$number: NTFS, made by tools/make-partition-fixtures.sh" >"$manifest"
  make_file "$work/keep.txt" 3000 "$seed-keep"
  make_file "$work/report.txt" 9000 "$seed-report"
  make_file "$work/photo.jpg" 70000 "$seed-photo"
  make_file "$work/tiny.txt" 300 "$seed-tiny"
  cp "$work/keep.txt" "$work/report.txt" "$work/photo.jpg" "$work/tiny.txt" "$mnt/"
  sync
  rm "$mnt/report.txt" "$mnt/photo.jpg" "$mnt/tiny.txt"
  umount "$mnt"
  manifest_line live /keep.txt "$work/keep.txt" >>"$manifest"
  manifest_line deleted /report.txt "$work/report.txt" >>"$manifest"
  manifest_line deleted /photo.jpg "$work/photo.jpg" >>"$manifest"
  manifest_line deleted /tiny.txt "$work/tiny.txt" >>"$manifest"
  dd if="$fs" of="$disk" bs=512 seek="$start" conv=notrunc,sparse status=none
}

# make_fat32 DISK NUMBER START SECTORS SEED: FAT32 (512-byte clusters, so that a small
# partition still has the 65525 clusters FAT32 needs) with live and deleted files.
make_fat32() {
  local disk=$1 number=$2 start=$3 sectors=$4 seed=$5
  local fs="$work/fat32.img" manifest="$out/$(basename "$disk" .img).p$number.manifest"
  rm -f "$fs"
  truncate -s $((sectors * 512)) "$fs"
  mkfs.fat -F 32 -s 1 -h "$start" -i "$(printf '%08x' "$number$start")" -n "PART$number" "$fs" >/dev/null
  echo "# $(basename "$disk")#$number: FAT32, made by tools/make-partition-fixtures.sh" >"$manifest"
  make_file "$work/KEEP.TXT" 2500 "$seed-keep"
  make_file "$work/REPORT.TXT" 7000 "$seed-report"
  make_file "$work/PHOTO.JPG" 60000 "$seed-photo"
  make_file "$work/NOTES.TXT" 1500 "$seed-notes"
  for name in KEEP.TXT REPORT.TXT PHOTO.JPG NOTES.TXT; do mcopy -i "$fs" "$work/$name" "::$name"; done
  mdel -i "$fs" ::REPORT.TXT ::PHOTO.JPG ::NOTES.TXT
  manifest_line live /KEEP.TXT "$work/KEEP.TXT" >>"$manifest"
  manifest_line deleted /REPORT.TXT "$work/REPORT.TXT" >>"$manifest"
  manifest_line deleted /PHOTO.JPG "$work/PHOTO.JPG" >>"$manifest"
  manifest_line deleted /NOTES.TXT "$work/NOTES.TXT" >>"$manifest"
  dd if="$fs" of="$disk" bs=512 seek="$start" conv=notrunc,sparse status=none
}

finish() {
  zstd -19 -q -f "$1" -o "$out/$(basename "$1").zst"
}

# --- disk-mbr: 80 MiB, two primaries ---
disk="$work/disk-mbr.img"
truncate -s 80M "$disk"
sfdisk -q "$disk" <<'EOF'
label: dos
label-id: 0x4b455354
start=2048, size=49152, type=7
start=51200, size=73728, type=c
EOF
make_ntfs "$disk" 1 2048 49152 mbr1
make_fat32 "$disk" 2 51200 73728 mbr2
finish "$disk"

# --- disk-ext: 96 MiB, a primary and an extended partition with three logicals ---
disk="$work/disk-ext.img"
truncate -s 96M "$disk"
sfdisk -q "$disk" <<'EOF'
label: dos
label-id: 0x4b455355
start=2048, size=40960, type=7
start=43008, size=153600, type=5
start=45056, size=73728, type=c
start=120832, size=40960, type=7
start=163840, size=8192, type=83
EOF
make_ntfs "$disk" 1 2048 40960 ext1
make_fat32 "$disk" 5 45056 73728 ext5
make_ntfs "$disk" 6 120832 40960 ext6
finish "$disk"

# --- disk-gpt: 80 MiB, GPT ---
disk="$work/disk-gpt.img"
truncate -s 80M "$disk"
sfdisk -q "$disk" <<'EOF'
label: gpt
label-id: 4B455354-0000-4000-8000-000000000001
start=2048, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=4B455354-0000-4000-8000-000000000011, name="Windows data"
start=43008, size=73728, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=4B455354-0000-4000-8000-000000000012, name="USB stick"
start=116736, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, uuid=4B455354-0000-4000-8000-000000000013, name="linux"
EOF
make_ntfs "$disk" 1 2048 40960 gpt1
make_fat32 "$disk" 2 43008 73728 gpt2
finish "$disk"

ls -l "$out"/disk-*
