#!/usr/bin/env bash
# Makes tests/fixtures/ntfs-previous.img.zst: an NTFS volume filled through an ntfs-3g FUSE mount
# and then formatted again with `mkntfs -Q`, so that only the old file records that lie past
# the new, smaller MFT tell where the files were. The manifest lists every file of the old
# volume:  <sha256> <previous|deleted> <size> <path inside the old volume>
# ("deleted": deleted on the old volume before the format). The old volume holds some hundreds
# of files in folders, a file small enough to live inside its record, a large file, and a file
# in so many runs that its run list continues in an extension record.
# Needs root (or FUSE rights), mkntfs, ntfs-3g, python3 and zstd. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
name=ntfs-previous
work=$(mktemp -d /tmp/kestrova-ntfs-previous-XXXXXX)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" && { umount "$mnt" 2>/dev/null || fusermount -u "$mnt"; }
  rm -rf "$work"
}
trap cleanup EXIT

# Text that compresses well but differs in every line of every file.
text() {  # text SEED SIZE > file
  python3 -c '
import random, sys
seed, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
words = ["alpha", "beta", "gamma", "delta", "north", "river", "stone", "cloud", "amber", "maple"]
out = bytearray()
line = 0
while len(out) < size:
    out += ("%s %06d %s %s\n" % (seed, line, rng.choice(words), rng.choice(words))).encode()
    line += 1
sys.stdout.buffer.write(bytes(out[:size]))' "$1" "$2"
}

image="$work/$name.img"
manifest="$out/$name.manifest"
truncate -s 24M "$image"
mkntfs -F -Q -c 4096 -L old "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
ntfs-3g "$image" "$mnt"

# Folders of text files, some levels deep.
for folder in docs docs/2023 docs/2023/letters photos music/live "deep/a/b/c"; do mkdir -p "$mnt/$folder"; done
i=0
for folder in docs docs/2023 docs/2023/letters photos music/live "deep/a/b/c"; do
  for n in $(seq 1 30); do
    i=$((i + 1))
    text "$folder/$n" $(( (i * 7919) % 20000 + 900 )) > "$mnt/$folder/file $n.txt"
  done
done
# Small enough to stay inside its file record.
text resident 300 > "$mnt/docs/resident.txt"
# Large, in one run.
text large 3000000 > "$mnt/photos/large.bin"
# A folder and a file deleted before the format: their records are free in the old MFT.
mkdir -p "$mnt/trash"
text trash/gone 5000 > "$mnt/trash/gone.txt"
text trash/kept 3000 > "$mnt/trash/kept.txt"

# A file in some hundreds of runs: the free space is taken by one bulk file and fillers of two
# clusters each; every filler is cut back to one cluster and the file is written into the holes.
mkdir -p "$mnt/fill"
free=$(( $(stat -f -c '%a' "$mnt") * $(stat -f -c '%S' "$mnt") ))
head -c $(( free - 420 * 8192 )) /dev/zero > "$mnt/bulk.bin"
sync
n=0
while [ $n -lt 400 ]; do
  { printf 'filler %d\n' "$n"; head -c 8000 /dev/zero; } 2>/dev/null | head -c 8192 > "$mnt/fill/f$n" 2>/dev/null || break
  n=$((n + 1))
done
sync
for file in "$mnt"/fill/f*; do truncate -s 4096 "$file"; done
sync
free=$(( $(stat -f -c '%a' "$mnt") * $(stat -f -c '%S' "$mnt") ))
text fragmented $(( free - 16 * 4096 )) > "$work/fragmented"
# Written a cluster at a time so that each write takes the next hole.
split -b 4096 -a 4 "$work/fragmented" "$work/part-"
for part in "$work"/part-*; do cat "$part" >> "$mnt/fragmented.txt"; done
sync

{
  echo "# $name: mkntfs -F -Q -c 4096, 24 MiB, filled through ntfs-3g, then mkntfs -F -Q -c 4096 again;"
  echo "# made by tools/make-ntfs-previous-fixture.sh"
  echo "# sha256 state size path"
} > "$manifest"
(cd "$mnt" && find . -type f ! -path './trash/*' | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r path; do
  printf '%s previous %s %s\n' "$(sha256sum < "$mnt/$path" | cut -d' ' -f1)" "$(stat -c %s "$mnt/$path")" "$path" >> "$manifest"
done
for path in trash/gone.txt trash/kept.txt; do
  printf '%s deleted %s %s\n' "$(sha256sum < "$mnt/$path" | cut -d' ' -f1)" "$(stat -c %s "$mnt/$path")" "$path" >> "$manifest"
done
rm -rf "$mnt/trash"
sync
umount "$mnt"
# The format that loses them all: a new, small MFT over the start of the old one.
mkntfs -F -Q -c 4096 -L new "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
zstd -19 -q -f "$image" -o "$out/$name.img.zst"
echo "$name: $(stat -c %s "$out/$name.img.zst") bytes compressed, $(grep -vc '^#' "$manifest") files"
