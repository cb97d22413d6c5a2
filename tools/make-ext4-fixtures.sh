#!/usr/bin/env bash
# Makes the ext4 fixture images with mkfs.ext4 and the kernel's own ext4 driver (on a loop
# device; run as root) and writes them, zstd-compressed, to tests/fixtures/ext4-*.img.zst, each
# with a manifest of the files:
#   <sha256> <live|deleted> <size> <path inside the volume>
# and, as comments, the kernel and mke2fs versions that made it: how ext4 deletes changed over
# kernels (since 5.14 the kernel wipes a deleted directory entry's inode number and name).
#
# -T default gives a real disk's features (4 KiB blocks, 64bit, metadata_csum, flex_bg, a
# journal with v3 checksums); a 24 MiB image would otherwise get the "small" type's 1 KiB
# blocks. Beside it, the same tree on volumes without metadata_csum, without 64bit (32-byte
# group descriptors, 32-bit journal tags) and with 1 KiB blocks (several groups, the superblock
# in block 1). The tree holds text files, JPEGs, a 3 MB file, two files written in turns (each
# fragmented) and a file of more than four extents (its extent tree has depth 1); after a sync,
# 21 files are removed with rm (a folder with rm -rf among them) and a few more files written.
#
# ext4-gaps is ext4-home as a kernel before 5.14 would have left its directory: such a kernel
# removed an entry by adding its rec_len to the previous entry's, its inode number and name left
# in place. debugfs's ln and unlink do the same, so three of the deleted notes' inodes are linked
# under names no logged copy holds (early-note-N.txt) and unlinked again: only the gaps name them.
# `--gaps-only` makes just that one from the committed ext4-home (no loop device needed).
#
# ext4-inline (-O inline_data) holds a tree of its own: small files and a small folder kept in
# their inodes, a file dated past 2038; `--inline-only` makes just that one. ext4-gdt-csum is a
# bare mkfs with the crc16 descriptor checksums of volumes made before metadata_csum
# (`--gdt-csum-only`).
#
# Needs: mkfs.ext4 and debugfs (e2fsprogs), losetup, mount, openssl, python3, zstd.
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

content() {
    seed=$((seed + 1))
    (openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 0 </dev/zero 2>/dev/null || true) |
        head -c "$1" >"$work/content"
}
record() {
    printf '%s live %s %s\n' "$(sha256sum <"$mnt$1" | cut -d' ' -f1)" "$(stat -c %s "$mnt$1")" "$1" >>"$manifest"
}
put() {
    content "$2"
    cp "$work/content" "$mnt$1"
    record "$1"
}
text() {
    for i in $(seq 1 "$2"); do printf 'Line %d of %s: notes kept on the home disk.\n' "$i" "$1"; done >"$mnt$1"
    record "$1"
}
# big PATH SIZE: numbered lines, so that a large file compresses well in the committed image.
big() {
    python3 -c 'import sys; n = int(sys.argv[2]); open(sys.argv[1], "wb").write(b"".join(b"%08d recorded sample block\n" % i for i in range(n // 31 + 1))[:n])' "$mnt$1" "$2"
    record "$1"
}
jpeg() {
    cp tests/fixtures/carving/camera.jpg "$mnt$1"
    record "$1"
}
# weave A B CHUNKS: two files written a block at a time in turns, each write flushed, so that
# their blocks alternate on the volume.
weave() {
    python3 - "$mnt$1" "$mnt$2" "$3" <<'PY'
import os, sys
chunks = int(sys.argv[3])
targets = [os.open(p, os.O_WRONLY | os.O_CREAT, 0o644) for p in sys.argv[1:3]]
for i in range(chunks):
    for n, target in enumerate(targets):
        os.write(target, bytes([(i * 7 + n * 13 + j) % 251 for j in range(4096)]))
        os.fsync(target)
for target in targets:
    os.close(target)
PY
    record "$1"
    record "$2"
}
# extents PATH: a file of six extents, its blocks separated by holes, so that its extent tree
# needs an index level.
extents() {
    python3 - "$mnt$1" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o644)
for piece in range(6):
    os.pwrite(fd, bytes([piece + 1]) * 8192, piece * 65536)
os.close(fd)
PY
    record "$1"
}
mark_deleted() {
    awk -v p="$1" '
        /^#/ { print; next }
        {
            path = $0
            sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", path)
            if (path == p || index(path, p "/") == 1) $0 = $1 " deleted " $3 " " path
            print
        }' "$manifest" >"$manifest.new"
    mv "$manifest.new" "$manifest"
}
delete() {
    rm -rf "$mnt$1"
    mark_deleted "$1"
}

# make_image NAME MKFS-OPTIONS...: the tree below on a fresh image, written to tests/fixtures.
make_image() {
    name=$1
    shift
    img=$work/$name.img
    manifest=$work/$name.manifest
    seed=4000
    rm -f "$img"
    truncate -s 24M "$img"
    mkfs.ext4 -q -T default -E lazy_itable_init=0,lazy_journal_init=0 -U 6f1e0c55-7d1b-4c55-9d3a-4e5a1c2b3d4e "$@" "$img"
    {
        printf '# %s: made by tools/make-ext4-fixtures.sh (mkfs.ext4 -T default %s)\n' "$name" "$*"
        printf '# kernel %s\n' "$(uname -r)"
        printf '# %s\n' "$(mkfs.ext4 -V 2>&1 | head -1)"
    } >"$manifest"
    loop=$(losetup -f --show "$img")
    mount -t ext4 "$loop" "$mnt"
    ${tree:-write_tree}
    umount "$mnt"
    losetup -d "$loop"
    loop=""
    zstd -q -19 -f "$img" -o "$out/$name.img.zst"
    cp "$manifest" "$out/$name.manifest"
    echo "wrote $out/$name.img.zst"
}

write_tree() {
    mkdir -p "$mnt/Documents/Letters" "$mnt/Pictures/Holiday" "$mnt/Music" "$mnt/Projects"
    for n in 1 2 3 4 5 6 7 8 9; do text "/Documents/note-$n.txt" $((n * 40)); done
    for n in 1 2 3; do text "/Documents/Letters/letter-$n.txt" $((n * 25)); done
    for n in 1 2 3 4; do jpeg "/Pictures/Holiday/beach-$n.jpg"; done
    jpeg "/Pictures/kept.jpg"
    big "/Music/recording.bin" 3000000
    put "/Projects/build.log" 70000
    text "/Projects/old.txt" 30
    weave "/Projects/left.dat" "/Projects/right.dat" 6
    extents "/Projects/sparse.db"
    put "/Projects/keep.bin" 20000
    sync

    # 21 files in all: 18 by rm, and the three letters with their folder by rm -rf.
    for n in 1 2 3 4 5 7 8 9; do delete "/Documents/note-$n.txt"; done
    for n in 1 2 3 4; do delete "/Pictures/Holiday/beach-$n.jpg"; done
    delete "/Music/recording.bin"
    delete "/Projects/build.log"
    delete "/Projects/old.txt"
    delete "/Projects/left.dat"
    delete "/Projects/right.dat"
    delete "/Projects/sparse.db"
    delete "/Documents/Letters"
    sync
    put "/Documents/after.txt" 5000
    sync
}

# small PATH TEXT: a file small enough to live in its inode (inline_data).
small() {
    printf '%s\n' "$2" >"$mnt$1"
    record "$1"
}

# The tree of ext4-inline (inline_data): files and a folder small enough to live in their inodes
# (in i_block, and past 60 bytes in the system.data attribute), beside one of blocks; one deleted
# file has a modification time past 2038 (the inode's extra epoch bits). 6 files are removed with
# rm, the small folder with its two files by rm -rf.
write_inline_tree() {
    mkdir -p "$mnt/Notes/Small"
    small /Notes/short.txt "A note short enough for i_block."
    small /Notes/longer.txt "A note longer than the sixty bytes of i_block, so that its end lies in the system.data attribute."
    small /Notes/kept.txt "A note that stays."
    small /Notes/future.txt "A note dated after 2038."
    touch -m -d '2040-06-01 12:34:56.123456789 UTC' "$mnt/Notes/future.txt"
    small /Notes/Small/one.txt "One."
    small /Notes/Small/two.txt "Two, a little longer."
    for n in 1 2 3; do small "/Notes/tiny-$n.txt" "Tiny note number $n."; done
    put /Notes/blocks.bin 9000
    sync
    delete /Notes/short.txt
    delete /Notes/longer.txt
    delete /Notes/future.txt
    delete /Notes/tiny-2.txt
    delete /Notes/Small
    delete /Notes/blocks.bin
    sync
    small /Notes/after.txt "Written after the deletions."
    sync
}

# make_gaps_image: ext4-gaps from tests/fixtures/ext4-home, as described at the top.
make_gaps_image() {
    img=$work/ext4-gaps.img
    manifest=$work/ext4-gaps.manifest
    zstd -q -d -f "$out/ext4-home.img.zst" -o "$img"
    # The notes were written one after another: note-N is inode (note-6's) - 6 + N.
    six=$(debugfs -R "stat /Documents/note-6.txt" "$img" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p')
    sed 's/^# ext4-home: .*/# ext4-gaps: ext4-home with entries left in rec_len gaps by debugfs ln and unlink/' \
        "$out/ext4-home.manifest" >"$manifest"
    for n in 1 2 3; do
        debugfs -w -R "ln <$((six - 6 + n))> /Documents/early-note-$n.txt" "$img" 2>/dev/null
        grep " /Documents/note-$n.txt\$" "$out/ext4-home.manifest" |
            sed "s| /Documents/note-$n.txt\$| /Documents/early-note-$n.txt|" >>"$manifest"
    done
    # All linked first, then unlinked: each removed entry's rec_len joins the live one before them.
    for n in 1 2 3; do debugfs -w -R "unlink /Documents/early-note-$n.txt" "$img" 2>/dev/null; done
    zstd -q -19 -f "$img" -o "$out/ext4-gaps.img.zst"
    cp "$manifest" "$out/ext4-gaps.manifest"
    echo "wrote $out/ext4-gaps.img.zst"
}

# make_gdt_csum_image: ext4-gdt-csum, a volume as mke2fs made ext4 before metadata_csum (its
# group descriptors kept a crc16: uninit_bg), 1 KiB blocks for three groups with backups in
# group 1. mkfs alone, no files: what it shows is the descriptors and their checksums.
make_gdt_csum_image() {
    img=$work/ext4-gdt-csum.img
    truncate -s 24M "$img"
    mkfs.ext4 -q -T default -b 1024 -O ^metadata_csum,uninit_bg -U 6f1e0c55-7d1b-4c55-9d3a-4e5a1c2b3d4e "$img"
    {
        printf '# ext4-gdt-csum: made by tools/make-ext4-fixtures.sh (mkfs.ext4 -T default -b 1024 -O ^metadata_csum,uninit_bg)\n'
        printf '# %s\n' "$(mkfs.ext4 -V 2>&1 | head -1)"
        printf '# no files: mkfs alone\n'
    } >"$out/ext4-gdt-csum.manifest"
    zstd -q -19 -f "$img" -o "$out/ext4-gdt-csum.img.zst"
    echo "wrote $out/ext4-gdt-csum.img.zst"
}

if [ "${1:-}" = "--gdt-csum-only" ]; then
    make_gdt_csum_image
    exit 0
fi
if [ "${1:-}" = "--gaps-only" ]; then
    make_gaps_image
    exit 0
fi
if [ "${1:-}" = "--inline-only" ]; then
    tree=write_inline_tree make_image ext4-inline -O inline_data
    exit 0
fi
make_image ext4-home
make_gaps_image
make_image ext4-no-csum -O ^metadata_csum
make_image ext4-32bit -O ^64bit
make_image ext4-1k -b 1024
tree=write_inline_tree make_image ext4-inline -O inline_data
make_gdt_csum_image
