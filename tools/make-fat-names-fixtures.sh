#!/usr/bin/env bash
# Makes fat16-names: a FAT16 card whose deleted files have long names that a Linux folder can't
# hold whole: 86 CJK characters (258 bytes of UTF-8, 86 UTF-16 units, which FAT keeps easily)
# and 84 of them with ".txt" (256 bytes), beside a deleted file with a short long name. mtools writes
# and deletes them as Windows does. Deterministic: TZ=UTC, fixed volume id, seeded contents.
#
# Needs: mkfs.fat (dosfstools), mtools, openssl, python3, zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1600000000 LC_ALL=C.UTF-8
name=fat16-names
img=$work/$name.img
manifest=$work/$name.manifest
seed=300

truncate -s 16M "$img"
mkfs.fat -F 16 -s 4 -S 512 -i 4E414D45 --invariant -n NAMES "$img" >/dev/null
printf '# %s: made by tools/make-fat-names-fixtures.sh\n' "$name" >"$manifest"

# put PATH SIZE: a file of SIZE seeded pseudo-random bytes at PATH, deleted afterwards.
put() {
    local path=$1 size=$2
    seed=$((seed + 1))
    (openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 0 </dev/zero 2>/dev/null || true) |
        head -c "$size" >"$work/content"
    touch -d '2021-07-08 09:10:11' "$work/content"
    mcopy -m -o -i "$img" "$work/content" "::$path"
    printf '%s deleted %s %s\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" "$size" "$path" >>"$manifest"
}

cjk() { python3 -c "print('\u4e2d' * $1, end='')"; }
put "/$(cjk 86)" 5000
put "/$(cjk 84).txt" 3000
put "/Short note.txt" 1000
mdel -i "$img" "::/*"

zstd -19 -q -f "$img" -o "$out/$name.img.zst"
cp "$manifest" "$out/$name.manifest"
