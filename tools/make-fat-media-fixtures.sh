#!/usr/bin/env bash
# Makes FAT fixtures of media as Windows and cameras leave them, where mtools alone can't:
#   fat16-interleaved: three deleted files in the root whose clusters were written in turns
#     (ALPHA.BIN and BRAVO.BIN interleave, CHARLIE.BIN lies between them), a folder JUNK whose
#     first deleted slot is garbage (attribute 0, cluster and size past the volume, year 2107)
#     with a deleted file after it, and a deleted tree dir1/dir2 made with lower-case names.
#   fat16-contested: FAT16 with 1 KiB clusters whose deleted files were written in turns by the
#     allocator filling the gaps that deleted fillers left: ALPHA.BIN at 2, 4 and BRAVO.BIN at
#     3, 5, 6, 12 (a live file holds 7-11), so a straight run 3-6 for BRAVO would take ALPHA's
#     second cluster; CHARLIE.BIN lies apart at 13-15; DELTA.BIN at 18, 20, 21 around the
#     one-cluster ECHO.BIN at 19, interleaved but contested by no other file.
#   fat12-big-cluster: FAT12 with 4096-byte sectors and 128 sectors (512 KiB) per cluster, as
#     mkfs.fat makes it, with a live file and a deleted one of two clusters.
#   fat32-quick-format: a 512 MiB camera card of photos and documents, quick-formatted (below).
#   exfat-open-folder: exFAT (4 KiB clusters) whose folder "Export" of 400 empty files was
#     deleted while a program held it open, as Windows leaves it: the 400 entry sets' in-use
#     bits cleared, and the folder's own set in the root too, while its clusters stay allocated
#     in the bitmap (they would be let go at the close that never came).
#     exfat-fuse writes the folder; a python3 step then deletes it by hand. Needs root.
#   exfat-deleted-folder: exFAT (4 KiB clusters) whose folder "Camera" of 400 small files was
#     deleted as a whole (rm -r) through exfat-fuse on a loop device. The folder grew a cluster
#     at a time between its files' data, so its entry sets span clusters that do not follow each
#     other, and its FAT chain was zeroed with it. Needs root (losetup, FUSE).
# mtools writes the files; a small python3 step then moves the three root files' clusters into
# the interleaved order (chain and data in both FATs) and writes the garbage slot, and mtools
# deletes them as Windows does (entry marked 0xE5, chain freed). Deterministic: TZ=UTC, fixed
# volume id, seeded contents.
#
# Needs: mkfs.fat (dosfstools), mtools, mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse),
# losetup, openssl, python3, zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
work=$(mktemp -d)
mnt=$work/mnt
loop=""
cleanup() {
    if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt"; fi
    if [ -n "$loop" ]; then losetup -d "$loop"; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1600000000 LC_ALL=C.UTF-8
name=fat16-interleaved
img=$work/$name.img
manifest=$work/$name.manifest
seed=100

truncate -s 16M "$img"
mkfs.fat -F 16 -s 4 -S 512 -i 4B455355 --invariant -n MEDIA "$img" >/dev/null
printf '# %s: made by tools/make-fat-media-fixtures.sh\n' "$name" >"$manifest"

# put PATH SIZE STATE [MANIFEST-PATH]: a file of SIZE seeded pseudo-random bytes at PATH; the
# manifest names it as the volume shows it once the scan has cleaned its name.
put() {
    local path=$1 size=$2 state=$3 listed=${4:-$1}
    seed=$((seed + 1))
    (openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 0 </dev/zero 2>/dev/null || true) |
        head -c "$size" >"$work/content"
    touch -d '2019-06-01 10:20:30' "$work/content"
    mcopy -m -o -i "$img" "$work/content" "::$path"
    printf '%s %s %s %s\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" "$state" "$size" "$listed" >>"$manifest"
}

put /KEEP.TXT 3000 live
# Two clusters, four clusters and four clusters of 2 KiB; deleted last, so that no later entry
# takes their slots (mtools reuses deleted slots, as Windows does).
put /ALPHA.BIN 4000 deleted
put /BRAVO.BIN 7000 deleted
put /CHARLIE.BIN 8192 deleted
# The garbage slot takes the place of FIRST.TXT's entry; SECOND.TXT's deleted entry follows it.
mmd -i "$img" ::/JUNK
put /JUNK/FIRST.TXT 1000 garbage
put /JUNK/SECOND.TXT 1500 deleted
# Lower-case 8.3 names: mtools stores them upper-case with the NT lower-case flags. Inside the
# deleted tree every entry is deleted too, so both folders lost their first letter.
mmd -i "$img" ::/dir1 ::/dir1/dir2
put /dir1/dir2/note.txt 2500 deleted /?ir1/?ir2/note.txt
# Nothing is written after the deletions, so no deleted file's clusters are taken again.
mdeltree -i "$img" ::/dir1
mdel -i "$img" ::/JUNK/FIRST.TXT ::/JUNK/SECOND.TXT

python3 - "$img" <<'PY'
import struct, sys

path = sys.argv[1]
with open(path, "r+b") as f:
    image = bytearray(f.read())

bps, = struct.unpack_from("<H", image, 11)
spc = image[13]
reserved, = struct.unpack_from("<H", image, 14)
fats = image[16]
root_entries, = struct.unpack_from("<H", image, 17)
fat_sectors, = struct.unpack_from("<H", image, 22)
cluster = bps * spc
root = (reserved + fats * fat_sectors) * bps
data = root + root_entries * 32

def fat_get(n):
    return struct.unpack_from("<H", image, reserved * bps + 2 * n)[0]

def fat_set(n, value):
    for copy in range(fats):
        struct.pack_into("<H", image, (reserved + copy * fat_sectors) * bps + 2 * n, value)

def position(n):
    return data + (n - 2) * cluster

def root_slot(short_name):
    for slot in range(root_entries):
        at = root + slot * 32
        if image[at:at + 11] == short_name:
            return at
    raise SystemExit("no entry " + short_name.decode())

# The files' bytes along their chains, which are then freed and zeroed.
files = {}
for short_name in (b"ALPHA   BIN", b"BRAVO   BIN", b"CHARLIE BIN"):
    at = root_slot(short_name)
    size, = struct.unpack_from("<I", image, at + 28)
    n = struct.unpack_from("<H", image, at + 26)[0]
    chain = []
    while 2 <= n < 0xFFF8:
        chain.append(n)
        n = fat_get(n)
    content = b"".join(bytes(image[position(c):position(c) + cluster]) for c in chain)[:size]
    for c in chain:
        fat_set(c, 0)
        image[position(c):position(c) + cluster] = bytes(cluster)
    files[short_name] = (at, content)

# Written in turns from cluster 200 on: ALPHA 200, 202; BRAVO 201, 203, 208, 209; CHARLIE
# 204-207, between them.
layout = {b"ALPHA   BIN": [200, 202], b"BRAVO   BIN": [201, 203, 208, 209], b"CHARLIE BIN": [204, 205, 206, 207]}
for short_name, clusters in layout.items():
    at, content = files[short_name]
    struct.pack_into("<H", image, at + 26, clusters[0])
    for i, c in enumerate(clusters):
        fat_set(c, clusters[i + 1] if i + 1 < len(clusters) else 0xFFFF)
        piece = content[i * cluster:(i + 1) * cluster]
        image[position(c):position(c) + len(piece)] = piece

# FIRST.TXT's deleted slot in JUNK becomes garbage: attribute 0, first cluster and size past
# the volume, a date in 2107 (year field 127, month 15, day 31).
junk = root_slot(b"JUNK       ")
junk_cluster = struct.unpack_from("<H", image, junk + 26)[0]
slot = position(junk_cluster) + 2 * 32  # after "." and ".."
assert image[slot] == 0xE5 and image[slot + 1:slot + 11] == b"IRST   TXT", bytes(image[slot:slot + 32])
garbage = bytes([0xE5]) + b"f\x01\x9c\x00\x00\x8a\xff\x00\x07\x13" + bytes([0x00, 0x00, 0x9C])
garbage += struct.pack("<HHHHHHHI", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFEEE, 0xFFFF, 0xFFFF, 0xFFFFFFFF)
assert len(garbage) == 32
image[slot:slot + 32] = garbage

with open(path, "r+b") as f:
    f.write(image)
PY

mdel -i "$img" ::/ALPHA.BIN ::/BRAVO.BIN ::/CHARLIE.BIN
# The garbage slot's file is no file any more: its manifest line goes.
grep -v ' garbage ' "$manifest" >"$manifest.new" && mv "$manifest.new" "$manifest"

finish() {
    zstd -19 -q -f "$img" -o "$out/$name.img.zst"
    cp "$manifest" "$out/$name.manifest"
    printf '%s: %s bytes unpacked, %s compressed\n' "$name" "$(stat -c %s "$img")" "$(stat -c %s "$out/$name.img.zst")"
}
finish

name=fat12-big-cluster
img=$work/$name.img
manifest=$work/$name.manifest
truncate -s 64M "$img"
mkfs.fat -F 12 -S 4096 -s 128 -i 4B455356 --invariant -n BIGCLUSTER "$img" >/dev/null
printf '# %s: made by tools/make-fat-media-fixtures.sh\n' "$name" >"$manifest"
put /KEEP.TXT 3000 live
put /GONE.BIN 530000 deleted
mdel -i "$img" ::/GONE.BIN
finish

name=fat16-contested
img=$work/$name.img
manifest=$work/$name.manifest
truncate -s 8M "$img"
mkfs.fat -F 16 -s 2 -S 512 -i 4B455357 --invariant -n CONTESTED "$img" >/dev/null
printf '# %s: made by tools/make-fat-media-fixtures.sh\n' "$name" >"$manifest"
# filler PATH SIZE: a file that holds clusters until it is deleted, in the manifest never.
filler() {
    head -c "$2" /dev/zero | tr '\0' 'F' >"$work/content"
    mcopy -m -o -i "$img" "$work/content" "::$1"
}
# mtools gives a file the first free clusters from the volume's start, and a new entry the
# first deleted slot: each deletion of fillers opens the gaps the next file fills, and each
# later file takes the deleted fillers' slots, so no stale entry names their clusters.
filler /X1.BIN 1000
filler /Y1.BIN 1000
filler /X2.BIN 1000
filler /Y2.BIN 2000
put /ZLIVE.BIN 5000 live
filler /Y3.BIN 1000
mdel -i "$img" ::/X1.BIN ::/X2.BIN
put /ALPHA.BIN 2000 deleted
mdel -i "$img" ::/Y1.BIN ::/Y2.BIN ::/Y3.BIN
put /BRAVO.BIN 4000 deleted
put /CHARLIE.BIN 3000 deleted
put /KEEP1.TXT 900 live
put /KEEP2.TXT 900 live
filler /X3.BIN 1000
put /ECHO.BIN 1000 deleted
filler /X4.BIN 2000
mdel -i "$img" ::/X3.BIN ::/X4.BIN
put /DELTA.BIN 3000 deleted
put /KEEP3.TXT 900 live
# The layout as designed, read from the FAT before the deletions.
layout=$(python3 tools/fat-entries.py "$img")
for expected in "/ALPHA.BIN live first=2 size=2000 chain=[2, 4]" \
    "/BRAVO.BIN live first=3 size=4000 chain=[3, 5, 6, 12]" \
    "/ZLIVE.BIN live first=7 size=5000 chain=[7, 8, 9, 10, 11]" \
    "/CHARLIE.BIN live first=13 size=3000 chain=[13, 14, 15]" \
    "/DELTA.BIN live first=18 size=3000 chain=[18, 20, 21]" \
    "/ECHO.BIN live first=19 size=1000 chain=[19]"; do
    grep -qxF "$expected" <<<"$layout" || { printf 'fat16-contested: no "%s" in\n%s\n' "$expected" "$layout" >&2; exit 1; }
done
if grep -q ' deleted ' <<<"$layout"; then
    printf 'fat16-contested: a filler left a deleted entry:\n%s\n' "$layout" >&2
    exit 1
fi
mdel -i "$img" ::/ALPHA.BIN ::/BRAVO.BIN ::/CHARLIE.BIN ::/DELTA.BIN ::/ECHO.BIN
finish

# seeded SIZE: SIZE seeded pseudo-random bytes in $work/content.
seeded() {
    seed=$((seed + 1))
    (openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 0 </dev/zero 2>/dev/null || true) |
        head -c "$1" >"$work/content"
}

# fat32-quick-format: a 512 MiB camera card (FAT32, 4 KiB clusters) holding 24 photos in
# DCIM/100CAMERA and two PDFs and two texts in Documents, written one after another, then
# quick-formatted with the same mkfs.fat: the new root and FAT know none of them, and every
# folder cluster is an orphan. The photos are JPEG structure (the sample's headers, then
# entropy-coded bytes unique to each file and sector) of 85-500 KB.
name=fat32-quick-format
img=$work/$name.img
manifest=$work/$name.manifest
truncate -s 512M "$img"
mkfs.fat -F 32 -S 512 -s 8 -i 4B455358 --invariant -n CAMERA "$img" >/dev/null
printf '# %s: made by tools/make-fat-media-fixtures.sh\n' "$name" >"$manifest"
# photo NUMBER SIZE: a JPEG of SIZE bytes in $work/content.
photo() {
    python3 - "$work/content" "$1" "$2" tests/fixtures/carving/photo.jpg <<'PY'
import random, sys
path, number, size, sample = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
jpeg = open(sample, "rb").read()
at = 2
while jpeg[at + 1] != 0xDA:  # the segments up to the start of scan, as the sample has them
    at += 2 + int.from_bytes(jpeg[at + 2:at + 4], "big")
header = jpeg[:at + 2 + int.from_bytes(jpeg[at + 2:at + 4], "big")]
rng = random.Random(number)
# Each 128-byte stretch: eight seeded bytes (no 0xFF, so no marker) and a fixed tail, so that
# no two sectors of the card are alike and the image still compresses.
tail = bytes(range(0x80, 0x80 + 120))
data = bytearray(header)
while len(data) < size - 2:
    data += bytes(rng.randrange(0xFF) for _ in range(8)) + tail
open(path, "wb").write(bytes(data[:size - 2]) + b"\xff\xd9")
PY
    touch -d '2021-07-14 09:30:00' "$work/content"
}
mmd -i "$img" ::/DCIM ::/DCIM/100CAMERA
for i in $(seq 1 24); do
    photo "$i" $((85000 + (i * 104729) % 415000))
    file=$(printf 'IMG_%04d.JPG' "$i")
    mcopy -m -o -i "$img" "$work/content" "::/DCIM/100CAMERA/$file"
    printf '%s deleted %s /DCIM/100CAMERA/%s\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" \
        "$(stat -c %s "$work/content")" "$file" >>"$manifest"
done
mmd -i "$img" ::/Documents
document() {
    touch -d '2021-07-15 12:00:00' "$work/content"
    mcopy -m -o -i "$img" "$work/content" "::/Documents/$1"
    printf '%s deleted %s /Documents/%s\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" \
        "$(stat -c %s "$work/content")" "$1" >>"$manifest"
}
cp tests/fixtures/carving/report.pdf "$work/content"
document report.pdf
cp tests/fixtures/carving/compact.pdf "$work/content"
document compact.pdf
seed=400
seeded 6000
document notes.txt
seeded 13000
document list.txt
# The quick format: a new boot sector, FATs and root over the same layout; the data stay.
mkfs.fat -F 32 -S 512 -s 8 -i 4B455359 --invariant -n CAMERA "$img" >/dev/null
finish

# The exFAT image records its serial number and the entries' create times afresh on every run:
# it is made only when asked for (EXFAT=1).
[[ ${EXFAT:-0} == 1 ]] || exit 0
name=exfat-deleted-folder
img=$work/$name.img
manifest=$work/$name.manifest
truncate -s 32M "$img"
mkfs.exfat -c 4096 "$img" >/dev/null
printf '# %s: made by tools/make-fat-media-fixtures.sh\n' "$name" >"$manifest"
mkdir -p "$mnt"
loop=$(losetup -f --show "$img")
TZ=UTC mount.exfat-fuse "$loop" "$mnt" >/dev/null
seeded 3000
cp "$work/content" "$mnt/keep.txt"
printf '%s live 3000 /keep.txt\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" >>"$manifest"
mkdir "$mnt/Camera"
for i in $(seq -w 1 400); do
    size=$((100 + 10#$i))
    seeded "$size"
    cp "$work/content" "$mnt/Camera/note$i.txt"
    printf '%s deleted %s /Camera/note%s.txt\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" "$size" "$i" >>"$manifest"
done
sync
rm -r "$mnt/Camera"
sync
umount "$mnt"
losetup -d "$loop"
loop=""
finish

name=exfat-open-folder
img=$work/$name.img
manifest=$work/$name.manifest
truncate -s 16M "$img"
mkfs.exfat -c 4096 "$img" >/dev/null
printf '# %s: made by tools/make-fat-media-fixtures.sh\n' "$name" >"$manifest"
loop=$(losetup -f --show "$img")
TZ=UTC mount.exfat-fuse "$loop" "$mnt" >/dev/null
seeded 3000
cp "$work/content" "$mnt/keep.txt"
printf '%s live 3000 /keep.txt\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" >>"$manifest"
mkdir "$mnt/Export"
empty=$(sha256sum </dev/null | cut -d' ' -f1)
for i in $(seq -w 1 400); do
    : >"$mnt/Export/empty$i.txt"
    printf '%s deleted 0 /Export/empty%s.txt\n' "$empty" "$i" >>"$manifest"
done
sync
umount "$mnt"
losetup -d "$loop"
loop=""
python3 - "$img" <<'PY'
import struct, sys

path = sys.argv[1]
with open(path, "rb") as f:
    image = bytearray(f.read())
bytes_shift, sectors_shift = image[108], image[109]
heap = struct.unpack_from("<I", image, 88)[0] << bytes_shift
root = struct.unpack_from("<I", image, 96)[0]
cluster_size = 1 << (bytes_shift + sectors_shift)

def position(cluster):
    return heap + (cluster - 2) * cluster_size

def entry_sets(at, length):
    # (offset, secondary count) of every File entry in the directory bytes at at.
    i = 0
    while i < length and image[at + i] != 0:
        if image[at + i] & 0x7F == 0x05:
            yield at + i, image[at + i + 1]
            i += 32 * (image[at + i + 1] + 1)
        else:
            i += 32

bitmap = None
folder = None
for offset in range(0, cluster_size, 32):
    if image[position(root) + offset] == 0x81:
        bitmap = struct.unpack_from("<I", image, position(root) + offset + 20)[0]
for at, secondaries in entry_sets(position(root), cluster_size):
    stream = at + 32
    name = image[at + 66:at + 66 + 2 * image[stream + 3]].decode("utf-16-le")
    if name == "Export":
        first, length = struct.unpack_from("<I", image, stream + 20)[0], struct.unpack_from("<Q", image, stream + 24)[0]
        folder = (at, secondaries, first, length)
at, secondaries, first, length = folder
# Each file was deleted while the folder stayed open: its set's in-use bits cleared.
deleted = 0
for set_at, set_secondaries in entry_sets(position(first), length):
    for k in range(set_secondaries + 1):
        image[set_at + 32 * k] &= 0x7F
    deleted += 1
assert deleted == 400, deleted
# Then the folder went from the root; its clusters keep their bits in the bitmap.
for k in range(secondaries + 1):
    image[at + 32 * k] &= 0x7F
assert all(image[position(bitmap) + (c - 2) // 8] >> ((c - 2) % 8) & 1 for c in range(first, first + length // cluster_size))
with open(path, "wb") as f:
    f.write(image)
PY
finish
