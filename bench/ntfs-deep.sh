#!/usr/bin/env bash
# The NTFS deep scan beside a plain read of the same free clusters, and the plain scan of two
# builds side by side (warm page cache):
#   ntfs-deep.img  NTFS_MIB MiB (default 1024): an old volume of OLD_FILES files (random bytes,
#                  plus the carving samples of tests/fixtures/carving, 8 copies each) formatted
#                  again with `mkntfs -Q`, then NEW_FILES files copied in and every second one
#                  deleted; all through an ntfs-3g FUSE mount.
#
#   bench/ntfs-deep.sh [runs]                                 (default 5 runs, 1 warm-up)
#   KESTROVA_BUILD_DIR=build-bench BASE_BUILD_DIR=../main/build-bench bench/ntfs-deep.sh 10
#   IMAGE=ntfs-deep-60k OLD_FILES=2000 NEW_FILES=60000 bench/ntfs-deep.sh   (another image)
# With BASE_BUILD_DIR the plain scan of both builds is also run in pairs (base, then this one,
# `runs` times) and the ratio of the medians printed: the deep scan's gathering must cost the
# plain scan nothing.
# Needs root (or FUSE rights), mkntfs, ntfs-3g, python3, hyperfine, cc.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=${KESTROVA_BUILD_DIR:-build-bench}
size=${NTFS_MIB:-1024}
old_files=${OLD_FILES:-20000}
new_files=${NEW_FILES:-4000}
images=bench/images
results=bench/results
mkdir -p "$images" "$results"
img=$images/${IMAGE:-ntfs-deep}.img
cc -O2 -o "$images/read-extents" bench/read_extents.c

tree() {  # tree DIR COUNT SEED
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, count, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed)
for i in range(count):
    folder = os.path.join(root, f"d{i // 64:05d}")
    os.makedirs(folder, exist_ok=True)
    size = rng.randrange(1, 600) if rng.random() < 0.75 else rng.randrange(1024, 32768)
    with open(os.path.join(folder, f"file{i:06d}.bin"), "wb") as f:
        f.write(rng.randbytes(size))
PY
}

if [ ! -f "$img" ]; then
  work=$(mktemp -d /tmp/kestrova-ntfs-deep-XXXXXX)
  mnt=$work/mnt
  mkdir -p "$mnt"
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"' EXIT
  truncate -s "${size}M" "$img.part"
  mkntfs -Q -F -q -L old "$img.part"
  tree "$work/old" "$old_files" old
  mkdir -p "$work/old/media"
  for copy in 1 2 3 4 5 6 7 8; do
    for sample in tests/fixtures/carving/*; do cp "$sample" "$work/old/media/$copy-$(basename "$sample")"; done
  done
  ntfs-3g -o noatime "$img.part" "$mnt"
  tar -C "$work/old" -cf - . | tar -C "$mnt" -xf -
  umount "$mnt"
  mkntfs -Q -F -q -L new "$img.part"
  tree "$work/new" "$new_files" new
  ntfs-3g -o noatime "$img.part" "$mnt"
  tar -C "$work/new" -cf - . | tar -C "$mnt" -xf -
  (cd "$work/new" && find . -type f | sort | awk 'NR % 2 == 0') | (cd "$mnt" && xargs rm -f)
  umount "$mnt"
  mv "$img.part" "$img"
fi

python3 bench/layout.py ntfsfree "$img" > "$results/ntfs-deep-free.extents"
echo "free: $(awk '{s += $2} END {print s}' "$results/ntfs-deep-free.extents") bytes in $(wc -l < "$results/ntfs-deep-free.extents") extents"
cat "$img" >/dev/null  # warm the page cache
hyperfine -w 1 -r "$runs" --export-json "$results/ntfs-deep.json" \
    -n "kestrova-cli scan --deep" "'$build/src/cli/kestrova-cli' scan --deep '$img' >/dev/null" \
    -n "kestrova-cli scan" "'$build/src/cli/kestrova-cli' scan '$img' >/dev/null" \
    -n "read free clusters" "'$images/read-extents' '$img' '$results/ntfs-deep-free.extents'"

if [ -n "${BASE_BUILD_DIR:-}" ]; then
  python3 - "$BASE_BUILD_DIR/src/cli/kestrova-cli" "$build/src/cli/kestrova-cli" "$img" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
base, this, img, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
wall, cpu = {base: [], this: []}, {base: [], this: []}
def once(cli):
    start = time.perf_counter()
    child = subprocess.Popen([cli, "scan", img], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    assert status == 0
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime
for cli in (base, this):  # warm-up
    once(cli)
for run in range(runs):
    for cli in ((base, this) if run % 2 == 0 else (this, base)):  # alternating order
        w, c = once(cli)
        wall[cli].append(w)
        cpu[cli].append(c)
m = {cli: (statistics.median(wall[cli]), statistics.median(cpu[cli])) for cli in (base, this)}
print(f"plain scan, {runs} pairs: base {m[base][0] * 1000:.1f} ms ({m[base][1] * 1000:.1f} ms cpu), "
      f"this {m[this][0] * 1000:.1f} ms ({m[this][1] * 1000:.1f} ms cpu), "
      f"ratio {m[this][0] / m[base][0]:.3f} wall, {m[this][1] / m[base][1]:.3f} cpu")
PY
fi
