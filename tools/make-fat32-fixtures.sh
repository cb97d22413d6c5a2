#!/usr/bin/env bash
# Makes the FAT32 fixture images with mkfs.fat and mtools and writes them, zstd-compressed, to
# tests/fixtures/<name>.img.zst with a manifest of the original files:
#   <sha256> <live|deleted> <size> <path inside the volume>
# Everything is deterministic (fixed volume id, SOURCE_DATE_EPOCH, seeded contents, TZ=UTC),
# so running the script again gives the same images.
#
# mtools takes a volume for FAT32 only when it has at least 65,525 clusters, so the images are
# sparse files of up to a few GiB. Those with large clusters or sectors are cut after their last
# used cluster once they are made (the boot sector's total-sector count is set to match), which
# keeps the unpacked fixtures small; their allocation tables stay as mkfs.fat sized them.
#
# Needs: mkfs.fat (dosfstools), mtools, openssl, python3, zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1600000000 LC_ALL=C.UTF-8
default_mtime='2010-11-29 16:20:38'
img=""
manifest=""
seed=0

# new_image NAME SIZE MKFS-OPTIONS...: a fresh sparse image formatted FAT32 (or with the
# FAT type that a -F option among MKFS-OPTIONS names).
new_image() {
    local name=$1 size=$2
    shift 2
    img=$work/$name.img
    manifest=$work/$name.manifest
    rm -f "$img"
    truncate -s "$size" "$img"
    mkfs.fat -F 32 -i 4B455354 --invariant "$@" "$img" >/dev/null 2>&1
    printf '# %s: made by tools/make-fat32-fixtures.sh\n' "$name" >"$manifest"
}

# put PATH SIZE [MTIME]: copies a file of SIZE seeded pseudo-random bytes to PATH, live.
put() {
    local path=$1 size=$2 mtime=${3:-$default_mtime}
    seed=$((seed + 1))
    # openssl is cut off by head (SIGPIPE), which is how it is meant to end here.
    (openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 0 </dev/zero 2>/dev/null || true) |
        head -c "$size" >"$work/content"
    touch -d "$mtime" "$work/content"
    mcopy -m -o -i "$img" "$work/content" "::$path"
    printf '%s live %s %s\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" "$size" "$path" >>"$manifest"
}

# placeholder PATH: an empty entry, so that a directory grows before any data is allocated.
placeholder() {
    : >"$work/empty"
    mcopy -o -i "$img" "$work/empty" "::$1"
}

# mark_deleted PATH: the manifest line of PATH (and of everything under it) says deleted.
mark_deleted() {
    local prefix=$1
    awk -v p="$prefix" '
        /^#/ { print; next }
        {
            path = $0
            sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", path)  # the path may hold spaces
            if (path == p || index(path, p "/") == 1) $0 = $1 " deleted " $3 " " path
            print
        }' "$manifest" >"$manifest.new"
    mv "$manifest.new" "$manifest"
}

delete_file() {
    mdel -i "$img" "::$1"
    mark_deleted "$1"
}

delete_tree() {
    mdeltree -i "$img" "::$1"
    mark_deleted "$1"
}

# python3 helpers that patch the made image (mtools cannot read it after these).
corrupt_second_fat() {
    python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps, = struct.unpack_from("<H", boot, 11)
    reserved, = struct.unpack_from("<H", boot, 14)
    fat_sectors, = struct.unpack_from("<I", boot, 36)
    # The second copy marks every cluster bad: a scan that read it would find nothing.
    f.seek((reserved + fat_sectors) * bps)
    f.write(struct.pack("<I", 0x0FFFFFF7) * (fat_sectors * bps // 4))
PY
}

cut_after_last_cluster() {
    python3 - "$img" <<'PY'
import os, struct, sys
path = sys.argv[1]
with open(path, "r+b") as f:
    boot = bytearray(f.read(512))
    bps, = struct.unpack_from("<H", boot, 11)
    cluster = bps * boot[13]
    reserved, = struct.unpack_from("<H", boot, 14)
    data_start = (reserved + boot[16] * struct.unpack_from("<I", boot, 36)[0]) * bps
    fd = f.fileno()
    end, offset = 0, 0
    while True:
        try:
            offset = os.lseek(fd, offset, os.SEEK_DATA)
        except OSError:
            break
        offset = os.lseek(fd, offset, os.SEEK_HOLE)
        end = offset
    # Keep every cluster that holds data, and one spare, so the last file is not at the edge.
    clusters = max(end - data_start, 0) // cluster + 2
    size = data_start + clusters * cluster
    struct.pack_into("<I", boot, 32, size // bps)
    # Positional writes: the lseek calls above moved the descriptor under the file object.
    os.pwrite(fd, boot, 0)
    os.ftruncate(fd, size)
PY
}

finish() {
    local name=$1
    zstd -19 -q -f "$img" -o "$out/$name.img.zst"
    cp "$manifest" "$out/$name.manifest"
    printf '%s: %s bytes unpacked, %s compressed\n' "$name" "$(stat -c %s "$img")" \
        "$(stat -c %s "$out/$name.img.zst")"
}

# put_dated PATH SIZE MTIME: put, and a comment line "# mtime <unix seconds> <path>" that
# batch-restore tests compare the restored file's modification time with.
put_dated() {
    put "$1" "$2" "$3"
    printf '# mtime %s %s\n' "$(date -u -d "$3" +%s)" "$1" >>"$manifest"
}

# set_next_free CLUSTER: the FSInfo sector's hint where mtools looks for free clusters first.
set_next_free() {
    python3 - "$img" "$1" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps, = struct.unpack_from("<H", boot, 11)
    fsinfo, = struct.unpack_from("<H", boot, 48)
    f.seek(fsinfo * bps + 492)
    f.write(struct.pack("<I", int(sys.argv[2])))
PY
}

# --- fat16-card and fat12-floppy: the small cards' FAT types, with a fixed root directory and
# 16-bit or packed 12-bit table entries. Each holds live and deleted files in the root and in
# nested folders, long names, a folder tree deleted with mdeltree, and a live file split in two
# by a file deleted before it was written (FRAG.BIN fills HOLE.BIN's clusters, then continues
# after PLUG.BIN), so that its chain can be followed through the table.
make_card() {
    local name=$1 size=$2
    # A seed of its own, so that "cards" alone and the whole run give the same contents.
    seed=$3
    shift 3
    new_image "$name" "$size" "$@"
    put /KEEP.TXT 1000
    put /HOLE.BIN 3000
    put /PLUG.BIN 700
    mdel -i "$img" ::/HOLE.BIN
    sed -i '/ \/HOLE.BIN$/d' "$manifest"
    put /FRAG.BIN 9000
    put "/Holiday photo.jpg" 4100
    put /GONE.TXT 200
    mmd -i "$img" ::/DCIM
    mmd -i "$img" ::/DCIM/100CAMERA
    put /DCIM/100CAMERA/IMG0001.JPG 5000
    put /DCIM/100CAMERA/IMG0002.JPG 6000
    put "/DCIM/100CAMERA/Birthday cake.jpg" 2500
    mmd -i "$img" ::/DCIM/101CAMERA
    put /DCIM/101CAMERA/IMG0101.JPG 3500
    mmd -i "$img" ::/DCIM/101CAMERA/EDITS
    put /DCIM/101CAMERA/EDITS/CROPPED.JPG 1800
    delete_file /GONE.TXT
    delete_file "/Holiday photo.jpg"
    delete_file /DCIM/100CAMERA/IMG0002.JPG
    delete_file "/DCIM/100CAMERA/Birthday cake.jpg"
    delete_tree /DCIM/101CAMERA
    finish "$name"
}
make_cards() {
    make_card fat16-card 16M 1600 -F 16 -s 4 -n CARD
    make_card fat12-floppy 1440K 1200 -F 12 -n FLOPPY
}
# "cards" makes only these two images.
if [[ ${1:-} == cards ]]; then
    make_cards
    exit 0
fi

# cluster_of PATH: the first cluster of PATH, as mshowfat prints it ("::/PARENT <3-4>").
cluster_of() {
    mshowfat -i "$img" "::$1" | sed -n 's/^[^<]*<\([0-9]*\).*/\1/p'
}

# overwrite_cluster CLUSTER: fills the cluster with seeded pseudo-random bytes, as a newer file
# that took it would.
overwrite_cluster() {
    seed=$((seed + 1))
    (openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 0 </dev/zero 2>/dev/null || true) |
        head -c 65536 >"$work/noise"
    python3 - "$img" "$1" "$work/noise" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps, = struct.unpack_from("<H", boot, 11)
    cluster_size = bps * boot[13]
    reserved, = struct.unpack_from("<H", boot, 14)
    root_entries, = struct.unpack_from("<H", boot, 17)
    fat16_sectors, = struct.unpack_from("<H", boot, 22)
    fat_sectors = fat16_sectors or struct.unpack_from("<I", boot, 36)[0]
    root_bytes = (root_entries * 32 + bps - 1) // bps * bps
    data_start = (reserved + boot[16] * fat_sectors) * bps + root_bytes
    f.seek(data_start + (int(sys.argv[2]) - 2) * cluster_size)
    f.write(open(sys.argv[3], "rb").read()[:cluster_size])
PY
}

# --- fat32-orphans and fat16-orphans: files in a folder that no walk reaches. PARENT/LOST is
# deleted with mdeltree and PARENT's directory cluster is then overwritten, so the entry that led
# to LOST is gone; LOST's own clusters still start with "." naming LOST and "..". On FAT32 (512-
# byte clusters) LOST spans two contiguous clusters. It holds short names, a long name, a lower-
# case 8.3 name (mtools stores "notes.h" as NOTES.H with both case flags and no long name) and a
# deleted subfolder INNER. A comment line "# orphan <cluster> /PARENT/LOST" names LOST's first
# cluster, which the deep scan names the folder after.
make_orphans() {
    local name=$1 size=$2
    seed=$3
    shift 3
    new_image "$name" "$size" "$@"
    put /KEEP.TXT 600
    mmd -i "$img" ::/PARENT
    mmd -i "$img" ::/PARENT/LOST
    # Every entry exists before any data is allocated, so LOST's clusters follow each other.
    for i in $(seq -w 1 12); do placeholder "/PARENT/LOST/FILE$i.BIN"; done
    placeholder "/PARENT/LOST/Long holiday notes.txt"
    placeholder /PARENT/LOST/notes.h
    mmd -i "$img" ::/PARENT/LOST/INNER
    put "/PARENT/LOST/Long holiday notes.txt" 2600
    put /PARENT/LOST/notes.h 300
    put /PARENT/LOST/INNER/DEEP.TXT 1500
    local sizes=(0 1 511 512 513 1000 4096 5000 20000 100 200 65536)
    for i in $(seq 1 12); do put "/PARENT/LOST/FILE$(printf %02d "$i").BIN" "${sizes[$((i - 1))]}"; done
    local parent lost
    parent=$(cluster_of /PARENT)
    lost=$(cluster_of /PARENT/LOST)
    delete_tree /PARENT
    overwrite_cluster "$parent"
    printf '# orphan %s /PARENT/LOST\n' "$lost" >>"$manifest"
    finish "$name"
}
make_all_orphans() {
    make_orphans fat32-orphans 40M 2000 -s 1 -S 512 -n ORPHANS
    make_orphans fat16-orphans 16M 2100 -F 16 -s 4 -n ORPHANS
}
# "orphans" makes only these two images.
if [[ ${1:-} == orphans ]]; then
    make_all_orphans
    exit 0
fi

# --- fat32-features: long names (also non-ASCII), deep and deleted folders with long names, a
# deleted file whose clusters a newer file took, and modification times for batch restores.
# OTHER is made first so that NEWER.BIN's entry does not take REUSED.BIN's deleted entry; the
# FSInfo hint sends NEWER.BIN to the first free cluster, the first of REUSED.BIN's 8.
new_image fat32-features 40M -s 1 -S 512 -n FEATURES
mmd -i "$img" ::/OTHER
put_dated /REUSED.BIN 4096 '2020-02-03 04:05:06'
put_dated "/Quarterly report.txt" 1500 '2021-03-04 05:06:08'
put_dated "/Überweisung März.txt" 800 '2019-07-08 09:10:12'
put_dated "/日本語のファイル.txt" 900 '2018-01-02 03:04:06'
put_dated /KEEP.TXT 300 '2017-05-06 07:08:10'
mmd -i "$img" ::/Projects
mmd -i "$img" "::/Projects/Kestrova Source"
mmd -i "$img" "::/Projects/Kestrova Source/deep level"
put_dated "/Projects/Kestrova Source/deep level/main program.cpp" 3000 '2022-06-07 08:09:10'
put_dated "/Projects/Kestrova Source/STAYS.TXT" 200 '2022-06-07 08:09:12'
put_dated "/Projects/Kestrova Source/deleted notes.txt" 2600 '2022-06-08 10:11:12'
mmd -i "$img" "::/Old photos"
mmd -i "$img" "::/Old photos/Summer holiday"
put_dated "/Old photos/Summer holiday/beach at noon.jpg" 5000 '2016-08-09 12:00:00'
put_dated "/Old photos/IMG0001.JPG" 700 '2016-08-10 13:14:16'
put_dated "/Old photos/Élodie à la plage.jpg" 1200 '2016-08-11 14:15:18'
delete_file /REUSED.BIN
set_next_free 2
put /OTHER/NEWER.BIN 2048
delete_file "/Quarterly report.txt"
delete_file "/Überweisung März.txt"
delete_file "/日本語のファイル.txt"
delete_file "/Projects/Kestrova Source/deep level/main program.cpp"
delete_file "/Projects/Kestrova Source/deleted notes.txt"
delete_tree "/Old photos"
finish fat32-features
# "features" makes only the image above.
[[ ${1:-} == features ]] && exit 0

# --- fat32-tree: 512-byte clusters, so directories span several clusters -----------------------
# The root holds a label, deleted files of 0, 1000, 4096 and several hundred KiB, a long name,
# the extension H, live and deleted files in nested folders, two deleted AFILE.TXT/BFILE.TXT
# (both listed as ?FILE.TXT) in two folders and in one folder, a live file written at midnight
# followed by a deleted one in the same cluster, and more entries than one cluster holds, with
# a deleted file and a folder only in the root's third cluster. The second FAT copy differs.
new_image fat32-tree 48M -s 1 -S 512 -n KESTROVA
put /KEEP.TXT 1000
put /EMPTY.DAT 0
put /THOUSAND.BIN 1000
put /PAGE.BIN 4096
put /BIG.BIN 409700
put /REPORT.DOC 2345
put "/Long file name.txt" 1500
put /NAME.H 10
mmd -i "$img" ::/DOCS
put /DOCS/AFILE.TXT 700
put /DOCS/NOTES.TXT 300
mmd -i "$img" ::/DOCS/SUB
put /DOCS/SUB/BFILE.TXT 800
mmd -i "$img" ::/DOCS/SUB/DEEP
put /DOCS/SUB/DEEP/MIDNIGHT.TXT 50 '2020-01-01 00:00:00'
put /DOCS/SUB/DEEP/AFTER.TXT 600
mmd -i "$img" ::/PAIR
put /PAIR/AFILE.TXT 900
put /PAIR/BFILE.TXT 1100
for i in $(seq -w 1 24); do put "/FILL$i.TXT" 100; done
put /LATE.TXT 1234
mmd -i "$img" ::/LATEDIR
put /LATEDIR/INNER.TXT 777
for path in /EMPTY.DAT /THOUSAND.BIN /PAGE.BIN /BIG.BIN /REPORT.DOC "/Long file name.txt" /NAME.H \
    /DOCS/AFILE.TXT /DOCS/SUB/BFILE.TXT /DOCS/SUB/DEEP/AFTER.TXT /PAIR/AFILE.TXT /PAIR/BFILE.TXT /LATE.TXT \
    /LATEDIR/INNER.TXT; do
    delete_file "$path"
done
corrupt_second_fat
finish fat32-tree

# --- fat32-deltree: folder trees deleted with mdeltree ------------------------------------------
# TREE spans two contiguous clusters (its entries exist before any data is allocated) and holds
# SUB and SUB/DEEP; LIVE/GONE is a deleted folder inside a live one.
new_image fat32-deltree 40M -s 1 -S 512 -n DELTREE
put /KEEP.TXT 500
mmd -i "$img" ::/TREE
for i in $(seq -w 1 18); do placeholder "/TREE/FILE$i.BIN"; done
mmd -i "$img" ::/TREE/SUB
sizes=(0 1 511 512 513 1000 4096 5000 20000 100 200 300 400 500 600 700 800 65536)
for i in $(seq 1 18); do put "/TREE/FILE$(printf %02d "$i").BIN" "${sizes[$((i - 1))]}"; done
put /TREE/SUB/INNER.TXT 3000
mmd -i "$img" ::/TREE/SUB/DEEP
put /TREE/SUB/DEEP/BOTTOM.TXT 1500
mmd -i "$img" ::/LIVE
put /LIVE/STAYS.TXT 400
mmd -i "$img" ::/LIVE/GONE
put /LIVE/GONE/LOST.TXT 2500
delete_tree /TREE
delete_tree /LIVE/GONE
finish fat32-deltree

# --- large clusters and sectors, cut after the last used cluster --------------------------------
make_geometry_image() {
    local name=$1 size=$2
    shift 2
    new_image "$name" "$size" "$@"
    put /KEEP.TXT 40000
    put /ZERO.DAT 0
    put /SMALL.TXT 1000
    put /BIG.BIN 200000
    mmd -i "$img" ::/DIR
    put /DIR/INNER.BIN 70000
    put /DIR/PAGE.BIN 4096
    for path in /ZERO.DAT /SMALL.TXT /BIG.BIN /DIR/INNER.BIN /DIR/PAGE.BIN; do delete_file "$path"; done
    cut_after_last_cluster
    finish "$name"
}
make_geometry_image fat32-32k-cluster 2200M -s 64 -S 512
make_geometry_image fat32-64k-cluster 4400M -s 128 -S 512
make_geometry_image fat32-4k-sector 300M -s 1 -S 4096

# --- FAT12 and FAT16: refused by the scan, whatever they hold ----------------------------------
for spec in 12:4M 16:32M; do
    bits=${spec%%:*}
    new_image "fat$bits-refused" "${spec#*:}" -F "$bits"
    put /KEEP.TXT 100
    put /GONE.TXT 200
    delete_file /GONE.TXT
    finish "fat$bits-refused"
done

make_cards
make_all_orphans
