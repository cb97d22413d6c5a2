#!/usr/bin/env bash
# Makes the exFAT fixture image with mkfs.exfat (exfatprogs) and the exfat-fuse driver and
# writes it, zstd-compressed, to tests/fixtures/<name>.img.zst with a manifest of the files:
#   <sha256> <live|deleted> <size> <path inside the volume>
#   # mtime <unix seconds> <path>
#
# exfat-fuse needs a block device, so the image is attached to a loop device first; run as
# root. The volume is mounted with TZ=Europe/Berlin so that every entry records a UTC offset
# that is not zero. exfat-fuse takes the zone's offset once, at mount time, and writes it into
# every timestamp (the committed image was made in winter: +1 h on every entry, summer dates
# too); the entries' local times are UTC plus that offset, the mtime lines UTC.
#
# Files are removed through the mount, as a user would. exfat-fuse's delete clears the in-use
# bit (0x80) of each entry type of the set (0x85 0xC0 0xC1 become 0x05 0x40 0x41) and leaves
# every other byte of the set as it was: the stream extension keeps its flags, first cluster,
# valid data length and data length, and the set checksum is not recomputed. It clears the
# file's bits in the allocation bitmap and, for a file with a FAT chain, zeroes the chain's
# FAT entries (a NoFatChain file has none). A deleted folder (rm -r) keeps its cluster, with
# its own entry sets deleted the same way.
#
# The file contents, names, sizes, times and the cluster layout are the same on every run;
# the volume serial number and the entries' create and access times are not.
#
# Needs: mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse), losetup, openssl, python3, zstd.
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
mkdir -p "$out" "$mnt"

export LC_ALL=C.UTF-8
zone=Europe/Berlin
img=""
manifest=""
seed=1000

mount_image() {
    loop=$(losetup -f --show "$img")
    TZ=$zone mount.exfat-fuse "$loop" "$mnt" >/dev/null
}

unmount_image() {
    sync
    umount "$mnt"
    losetup -d "$loop"
    loop=""
}

# new_image NAME SIZE MKFS-OPTIONS...: a fresh image formatted exFAT and mounted on $mnt.
new_image() {
    local name=$1 size=$2
    shift 2
    img=$work/$name.img
    manifest=$work/$name.manifest
    rm -f "$img"
    truncate -s "$size" "$img"
    mkfs.exfat "$@" "$img" >/dev/null
    printf '# %s: made by tools/make-exfat-fixtures.sh\n' "$name" >"$manifest"
    mount_image
}

# content SIZE: SIZE seeded pseudo-random bytes in $work/content.
content() {
    seed=$((seed + 1))
    # openssl is cut off by head (SIGPIPE), which is how it is meant to end here.
    (openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 0 </dev/zero 2>/dev/null || true) |
        head -c "$1" >"$work/content"
}

# record PATH MTIME: the manifest lines of a live file whose bytes are in $work/content.
record() {
    local path=$1 mtime=$2
    printf '%s live %s %s\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" "$(stat -c %s "$work/content")" \
        "$path" >>"$manifest"
    printf '# mtime %s %s\n' "$(TZ=$zone date -d "$mtime" +%s)" "$path" >>"$manifest"
}

# put PATH SIZE MTIME: a file of SIZE seeded bytes written in one go (contiguous, NoFatChain
# when the free space allows), its modification time MTIME in Berlin time.
put() {
    local path=$1 size=$2 mtime=$3
    content "$size"
    cp "$work/content" "$mnt$path"
    TZ=$zone touch -d "$mtime" "$mnt$path"
    record "$path" "$mtime"
}

# weave PATH-A PATH-B CHUNKS MTIME: two files written a cluster at a time in turns, each write
# flushed, so that their clusters alternate on the volume and both need FAT chains.
weave() {
    local first=$1 second=$2 chunks=$3 mtime=$4
    content $((chunks * 4096))
    cp "$work/content" "$work/first"
    content $((chunks * 4096 - 1000))
    cp "$work/content" "$work/second"
    python3 - "$work/first" "$mnt$first" "$work/second" "$mnt$second" <<'PY'
import os, sys
sources = [open(sys.argv[1], 'rb').read(), open(sys.argv[3], 'rb').read()]
targets = [os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT, 0o644), os.open(sys.argv[4], os.O_WRONLY | os.O_CREAT, 0o644)]
for offset in range(0, max(map(len, sources)), 4096):
    for source, target in zip(sources, targets):
        if offset < len(source):
            os.write(target, source[offset:offset + 4096])
            os.fsync(target)
for target in targets:
    os.close(target)
PY
    TZ=$zone touch -d "$mtime" "$mnt$first" "$mnt$second"
    cp "$work/first" "$work/content"
    record "$first" "$mtime"
    cp "$work/second" "$work/content"
    record "$second" "$mtime"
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

delete() {
    rm -r "$mnt$1"
    mark_deleted "$1"
}

finish() {
    local name=$1
    unmount_image
    zstd -19 -q -f "$img" -o "$out/$name.img.zst"
    cp "$manifest" "$out/$name.manifest"
    printf '%s: %s bytes unpacked, %s compressed\n' "$name" "$(stat -c %s "$img")" \
        "$(stat -c %s "$out/$name.img.zst")"
}

# --- exfat-card: 4 KiB clusters; nested, deleted and many-entry folders; long Unicode names;
# contiguous (NoFatChain) and FAT-chained files, live and deleted.
# gap.bin is written and removed before fragmented.bin, which fills gap.bin's two clusters,
# continues after spacer.bin and so needs a FAT chain; it also takes gap.bin's entry set.
# "Many" holds 40 files of 5 entries each (200 entries, two clusters): its second cluster is
# allocated after file data, so the folder itself needs a FAT chain.
long_name="Фотографии с летнего отдыха на побережье Чёрного моря в две тысячи двадцать третьем году, часть первая.jpg"
new_image exfat-card 8M -c 4K -L CARD
put /KEEP.TXT 3000 '2020-01-02 03:04:05'
content 8192
cp "$work/content" "$mnt/gap.bin"
put /spacer.bin 4096 '2020-01-02 03:04:07'
rm "$mnt/gap.bin"
put /fragmented.bin 30000 '2021-03-04 05:06:08'
put /contiguous.bin 40000 '2021-06-07 08:09:10'
weave "/woven a.bin" "/woven b.bin" 5 '2021-06-07 08:09:12'
put /empty.dat 0 '2019-12-31 23:59:58'
put "/日本語のファイル名.txt" 900 '2018-01-02 03:04:06'
put "/$long_name" 20000 '2023-08-09 10:11:12'
mkdir "$mnt/Documents" "$mnt/Documents/Drafts"
put "/Documents/report 2024.txt" 5000 '2024-02-03 04:05:06'
put "/Documents/Überweisung März.txt" 7000 '2024-03-04 05:06:08'
put "/Documents/Drafts/draft one.txt" 1500 '2024-04-05 06:07:08'
put "/Documents/Drafts/keep draft.txt" 2000 '2024-04-05 06:07:10'
mkdir "$mnt/Old photos" "$mnt/Old photos/Summer"
put "/Old photos/beach at noon.jpg" 9000 '2016-08-09 12:00:00'
put "/Old photos/Summer/sunset over the bay.jpg" 6000 '2016-08-10 20:30:40'
mkdir "$mnt/Many"
for i in $(seq -w 1 40); do put "/Many/entry number $i with a long name.txt" 100 '2022-05-06 07:08:10'; done
put /LAST.TXT 700 '2022-05-06 07:08:12'
delete /fragmented.bin
delete /contiguous.bin
delete "/woven b.bin"
delete /empty.dat
delete "/$long_name"
delete "/Documents/Überweisung März.txt"
delete "/Documents/Drafts/draft one.txt"
delete "/Old photos"
delete "/Many/entry number 07 with a long name.txt"
delete "/Many/entry number 33 with a long name.txt"
finish exfat-card
