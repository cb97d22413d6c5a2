#!/usr/bin/env bash
# Makes the NTFS fixture images under tests/fixtures: a small volume formatted by mkntfs,
# filled through an ntfs-3g FUSE mount, with some files deleted before the unmount, then
# compressed (zstd -19). Beside each image a manifest lists every file written:
#   <sha256> <live|deleted> <size> <path inside the volume>
# and comment lines "# ctime <unix seconds> <path>" with the time of the file's last record
# change as ntfs-3g reported it just before the deletion (the time a scan lists).
# Needs root (or FUSE rights), mkntfs, ntfs-3g, python3 and zstd. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrova-ntfs-XXXXXX)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" && { umount "$mnt" 2>/dev/null || fusermount -u "$mnt"; }
  rm -rf "$work"
}
trap cleanup EXIT

# Deterministic file contents: pseudo-random bytes from a seed, so each file differs from every
# other and a restore from the wrong clusters can never match by chance.
bytes() {  # bytes SEED SIZE > file
  python3 -c '
import random, sys
seed, size = sys.argv[1], int(sys.argv[2])
sys.stdout.buffer.write(random.Random(seed).randbytes(size))' "$1" "$2"
}
# Large contents that compress well but differ per 4 KiB: each block starts with the seed's
# tag and its own number and continues with a slice of one 64 KiB random pattern.
pattern_bytes() {  # pattern_bytes SEED SIZE > file
  python3 -c '
import random, struct, sys, zlib
seed, size = sys.argv[1], int(sys.argv[2])
pattern = random.Random("pattern").randbytes(65536)
tag = zlib.crc32(seed.encode())
out = bytearray()
block = 0
while len(out) < size:
    start = (block * 977 + tag) % 60000
    out += struct.pack("<IQ", tag, block) + pattern[start:start + 4084]
    block += 1
sys.stdout.buffer.write(bytes(out[:size]))' "$1" "$2"
}
big_bytes() { pattern_bytes big "$1"; }

# A file in many runs: the free space is filled with files of two chunks each, every filler is
# cut back to one chunk, and the file is then written into the chunk-sized holes between them.
fragment_file() {  # fragment_file CHUNK
  local chunk=$1 free i size
  mkdir -p "$mnt/filler"
  free=$(( $(stat -f -c '%a' "$mnt") * $(stat -f -c '%S' "$mnt") ))
  head -c $(( free - 40 * chunk > 0 ? free - 40 * chunk : 0 )) /dev/zero > "$mnt/filler/bulk.bin" 2>/dev/null || true
  for i in $(seq 1 60); do
    head -c $(( 2 * chunk )) /dev/zero > "$mnt/filler/f$i.bin" 2>/dev/null || break
  done
  sync
  for file in "$mnt"/filler/f*.bin; do
    size=$(stat -c %s "$file")
    truncate -s $(( size >= chunk ? chunk : 0 )) "$file"
  done
  sync
  pattern_bytes fragmented $(( 12 * chunk )) > "$work/fragmented"
  for i in $(seq 0 11); do
    dd if="$work/fragmented" bs="$chunk" skip="$i" count=1 status=none >> "$mnt/frag/fragmented.bin"
    sync
  done
}

manifest_line() {  # manifest_line STATE PATH
  local file="$mnt/$2"
  printf '%s %s %s %s\n' "$(sha256sum < "$file" | cut -d' ' -f1)" "$1" "$(stat -c %s "$file")" "$2" >> "$manifest"
}
ctime_line() {  # ctime_line PATH
  printf '# ctime %s %s\n' "$(stat -c %Z "$mnt/$1")" "$1" >> "$manifest"
}

# The same tree on every volume.
populate() {
  cd "$mnt"
  mkdir -p keep a b sub/deep gone frag
  bytes keep1 1500 > keep/live1.txt
  bytes keep2 9000 > keep/live2.bin
  : > empty.bin
  bytes s1023 1023 > s1023.bin
  bytes s1024 1024 > s1024.bin
  bytes s5000 5000 > s5000.bin
  bytes res700 700 > res700.bin
  bytes res300 300 > note300.txt
  big_bytes 3145728 > big3m.bin
  # Filled in by fragment_file once the volume is full.
  : > frag/fragmented.bin
  # A sparse file: data, a hole of 1 MiB, data.
  bytes sparse1 5000 > sparse.bin
  bytes sparse2 3000 | dd of=sparse.bin bs=1 seek=1054720 conv=notrunc status=none
  # A file with a named stream (streams_interface=windows gives "file:stream").
  bytes stream 2000 > stream.txt
  printf '[ZoneTransfer]\r\nZoneId=3\r\n' > 'stream.txt:Zone.Identifier'
  bytes sameA 1200 > a/same.txt
  bytes sameB 2300 > b/same.txt
  bytes uml 800 > 'Überweisung_äöü.txt'
  bytes cjk 900 > '日本語ファイル.txt'
  bytes emoji 333 > 'smile_😀.txt'
  long=$(python3 -c 'print(("long_name_" * 20)[:196] + ".txt")')
  bytes long 1100 > "$long"
  bytes abc 1234 > ABC.TXT
  bytes nested 6000 > sub/deep/nested.txt
  bytes subkeep 2500 > sub/keep.txt
  bytes gone1 3500 > gone/inner1.txt
  bytes gone2 200 > gone/inner2.bin
  cd - > /dev/null
}

deleted_paths() {
  local long
  long=$(python3 -c 'print(("long_name_" * 20)[:196] + ".txt")')
  printf '%s\n' empty.bin s1023.bin s1024.bin s5000.bin res700.bin note300.txt big3m.bin \
    frag/fragmented.bin sparse.bin stream.txt a/same.txt b/same.txt 'Überweisung_äöü.txt' \
    '日本語ファイル.txt' 'smile_😀.txt' "$long" ABC.TXT sub/deep/nested.txt gone/inner1.txt gone/inner2.bin
}
live_paths() {
  printf '%s\n' keep/live1.txt keep/live2.bin sub/keep.txt
  (cd "$mnt" && find filler -type f | sort)
}

make_image() {  # make_image NAME SIZE_MIB CHUNK MKNTFS_OPTIONS...
  local name=$1 size=$2 chunk=$3
  shift 3
  local image="$work/$name.img"
  manifest="$out/$name.manifest"
  truncate -s "${size}M" "$image"
  mkntfs -F -Q -L kestrova "$@" "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
  ntfs-3g -o streams_interface=windows "$image" "$mnt"
  populate
  fragment_file "$chunk"
  sync
  {
    echo "# $name: mkntfs -F -Q $*, ${size} MiB, made by tools/make-ntfs-fixtures.sh"
    echo "# sha256 state size path"
  } > "$manifest"
  while IFS= read -r path; do manifest_line live "$path"; done < <(live_paths)
  while IFS= read -r path; do manifest_line deleted "$path"; done < <(deleted_paths)
  manifest_line deleted 'stream.txt:Zone.Identifier'
  while IFS= read -r path; do ctime_line "$path"; done < <(deleted_paths)
  while IFS= read -r path; do rm -f "$mnt/$path"; done < <(deleted_paths)
  rm -rf "$mnt/gone"
  sync
  umount "$mnt"
  zstd -19 -q -f "$image" -o "$out/$name.img.zst"
  echo "$name: $(stat -c %s "$out/$name.img.zst") bytes compressed"
}

# ntfs-features: deep folders, a deleted folder tree, non-ASCII folder names, a file listed by
# its DOS 8.3 alias (its Win32 name is the long name), a deleted file whose clusters a newer
# file took (the filler takes every free cluster before the other files are deleted), and
# "# mtime <unix seconds> <path>" lines for batch restores to compare with.
make_features_image() {
  local name=ntfs-features image="$work/ntfs-features.img"
  manifest="$out/$name.manifest"
  truncate -s 16M "$image"
  mkntfs -F -Q -L features -c 4096 "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
  ntfs-3g "$image" "$mnt"
  {
    echo "# $name: mkntfs -F -Q -c 4096, 16 MiB, made by tools/make-ntfs-fixtures.sh"
    echo "# sha256 state size path"
  } > "$manifest"
  local deleted=(reused.bin 'docs/2024/reports/q1/summary report.txt' 'docs/2024/Überweisung/März.txt'
    'Long descriptive name.txt' 'Old projects/alpha/notes.txt' 'Old projects/alpha/beta/deeper.bin'
    'Old projects/readme.md')
  local live=(docs/2024/keep.txt)
  mkdir -p "$mnt/docs/2024/reports/q1" "$mnt/docs/2024/Überweisung" "$mnt/Old projects/alpha/beta"
  local stamp=1600000000 path
  for path in "${deleted[@]}" "${live[@]}"; do
    bytes "feature $path" $((1000 + ${#path} * 97)) > "$mnt/$path"
    stamp=$((stamp + 86400 + 17))
    touch -d "@$stamp" "$mnt/$path"
  done
  python3 -c 'import os, sys; os.setxattr(sys.argv[1], "system.ntfs_dos_name", b"LONGDE~1.TXT")' \
    "$mnt/Long descriptive name.txt"
  for path in "${live[@]}"; do manifest_line live "$path"; done
  for path in "${deleted[@]}"; do manifest_line deleted "$path"; done
  for path in "${deleted[@]}"; do printf '# mtime %s %s\n' "$(stat -c %Y "$mnt/$path")" "$path" >> "$manifest"; done
  rm "$mnt/reused.bin"
  sync
  dd if=/dev/zero of="$mnt/filler.bin" bs=64k status=none 2>/dev/null || true
  sync
  for path in "${deleted[@]:1}"; do rm -f "$mnt/$path"; done
  rm -rf "$mnt/Old projects"
  sync
  umount "$mnt"
  zstd -19 -q -f "$image" -o "$out/$name.img.zst"
  echo "$name: $(stat -c %s "$out/$name.img.zst") bytes compressed"
}
# ntfs-streams: deleted files with named data streams, written through ntfs-3g's xattr interface
# (user.NAME is the stream NAME): a small resident stream, a large non-resident one (Linux caps
# one xattr value at 64 KiB), a Windows download mark, and a live file whose stream is not listed.
make_streams_image() {
  local name=ntfs-streams image="$work/ntfs-streams.img"
  manifest="$out/$name.manifest"
  truncate -s 8M "$image"
  mkntfs -F -Q -L streams -c 4096 "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
  ntfs-3g -o streams_interface=xattr "$image" "$mnt"
  {
    echo "# $name: mkntfs -F -Q -c 4096, 8 MiB, streams set with setfattr, made by tools/make-ntfs-fixtures.sh"
    echo "# sha256 state size path"
  } > "$manifest"
  bytes report 4000 > "$mnt/report.txt"
  bytes reportsmall 150 > "$work/small"
  bytes reportbig 60000 > "$work/big"
  bytes photo 2000 > "$mnt/photo.jpg"
  printf '[ZoneTransfer]\r\nZoneId=3\r\n' > "$work/zone"
  bytes plain 5000 > "$mnt/plain.bin"
  bytes keep 3000 > "$mnt/keep.txt"
  bytes keepstream 500 > "$work/keepstream"
  setfattr -n user.small -v "0s$(base64 -w0 < "$work/small")" "$mnt/report.txt"
  setfattr -n user.big -v "0s$(base64 -w0 < "$work/big")" "$mnt/report.txt"
  setfattr -n user.Zone.Identifier -v "0s$(base64 -w0 < "$work/zone")" "$mnt/photo.jpg"
  setfattr -n user.note -v "0s$(base64 -w0 < "$work/keepstream")" "$mnt/keep.txt"
  stream_line() {  # stream_line FILE STREAM CONTENTS
    printf '%s deleted %s %s:%s\n' "$(sha256sum < "$3" | cut -d' ' -f1)" "$(stat -c %s "$3")" "$1" "$2" >> "$manifest"
  }
  manifest_line live keep.txt
  manifest_line deleted report.txt
  # NTFS keeps a record's attributes sorted by name: "big" before "small".
  stream_line report.txt big "$work/big"
  stream_line report.txt small "$work/small"
  manifest_line deleted photo.jpg
  stream_line photo.jpg Zone.Identifier "$work/zone"
  manifest_line deleted plain.bin
  rm "$mnt/report.txt" "$mnt/photo.jpg" "$mnt/plain.bin"
  sync
  umount "$mnt"
  zstd -19 -q -f "$image" -o "$out/$name.img.zst"
  echo "$name: $(stat -c %s "$out/$name.img.zst") bytes compressed"
}
[[ ${1:-} == streams ]] && { make_streams_image; exit 0; }
make_features_image
# "features" makes only the image above.
[[ ${1:-} == features ]] && exit 0

make_image ntfs-512c 16 2048 -c 512
make_image ntfs-4k 16 4096 -c 4096
make_image ntfs-64k 24 65536 -c 65536
make_image ntfs-4ksec 16 4096 -s 4096 -c 4096
