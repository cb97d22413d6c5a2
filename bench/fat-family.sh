#!/usr/bin/env bash
# The FAT family's scans against the bytes they must read, with a warm page cache (hyperfine):
#   exFAT  a 64 GB card image (sparse) with FILES files (default 50,000) in folders of 100,
#          made with mkfs.exfat and written through exfat-fuse on a loop device; every third
#          file then removed with rm, and 10 folders with rm -r
#   FAT16  a 2,000 MB card image (32 KiB clusters) with FAT16_FILES files (default 5,000) in
#          folders of 100, copied with mcopy -s; every third file removed with mdel
# For each: `kestrova-cli scan` beside read-extents of the first FAT, the allocation bitmap
# (exFAT) or fixed root (FAT16) and every cluster of every live directory (bench/layout.py
# exfatdirs / fat16dirs): the time it takes to read what a scan has to read, with a warm page
# cache and with the image's pages dropped before each run. Then
# `kestrova-cli scan --deep` beside read-extents of those bytes and every free cluster
# (bench/layout.py exfatfree / fat16free): a deep scan reads free space once, sequentially.
#
# No other recovery or forensic tool is run here (not fls, nor any Sleuth Kit tool): the
# yardstick is the plain read of the bytes, which no tool that reads them can beat.
#
#   bench/fat-family.sh [runs]            (default 5 runs, 1 warm-up; the deep scans DEEP_RUNS=3, none)
#   bench/fat-family.sh images            (only make the images under bench/images)
#   KESTROVA_BUILD_DIR=build-bench FILES=10000 bench/fat-family.sh
# Needs root (loop device, FUSE), mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse),
# mkfs.fat, mtools, python3, hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
[[ $runs == images ]] && runs=5
build=${KESTROVA_BUILD_DIR:-build-bench}
files=${FILES:-50000}
deep_runs=${DEEP_RUNS:-3}
fat16_files=${FAT16_FILES:-5000}
mkdir -p bench/images bench/results
images=$(realpath bench/images)
results=bench/results

# make_tree DIR COUNT: COUNT files of 1-8 KiB of seeded bytes in folders of 100 under DIR.
make_tree() {
    python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(16)
for i in range(count):
    folder = os.path.join(root, "D%04d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "F%05d.BIN" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1024, 8192)))
PY
}

make_exfat() {
    local img=$images/exfat-64g.img work loop
    [ -f "$img" ] && return
    work=$(mktemp -d)
    make_tree "$work/tree" "$files"
    truncate -s 64G "$img.tmp"
    mkfs.exfat "$img.tmp" >/dev/null
    loop=$(losetup -f --show "$img.tmp")
    mkdir "$work/mnt"
    mount.exfat-fuse "$loop" "$work/mnt" >/dev/null
    (cd "$work/tree" && tar cf - .) | tar xf - -C "$work/mnt" --no-same-owner
    find "$work/mnt" -name 'F*.BIN' | sort | awk 'NR % 3 == 0' | xargs rm -f
    for d in $(seq 0 9); do rm -rf "$work/mnt/D$(printf %04d $((d * 7)))"; done
    sync
    umount "$work/mnt"
    losetup -d "$loop"
    rm -rf "$work"
    mv "$img.tmp" "$img"
}

make_fat16() {
    local img=$images/fat16-2g.img work
    [ -f "$img" ] && return
    work=$(mktemp -d)
    make_tree "$work/tree" "$fat16_files"
    truncate -s 2000M "$img.tmp"
    mkfs.fat -F 16 -s 64 -S 512 "$img.tmp" >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$img.tmp" "$work/tree"/* ::/
    (cd "$work/tree" && find . -name 'F*.BIN' | sort | awk 'NR % 3 == 0' | sed 's|^\.|::|') |
        MTOOLS_SKIP_CHECK=1 xargs mdel -i "$img.tmp"
    rm -rf "$work"
    mv "$img.tmp" "$img"
}

hf() {  # hf NAME RUNS WARMUPS [hyperfine arguments...]
    local name=$1 count=$2 warmups=$3
    shift 3
    hyperfine --style basic --warmup "$warmups" --runs "$count" --export-json "$results/$name.json" "$@"
}

bench_one() {
    local name=$1 img=$2 dirs=$3 free=$4
    python3 bench/layout.py "$dirs" "$img" >"$results/$name-structures.extents"
    python3 bench/layout.py "$free" "$img" >"$results/$name-free.extents"
    cat "$results/$name-structures.extents" "$results/$name-free.extents" >"$results/$name-deep.extents"
    for part in structures free; do
        echo "$name $part: $(awk '{s += $2} END {printf "%.0f", s}' "$results/$name-$part.extents") bytes in" \
            "$(wc -l <"$results/$name-$part.extents") extents"
    done
    echo "$name rows: $("$cli" scan "$img" 2>/dev/null | wc -l) plain, $("$cli" scan --deep "$img" 2>/dev/null | wc -l) deep"
    hf "$name-scan" "$runs" 1 -n "kestrova-cli scan" "$cli scan $img >/dev/null 2>&1" \
        -n "read FAT, bitmap/root and directories" "$images/read-extents $img $results/$name-structures.extents"
    # The same from a cold page cache: the image's cached pages are dropped before each run
    # (posix_fadvise DONTNEED on the image alone; the rest of the machine's cache stays).
    local drop="python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' $img"
    hf "$name-scan-cold" "$runs" 0 --prepare "$drop" -n "kestrova-cli scan (cold)" "$cli scan $img >/dev/null 2>&1" \
        -n "read FAT, bitmap/root and directories (cold)" \
        "$images/read-extents $img $results/$name-structures.extents"
    # Free space is mostly never-written (sparse) here: no warm-up, the page cache holds none of it.
    hf "$name-deep" "$deep_runs" 0 -n "kestrova-cli scan --deep" "$cli scan --deep $img >/dev/null 2>&1" \
        -n "read those and the free clusters" "$images/read-extents $img $results/$name-deep.extents"
}

make_exfat
make_fat16
# "images" only makes the images.
[[ ${1:-} == images ]] && exit 0
cli=$(realpath "$build/src/cli/kestrova-cli")
[ -x "$cli" ] || { echo "build kestrova-cli first (Release): $cli" >&2; exit 1; }
cc -O2 -o "$images/read-extents" bench/read_extents.c
bench_one exfat-64g "$images/exfat-64g.img" exfatdirs exfatfree
bench_one fat16-2g "$images/fat16-2g.img" fat16dirs fat16free
