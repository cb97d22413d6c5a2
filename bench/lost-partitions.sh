#!/usr/bin/env bash
# The quick search for lost partitions on a 2 TB disk whose partition table is gone: a sparse
# 2 TB image holding the disk-mbr fixture's NTFS and FAT32 partitions at their places (1 MiB
# and 25 MiB) with its MBR zeroed, timed with hyperfine (`kestrova-cli partitions IMAGE`).
# The quick search reads only where volumes start (the boundaries of the first 16 MiB of each
# stretch no table entry holds, and after each volume it finds), so its time does not grow with
# the disk. `partitions --search` (every free sector once) is timed on a 4 GiB sparse image of
# the same disk beside `dd bs=1M` of the whole image: the thorough search reads at the speed
# of a plain sequential read (on the 2 TB image it would read all of it).
#
#   bench/lost-partitions.sh [runs]        (default 10 runs, 2 warm-up)
#   KESTROVA_BUILD_DIR=build-bench bench/lost-partitions.sh
# Needs zstd, hyperfine and a file system that keeps sparse files (the image takes ~80 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
build=${KESTROVA_BUILD_DIR:-build-bench}
cli=$build/src/cli/kestrova-cli
mkdir -p bench/images bench/results
images=$(realpath bench/images)

small="$images/lost-80M.img"
big="$images/lost-2T.img"
medium="$images/lost-4G.img"
if [[ ! -f $big || ! -f $medium ]]; then
    zstd -d -q -f tests/fixtures/disk-mbr.img.zst -o "$small"
    dd if=/dev/zero of="$small" bs=512 count=1 conv=notrunc status=none  # the MBR gone
    rm -f "$big"
    truncate -s 2T "$big"
    dd if="$small" of="$big" bs=1M conv=notrunc,sparse status=none
    rm -f "$medium"
    truncate -s 4G "$medium"
    dd if="$small" of="$medium" bs=1M conv=notrunc,sparse status=none
fi

"$cli" partitions "$big"
hyperfine --warmup 2 --runs "$runs" --export-json bench/results/lost-partitions-2T.json \
    "$cli partitions $big"
hyperfine --warmup 1 --runs "$runs" --export-json bench/results/lost-partitions-search-4G.json \
    "$cli partitions --search $medium" "dd if=$medium of=/dev/null bs=1M status=none"
