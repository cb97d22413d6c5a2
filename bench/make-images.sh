#!/usr/bin/env bash
# Makes the large benchmark images under bench/images (git-ignored) with the same tools as the
# test fixtures:
#   ntfs.img   NTFS of NTFS_GIB GiB (mkntfs), FILES files in FILES/FILES_PER_FOLDER folders
#              copied in through an ntfs-3g FUSE mount, every second file then deleted (rm),
#              plus one deleted 3 MiB file, restore-target.bin, for the restore benchmark.
#   fat32.img  FAT32 of FAT_MIB MiB (mkfs.fat), FAT_FILES files in FAT_FILES/100 folders copied
#              with mtools `mcopy -s`, every third file then deleted (mdel), plus the deleted
#              3 MiB restore-target.bin in the root.
#   restore.img a 256 MiB NTFS with a few files and the deleted 3 MiB restore-target.bin.
#   source.img RANDOM_MIB MiB of random bytes (the Create image source, shared with imaging.sh).
# Every part is skipped when its image already exists; remove an image to make it again.
#   bench/make-images.sh                      (200,000 NTFS files, 30,000 FAT32 files)
#   FILES=50000 bench/make-images.sh          (a smaller NTFS volume)
# Needs root (or FUSE rights), mkntfs, ntfs-3g, mkfs.fat, mtools and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

FILES=${FILES:-200000}
FILES_PER_FOLDER=${FILES_PER_FOLDER:-64}
NTFS_GIB=${NTFS_GIB:-4}
FAT_FILES=${FAT_FILES:-30000}
FAT_MIB=${FAT_MIB:-1024}
RANDOM_MIB=${RANDOM_MIB:-2048}

images=bench/images
mkdir -p "$images"
work=$(mktemp -d /tmp/kestrova-bench-XXXXXX)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || fusermount -u "$mnt"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# make_tree DIR COUNT PER_FOLDER: COUNT files of random bytes in folders dNNNNN of PER_FOLDER
# files each. Three in four files are small enough to stay resident in their MFT record; the
# rest take one to eight clusters. Also writes DIR.list: the files' paths, in creation order.
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, count, per_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
paths = []
for i in range(count):
    folder = f"d{i // per_folder:05d}"
    if i % per_folder == 0:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    size = rng.randrange(1, 600) if rng.random() < 0.75 else rng.randrange(1024, 32768)
    name = f"{folder}/file{i:06d}.bin"
    with open(os.path.join(root, name), "wb") as f:
        f.write(rng.randbytes(size))
    paths.append(name)
with open(root + ".list", "w") as f:
    f.write("\n".join(paths) + "\n")
PY
  head -c 3145728 /dev/urandom > "$1/restore-target.bin"
}

make_ntfs() {
  local img=$images/ntfs.img
  [ -f "$img" ] && { echo "$img exists"; return; }
  echo "NTFS: tree of $FILES files..."
  make_tree "$work/ntfs-tree" "$FILES" "$FILES_PER_FOLDER"
  truncate -s "${NTFS_GIB}G" "$img.part"
  mkntfs -Q -F -q -L bench "$img.part"
  ntfs-3g -o noatime "$img.part" "$mnt"
  echo "NTFS: copying in through ntfs-3g..."
  time (tar -C "$work/ntfs-tree" -cf - . | tar -C "$mnt" -xf -)
  sync
  echo "NTFS: deleting every second file..."
  time (awk 'NR % 2 == 0' "$work/ntfs-tree.list" | (cd "$mnt" && xargs rm -f) && rm -f "$mnt/restore-target.bin")
  sync
  umount "$mnt"
  mv "$img.part" "$img"
  cp "$work/ntfs-tree/restore-target.bin" "$images/ntfs-restore-target.bin"
  rm -rf "$work/ntfs-tree" "$work/ntfs-tree.list"
}

make_fat32() {
  local img=$images/fat32.img
  [ -f "$img" ] && { echo "$img exists"; return; }
  echo "FAT32: tree of $FAT_FILES files..."
  make_tree "$work/fat-tree" "$FAT_FILES" 100
  truncate -s "${FAT_MIB}M" "$img.part"
  mkfs.fat -F 32 -n BENCH "$img.part" >/dev/null
  echo "FAT32: mcopy -s..."
  time (cd "$work/fat-tree" && mcopy -s -i "$OLDPWD/$img.part" ./* ::/)
  echo "FAT32: deleting every third file..."
  time (awk 'NR % 3 == 0 { print "::/" $0 }' "$work/fat-tree.list" \
    | xargs -n 400 mdel -i "$img.part" && mdel -i "$img.part" ::/restore-target.bin)
  mv "$img.part" "$img"
  cp "$work/fat-tree/restore-target.bin" "$images/fat32-restore-target.bin"
  rm -rf "$work/fat-tree" "$work/fat-tree.list"
}

# A small NTFS volume for the restore benchmark, so that the scan which numbers the rows before
# a restore costs little beside the copy: a few files and the deleted 3 MiB restore-target.bin.
make_restore() {
  local img=$images/restore.img
  [ -f "$img" ] && { echo "$img exists"; return; }
  make_tree "$work/restore-tree" 64 16
  truncate -s 256M "$img.part"
  mkntfs -Q -F -q -L restore "$img.part"
  ntfs-3g -o noatime "$img.part" "$mnt"
  tar -C "$work/restore-tree" -cf - . | tar -C "$mnt" -xf -
  sync
  rm -f "$mnt/restore-target.bin" "$mnt"/d00001/*
  umount "$mnt"
  mv "$img.part" "$img"
  cp "$work/restore-tree/restore-target.bin" "$images/restore-target.bin"
  rm -rf "$work/restore-tree" "$work/restore-tree.list"
}

make_random() {
  local img=$images/source.img
  [ -f "$img" ] && [ "$(stat -c %s "$img")" -eq $((RANDOM_MIB * 1048576)) ] && { echo "$img exists"; return; }
  echo "Random: $RANDOM_MIB MiB..."
  head -c $((RANDOM_MIB * 1048576)) /dev/urandom > "$img"
}

for part in ${PARTS:-fat32 ntfs restore random}; do "make_$part"; done
ls -lsh "$images"
