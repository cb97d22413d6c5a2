#!/usr/bin/env bash
# Makes the ext3 and ext2 fixture images with mkfs.ext3 / mkfs.ext2 and the kernel's own driver
# (on a loop device; run as root) and writes them, zstd-compressed, to tests/fixtures/ext[23]-*.img.zst,
# each with a manifest of the files:
#   <sha256> <live|deleted> <size> <path inside the volume>
# and, as comments, the kernel, the driver that mounted the volume and the mke2fs version. Debian's
# kernel has no ext2 or ext3 driver of its own: its ext4 driver mounts them (it shows the volume
# under /sys/fs/ext4), and it is its way of deleting a block-mapped file these images hold.
#
# The tree is the ext4 fixtures' (tools/make-ext4-fixtures.sh), written through classic block maps:
# text files, JPEGs, a 3 MB file (single indirect on 4 KiB blocks, double on 1 KiB), two files
# written in turns (each fragmented), and a sparse file whose pieces lie behind the direct, the
# single, the double and (on 1 KiB blocks) the triple indirect pointers, with holes between. After a
# sync, 21 files are removed with rm (a folder with rm -rf among them) and a few more files written.
#
# The kernel's driver wipes a deleted ext2 file as it does an ext3 one (size and pointers zeroed,
# the directory entry's name wiped), and ext2 has no journal to keep an older copy: ext2-home's
# deleted files have no name left to find. ext2-old is what the ext2 drivers before it left, and
# what the tools for ext2 read: its files are deleted by debugfs's rm, which keeps the inode's
# pointers (with a deletion time and no links) and leaves the removed entry in its rec_len gap.
#
# Needs: mkfs.ext3, mkfs.ext2 (e2fsprogs), losetup, mount, openssl, python3, zstd.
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
big() {
    python3 -c 'import sys; n = int(sys.argv[2]); open(sys.argv[1], "wb").write(b"".join(b"%08d recorded sample block\n" % i for i in range(n // 31 + 1))[:n])' "$mnt$1" "$2"
    record "$1"
}
jpeg() {
    cp tests/fixtures/carving/camera.jpg "$mnt$1"
    record "$1"
}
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
# sparse PATH OFFSET...: a block of its own bytes at each offset, holes between.
sparse() {
    python3 - "$mnt$1" "${@:2}" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o644)
for piece, offset in enumerate(sys.argv[2:]):
    os.pwrite(fd, bytes([piece + 1]) * 3000, int(offset))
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
# delete PATH: rm -rf through the kernel, or (for an image of an old ext2 driver's deletions)
# debugfs's rm on the unmounted image, folders emptied first and removed with rmdir.
delete() {
    if [ "$deleter" = kernel ]; then
        rm -rf "$mnt$1"
    elif [ -d "$mnt$1" ]; then
        for file in "$mnt$1"/*; do printf 'rm %s\n' "${file#"$mnt"}"; done >>"$work/debugfs.cmds"
        printf 'rmdir %s\n' "$1" >>"$work/debugfs.cmds"
    else
        printf 'rm %s\n' "$1" >>"$work/debugfs.cmds"
    fi
    mark_deleted "$1"
}

# make_image NAME DELETER MKFS TYPE OPTIONS...: the tree below on a fresh image, its files
# deleted by DELETER (kernel: rm; debugfs: debugfs's rm), written to tests/fixtures.
make_image() {
    name=$1 deleter=$2 mkfs=$3 type=$4
    shift 4
    rm -f "$work/debugfs.cmds"
    img=$work/$name.img
    manifest=$work/$name.manifest
    seed=4000
    rm -f "$img"
    truncate -s 24M "$img"
    "$mkfs" -q -E lazy_itable_init=0 -U 6f1e0c55-7d1b-4c55-9d3a-4e5a1c2b3d4e "$@" "$img"
    loop=$(losetup -f --show "$img")
    mount -t "$type" "$loop" "$mnt"
    # The driver that has the volume: the ext4 driver lists what it mounts under /sys/fs/ext4.
    driver=$type
    if [ -d "/sys/fs/ext4/$(basename "$loop")" ]; then driver=ext4; fi
    {
        printf '# %s: made by tools/make-ext23-fixtures.sh (%s %s)\n' "$name" "$mkfs" "$*"
        printf '# kernel %s, mounted as %s by the kernel'"'"'s %s driver\n' "$(uname -r)" "$type" "$driver"
        if [ "$deleter" = debugfs ]; then
            printf '# deleted by %s rm and rmdir (block pointers kept, as ext2 drivers left them)\n' \
                "$(debugfs -V 2>&1 | head -1)"
        fi
        printf '# %s\n' "$("$mkfs" -V 2>&1 | head -1)"
    } >"$manifest"
    write_tree "$type"
    umount "$mnt"
    losetup -d "$loop"
    loop=""
    zstd -q -19 -f "$img" -o "$out/$name.img.zst"
    cp "$manifest" "$out/$name.manifest"
    echo "wrote $out/$name.img.zst"
}

write_tree() {
    block=$(stat -f -c %S "$mnt")
    mkdir -p "$mnt/Documents/Letters" "$mnt/Pictures/Holiday" "$mnt/Music" "$mnt/Projects"
    for n in 1 2 3 4 5 6 7 8 9; do text "/Documents/note-$n.txt" $((n * 40)); done
    for n in 1 2 3; do text "/Documents/Letters/letter-$n.txt" $((n * 25)); done
    for n in 1 2 3 4; do jpeg "/Pictures/Holiday/beach-$n.jpg"; done
    jpeg "/Pictures/kept.jpg"
    big "/Music/recording.bin" 3000000
    put "/Projects/build.log" 70000
    text "/Projects/old.txt" 30
    weave "/Projects/left.dat" "/Projects/right.dat" 6
    # Pieces behind the direct pointers, the single, the double and the triple indirect block
    # (the last only where the blocks are small enough for it to fit a file of this volume's
    # largest size).
    per=$((block / 4))
    single=$((12 * block)) double=$(((12 + per) * block)) triple=$(((12 + per + per * per) * block))
    if [ "$block" -le 1024 ]; then
        sparse "/Projects/sparse.db" 0 $((single + block)) $((double + 5 * block)) $((triple + 7 * block))
    else
        sparse "/Projects/sparse.db" 0 $((single + block)) $((double + 5 * block))
    fi
    put "/Projects/keep.bin" 20000
    sync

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
    if [ "$deleter" = debugfs ]; then
        umount "$mnt"
        debugfs -w -f "$work/debugfs.cmds" "$loop" >/dev/null 2>&1
        mount -t "$1" "$loop" "$mnt"
    fi
    put "/Documents/after.txt" 5000
    sync
}

make_image ext3-home kernel mkfs.ext3 ext3 -T default
make_image ext3-1k kernel mkfs.ext3 ext3 -b 1024
make_image ext2-home kernel mkfs.ext2 ext2 -T default
make_image ext2-old debugfs mkfs.ext2 ext2 -b 1024
