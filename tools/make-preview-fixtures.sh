#!/usr/bin/env bash
# Makes the window's preview fixture with mkfs.fat and mtools: a FAT16 card whose deleted files
# are real pictures (the carving samples), UTF-8 and UTF-16 text, random bytes and a text file
# whose first cluster a newer file took, in nested folders, written zstd-compressed to
# tests/fixtures/fat16-preview.img.zst with a manifest of the original files:
#   <sha256> <live|deleted> <size> <path inside the volume>
# Deterministic: fixed volume id, TZ=UTC, SOURCE_DATE_EPOCH, fixed contents.
# Needs: mkfs.fat (dosfstools), mtools, openssl, zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
samples=$out/carving
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1600000000 LC_ALL=C.UTF-8

name=fat16-preview
img=$work/$name.img
manifest=$work/$name.manifest
truncate -s 16M "$img"
mkfs.fat -F 16 -s 4 -i 50524556 --invariant -n PREVIEW "$img" >/dev/null
printf '# %s: made by tools/make-preview-fixtures.sh\n' "$name" >"$manifest"

# put SOURCE PATH MTIME: copies SOURCE to PATH with that modification time, live.
put() {
    local source=$1 path=$2 mtime=$3
    cp "$source" "$work/content"
    touch -d "$mtime" "$work/content"
    mcopy -m -o -i "$img" "$work/content" "::$path"
    printf '%s live %s %s\n' "$(sha256sum <"$work/content" | cut -d' ' -f1)" "$(stat -c %s "$work/content")" \
        "$path" >>"$manifest"
}

delete() {
    mdel -i "$img" "::$1"
    awk -v p="$1" '
        /^#/ { print; next }
        {
            path = $0
            sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", path)
            if (path == p) $0 = $1 " deleted " $3 " " path
            print
        }' "$manifest" >"$manifest.new"
    mv "$manifest.new" "$manifest"
}

# The minutes, whose first cluster a newer file takes: written first, so its clusters are the
# first; deleted once every other root entry is made (a new entry takes a deleted one's slot),
# and NEWER.BIN's entry goes into OTHER while its data takes the first free cluster.
mmd -i "$img" ::/OTHER
for i in $(seq 1 200); do printf 'Line %03d of the overwritten minutes.\n' "$i"; done >"$work/minutes.txt"
put "$work/minutes.txt" /MINUTES.TXT '2023-01-02 03:04:06'

# Long names (mixed case, spaces), so each file keeps its whole name once deleted.
mmd -i "$img" ::/DCIM
mmd -i "$img" ::/DCIM/100CAMERA
mmd -i "$img" ::/DCIM/101CAMERA
mmd -i "$img" ::/Documents
mmd -i "$img" ::/Documents/Letters
put "$samples/photo.jpg" "/DCIM/100CAMERA/Photo at the lake.jpg" '2024-05-01 10:00:00'
put "$samples/camera.jpg" "/DCIM/100CAMERA/Camera test.jpg" '2024-05-02 10:00:00'
put "$samples/picture.png" "/DCIM/101CAMERA/Small picture.png" '2024-06-01 10:00:00'
printf 'Dear Ana,\nthe keys are under the blue pot.\nSee you on Sunday.\n' >"$work/letter.txt"
put "$work/letter.txt" "/Documents/Letters/Letter to Ana.txt" '2022-02-03 04:05:06'
printf '\xff\xfe' >"$work/greeting.txt"
printf 'Gr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln\r\nzweite Zeile\r\n' | iconv -f UTF-8 -t UTF-16LE >>"$work/greeting.txt"
put "$work/greeting.txt" "/Documents/Greeting in UTF-16.txt" '2022-03-04 05:06:07'
printf 'Caf\xe9 cr\xe8me, 3 \xa3\n' >"$work/latin1.txt"
put "$work/latin1.txt" "/Documents/Menu in Latin-1.txt" '2021-04-05 06:07:08'
(openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' 7)" -iv 0 </dev/zero 2>/dev/null || true) |
    head -c 3000 >"$work/random.bin"
put "$work/random.bin" "/Documents/Random blob.bin" '2020-01-01 00:00:00'
put "$samples/archive.zip" "/Documents/Old archive.zip" '2020-02-02 00:00:00'
put "$samples/song.mp3" "/Song of the sea.mp3" '2019-03-03 00:00:00'
put "$samples/clip.mp4" "/Clip from summer.mp4" '2019-04-04 00:00:00'
put "$work/letter.txt" /Documents/KEEP.TXT '2022-02-03 04:05:06'
delete /MINUTES.TXT
head -c 2048 /dev/zero | tr '\0' 'N' >"$work/newer.bin"
put "$work/newer.bin" /OTHER/NEWER.BIN '2023-01-03 03:04:06'
for path in "/DCIM/100CAMERA/Photo at the lake.jpg" "/DCIM/100CAMERA/Camera test.jpg" \
    "/DCIM/101CAMERA/Small picture.png" "/Documents/Letters/Letter to Ana.txt" "/Documents/Greeting in UTF-16.txt" \
    "/Documents/Menu in Latin-1.txt" "/Documents/Random blob.bin" "/Documents/Old archive.zip" \
    "/Song of the sea.mp3" "/Clip from summer.mp4"; do
    delete "$path"
done

zstd -19 -q -f "$img" -o "$out/$name.img.zst"
cp "$manifest" "$out/$name.manifest"
printf '%s: %s bytes unpacked, %s compressed\n' "$name" "$(stat -c %s "$img")" "$(stat -c %s "$out/$name.img.zst")"
