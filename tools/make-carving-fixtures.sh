#!/usr/bin/env bash
# Makes the carving fixtures, zstd-compressed under tests/fixtures with a manifest of the files
# the deep scan must give back by their contents alone (state "carved"):
#   tests/fixtures/carving/*          the sample files (tools/make-carving-samples.py)
#   carving-card.img.zst               a FAT32 card whose root folder held every sample (written
#                                      with mtools), then formatted again with mkfs.fat: no entry
#                                      of them is left, only their bytes
#   carving-raw.img.zst                no file system: the samples at 4 KiB boundaries, random
#                                      bytes between some of them and after some ends
# Deterministic: fixed volume id, TZ=UTC, seeded random bytes.
# Needs: mkfs.fat (dosfstools), mtools, python3 with Pillow (python3-pil), ffmpeg, qpdf, zstd
# (KESTROVA_FIXTURE_DEPS=1 tools/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
samples=$out/carving
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1600000000 LC_ALL=C.UTF-8

/usr/bin/python3 tools/make-carving-samples.py "$samples"

manifest() {  # manifest NAME: the samples' lines
    printf '# %s: made by tools/make-carving-fixtures.sh\n' "$1"
    for file in "$samples"/*; do
        printf '%s carved %s /%s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" \
            "$(basename "$file")"
    done
}

# carving-card: 512-byte clusters, the smallest FAT32 volume mtools takes.
card=$work/carving-card.img
truncate -s 40M "$card"
format() { mkfs.fat -F 32 -i 4B455354 --invariant -s 1 -S 512 -n CARD "$card" >/dev/null; }
format
for file in "$samples"/*; do mcopy -m -o -i "$card" "$file" "::$(basename "$file")"; done
format
zstd -q -19 -f "$card" -o "$out/carving-card.img.zst"
manifest carving-card >"$out/carving-card.manifest"

# carving-raw: every sample on a 4 KiB boundary; the unit after every second sample is random
# bytes, and the rest of every third sample's last unit too.
/usr/bin/python3 - "$samples" "$work/carving-raw.img" <<'PY'
import pathlib, random, sys
rng = random.Random(27)
image = bytearray(rng.randbytes(4096))  # no boot sector: random bytes
for index, path in enumerate(sorted(pathlib.Path(sys.argv[1]).iterdir())):
    data = path.read_bytes()
    image += data
    tail = -len(image) % 4096
    image += rng.randbytes(tail) if index % 3 == 0 else bytes(tail)
    if index % 2 == 1:
        image += rng.randbytes(4096)
image += bytes(4096)
pathlib.Path(sys.argv[2]).write_bytes(image)
PY
zstd -q -19 -f "$work/carving-raw.img" -o "$out/carving-raw.img.zst"
manifest carving-raw >"$out/carving-raw.manifest"
