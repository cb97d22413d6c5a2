#!/usr/bin/env bash
# Makes the NTFS fixtures of files as Windows leaves them after a delete, under tests/fixtures:
#   ntfs-compressed  a folder with the compressed attribute (LZNT1, 16-cluster units): text,
#                    random, all-zero and mixed files, some larger than several units and with
#                    sizes that are no multiple of a unit
#   ntfs-attrlist    a file so fragmented that its run list fills several extension records,
#                    its base record holding an $ATTRIBUTE_LIST (type 0x20)
# Each volume is formatted by mkntfs and written through an ntfs-3g mount; the files to delete
# are then deleted in the unmounted image by tools/ntfs-windows-delete.py (in-use flag cleared,
# sequence number raised, MFT and cluster bitmap bits cleared; names and runs left in place).
# Beside each image a manifest in the format of tools/make-ntfs-fixtures.sh:
#   <sha256> <live|deleted> <size> <path inside the volume>
# Comment lines "# record <number> <path>" give each deleted file's
# base record, "# extension <number> <path>" its extension records.
# Needs root (or FUSE rights), mkntfs, ntfs-3g, setfattr (attr), python3 and zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrova-ntfs-windows-XXXXXX)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" && { umount "$mnt" 2>/dev/null || fusermount -u "$mnt"; }
  rm -rf "$work"
}
trap cleanup EXIT

bytes() {  # bytes SEED SIZE > file: pseudo-random, incompressible
  python3 -c '
import random, sys
seed, size = sys.argv[1], int(sys.argv[2])
sys.stdout.buffer.write(random.Random(seed).randbytes(size))' "$1" "$2"
}
text() {  # text SEED SIZE > file: lines of words, compressible as text is
  python3 -c '
import random, sys
seed, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
words = ["volume", "cluster", "record", "sector", "folder", "restore", "deleted", "index",
         "stream", "bitmap", "the", "a", "of", "and", "to", "in", "is", "file", "data", "unit"]
out = []
length = 0
line = 0
while length < size:
    text = f"{line:06d} " + " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\n"
    out.append(text)
    length += len(text)
    line += 1
sys.stdout.write("".join(out)[:size])' "$1" "$2"
}

manifest_line() {  # manifest_line STATE PATH
  local file="$mnt/$2"
  printf '%s %s %s %s\n' "$(sha256sum < "$file" | cut -d' ' -f1)" "$1" "$(stat -c %s "$file")" "$2" >> "$manifest"
}
header() {  # header NAME DESCRIPTION
  {
    echo "# $1: $2, made by tools/make-ntfs-windows-fixtures.sh"
    echo "# sha256 state size path"
  } > "$manifest"
}

# Deletes PATHS... (relative to the mount) the Windows way: notes each one's record, unmounts,
# and rewrites the records in the image. Leaves the volume unmounted.
windows_delete() {  # windows_delete IMAGE PATHS...
  local image=$1 path records=()
  shift
  for path in "$@"; do
    records+=("$(stat -c %i "$mnt/$path")")
    manifest_line deleted "$path"
  done
  umount "$mnt"
  local i=0 number role
  while read -r number role _; do
    if [[ $role == base ]]; then
      path=${@:$((i + 1)):1}
      i=$((i + 1))
      echo "# record $number $path" >> "$manifest"
    else
      echo "# extension $number $path" >> "$manifest"
    fi
  done < <(tools/ntfs-windows-delete.py "$image" "${records[@]}")
}

finish() {  # finish NAME IMAGE
  zstd -19 -q -f "$2" -o "$out/$1.img.zst"
  echo "$1: $(stat -c %s "$out/$1.img.zst") bytes compressed"
}

# ntfs-compressed: 4 KiB clusters, so a compression unit is 16 clusters = 64 KiB and holds 16
# LZNT1 chunks.
make_compressed_image() {
  local name=ntfs-compressed image="$work/ntfs-compressed.img"
  manifest="$out/$name.manifest"
  truncate -s 8M "$image"
  mkntfs -F -Q -L compressed -c 4096 "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
  ntfs-3g -o compression "$image" "$mnt"
  header "$name" "mkntfs -F -Q -c 4096, 8 MiB, ntfs-3g -o compression, folder packed/ compressed"
  mkdir "$mnt/packed"
  # FILE_ATTRIBUTE_COMPRESSED (0x800) on the folder: files created in it are compressed.
  setfattr -n system.ntfs_attrib_be -v 0x00000800 "$mnt/packed"
  text report 200000 > "$mnt/packed/report.txt"           # 3 units and a part of a fourth
  text short 3000 > "$mnt/packed/short.txt"               # less than one chunk
  text exact 131072 > "$mnt/packed/exact.txt"             # exactly 2 units
  bytes random 150000 > "$mnt/packed/random.bin"          # units that don't compress: raw
  head -c 196608 /dev/zero > "$mnt/packed/zeros.bin"      # 3 units of zeros: all sparse
  {                                                        # one of each kind of unit in one file
    text mixed1 70000
    bytes mixed2 65536
    head -c 131072 /dev/zero
    text mixed3 40000
  } > "$mnt/packed/mixed.bin"
  text kept 90000 > "$mnt/packed/kept.txt"
  bytes plain 20000 > "$mnt/plain.bin"
  sync
  manifest_line live packed/kept.txt
  manifest_line live plain.bin
  windows_delete "$image" packed/report.txt packed/short.txt packed/exact.txt packed/random.bin packed/zeros.bin \
    packed/mixed.bin
  finish "$name" "$image"
}

# ntfs-attrlist: 16 MiB, 4 KiB clusters. The volume is filled with 8 KiB fillers, each cut back
# to 4 KiB, and a 3 MiB file written into the one-cluster holes: some 768 runs, far more than
# its base record holds, so ntfs-3g moves the $DATA pieces to extension records behind an
# attribute list. (Deleting every second filler instead leaves holes that ntfs-3g's allocation
# order merges into runs of 40 to 60 clusters: too few runs for an attribute list.)
make_attrlist_image() {
  local name=ntfs-attrlist image="$work/ntfs-attrlist.img" i
  manifest="$out/$name.manifest"
  truncate -s 16M "$image"
  mkntfs -F -Q -L attrlist -c 4096 "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
  ntfs-3g "$image" "$mnt"
  header "$name" "mkntfs -F -Q -c 4096, 16 MiB, fillers of 8 KiB cut back to 4 KiB"
  mkdir "$mnt/fill"
  text small 2500 > "$mnt/small.txt"
  for ((i = 0; ; i++)); do
    head -c 8192 /dev/zero > "$mnt/fill/f$i" 2>/dev/null || { rm -f "$mnt/fill/f$i"; break; }
  done
  # Whatever clusters the fillers leave (none, with ntfs-3g 2022) go to one more file, so the
  # only free space is the fillers' holes.
  cat /dev/zero > "$mnt/fill/rest" 2>/dev/null || true
  sync
  # Each filler gives back its second cluster: a hole of one cluster after each one kept.
  for ((j = 0; j < i; j++)); do truncate -s 4096 "$mnt/fill/f$j"; done
  sync
  text spread 3145728 > "$work/spread.txt"
  cp "$work/spread.txt" "$mnt/spread.txt"
  sync
  # The fillers in one line: each is 4 KiB of zeros.
  echo "# live: fill/f0 to fill/f$((i - 1)), 4096 zero bytes each (sha256 $(head -c 4096 /dev/zero | sha256sum | cut -d' ' -f1))" >> "$manifest"
  manifest_line live fill/rest
  windows_delete "$image" spread.txt small.txt
  grep -q '^# extension .* spread.txt$' "$manifest" || { echo "$name: spread.txt has no attribute list" >&2; exit 1; }
  finish "$name" "$image"
}

[[ ${1:-} == attrlist ]] || make_compressed_image
make_attrlist_image
