#!/usr/bin/env bash
# The plain scan of an ext4 volume of 1,000,000 inodes (warm page cache):
#   ext4-million.img  8 GiB, mkfs.ext4 -T default -N 1000000 (Debian's features: 64bit,
#                     metadata_csum, flex_bg), FILES files of 64 bytes in 1,000 folders
#                     written through the kernel's ext4 on a loop device, the last RECENT of
#                     them in 20 folders of their own after a sync; then every second recent
#                     one and every hundredth older one removed (unlink, as rm does) and
#                     synced. The journal still holds the recent files' inode and folder
#                     copies (rows by name); the older ones' copies it logged long ago are
#                     overwritten, as on a disk in use.
#
#   bench/ext4-million.sh [runs]                      (default 5 runs after 2 warm-up runs)
#   KESTROVA_BUILD_DIR=build-bench FILES=999000 bench/ext4-million.sh 10
# The image is made once and kept under bench/images (git-ignored). Prints each run's seconds,
# the median, and the rows listed.
# Needs root, mkfs.ext4, losetup, mount, python3.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=${KESTROVA_BUILD_DIR:-build-bench}
files=${FILES:-999000}
recent=${RECENT:-20000}
images=bench/images
mkdir -p "$images"
img=$images/ext4-million.img

make_image() {
    local mnt loop
    mnt=$(mktemp -d)
    rm -f "$img"
    truncate -s 8G "$img"
    mkfs.ext4 -q -T default -N 1000000 -E lazy_itable_init=0,lazy_journal_init=0 "$img"
    loop=$(losetup -f --show "$img")
    mount -t ext4 "$loop" "$mnt"
    python3 - "$mnt" "$files" "$recent" <<'PY'
import os, sys
root, count, recent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def path(n):
    folder = f"d{n % 1000:04}" if n < count - recent else f"r{n % 20:02}"
    return f"{root}/{folder}/file-{n:07}.txt"
for f in range(1000):
    os.mkdir(f"{root}/d{f:04}")
for f in range(20):
    os.mkdir(f"{root}/r{f:02}")
for n in range(count):
    if n == count - recent:
        os.sync()
    with open(path(n), "wb") as out:
        out.write(b"%063d\n" % n)
os.sync()
for n in range(count - recent, count, 2):
    os.unlink(path(n))
for n in range(0, count - recent, 100):
    os.unlink(path(n))
os.sync()
PY
    umount "$mnt"
    losetup -d "$loop"
    rmdir "$mnt"
}

[ -f "$img" ] || make_image
cli=$build/src/cli/kestrova-cli
cat "$img" >/dev/null  # warm
for _ in 1 2; do "$cli" scan "$img" >/dev/null || true; done
times=()
for _ in $(seq 1 "$runs"); do
    start=$(date +%s.%N)
    "$cli" scan "$img" >"$images/ext4-million.rows" || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1; print "run: " $1 " s" } END { print "median: " t[int((NR + 1) / 2)] " s" }'
echo "rows: $(head -1 "$images/ext4-million.rows")"
