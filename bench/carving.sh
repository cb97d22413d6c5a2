#!/usr/bin/env bash
# The deep scan of a disk with no file system (carved whole) beside a plain read of the same
# bytes in 1 MiB reads, with a warm page cache (hyperfine): the carving pass must cost little
# more than the read it rides on.
#   carving.img  SIZE_MIB (default 1024) MiB of random bytes with the carving samples
#                (tests/fixtures/carving) at a 4 KiB boundary every 256 KiB
#
#   bench/carving.sh [runs]               (default 5 runs, 1 warm-up)
#   KESTROVA_BUILD_DIR=build-bench SIZE_MIB=4096 bench/carving.sh
# Needs python3, hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=${KESTROVA_BUILD_DIR:-build-bench}
size=${SIZE_MIB:-1024}
images=bench/images
results=bench/results
mkdir -p "$images" "$results"
img=$images/carving-$size.img

if [ ! -f "$img" ]; then
    python3 - "$img" "$size" tests/fixtures/carving <<'PY'
import pathlib, random, sys
path, size, samples = sys.argv[1], int(sys.argv[2]) << 20, sorted(pathlib.Path(sys.argv[3]).iterdir())
files = [p.read_bytes() for p in samples]
rng = random.Random(1)
with open(path, 'wb') as out:
    step = 256 << 10
    for n, at in enumerate(range(0, size, step)):
        block = bytearray(rng.randbytes(step))
        if at > 0:
            data = files[n % len(files)]
            block[4096:4096 + len(data)] = data
        out.write(block)
PY
fi
cat "$img" >/dev/null  # warm the page cache
hyperfine -w 1 -r "$runs" --export-json "$results/carving-$size.json" \
    -n "kestrova-cli scan --deep" "'$build/src/cli/kestrova-cli' scan --deep '$img' >/dev/null" \
    -n "dd bs=1M" "dd if='$img' of=/dev/null bs=1M status=none"
