#!/usr/bin/env bash
# Throughput of Create image and Write image (kestrova-cli) against cp and dd bs=1M on a 2 GiB
# volume image, with a warm page cache. Every timed run starts after a sync, so that writeback
# left by the previous run does not land on the next one. Prints the medians, the throughput
# and our share of the faster peer's throughput (goal: at least 95%).
#
#   bench/imaging.sh [runs]          (default 5 runs, 1 warm-up)
#   KESTROVA_BUILD_DIR=build-release bench/imaging.sh
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=${KESTROVA_BUILD_DIR:-build}
cli=$(realpath "$build/src/cli/kestrova-cli")
images=$(realpath bench/images)
size_mib=${KESTROVA_BENCH_MIB:-2048}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (KESTROVA_BENCH_DEPS=1 tools/install-deps.sh)" >&2; exit 1; }
[ -x "$cli" ] || { echo "build kestrova-cli first: $cli" >&2; exit 1; }

source_img="$images/source.img"
out="$images/out"
mkdir -p "$out"
if [ ! -f "$source_img" ] || [ "$(stat -c %s "$source_img")" -ne $((size_mib * 1048576)) ]; then
  echo "Making $source_img ($size_mib MiB of random bytes)..."
  head -c $((size_mib * 1048576)) /dev/urandom > "$source_img"
fi
# Write image goes over existing files of the same size, as over a volume.
for name in target-kestrova.img target-dd.img target-cp.img; do
  [ -f "$out/$name" ] || cp "$source_img" "$out/$name"
done
cat "$source_img" > /dev/null  # warm cache

json_create="$out/create.json"
json_write="$out/write.json"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare sync --export-json "$json_create" \
  -n "kestrova image create" "'$cli' image create '$source_img' '$out'" \
  -n "cp" "cp '$source_img' '$out/cp.img'" \
  -n "dd bs=1M" "dd if='$source_img' of='$out/dd.img' bs=1M status=none"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare sync --export-json "$json_write" \
  -n "kestrova image write" "'$cli' image write --yes '$source_img' '$out/target-kestrova.img'" \
  -n "cp" "cp '$source_img' '$out/target-cp.img'" \
  -n "dd bs=1M" "dd if='$source_img' of='$out/target-dd.img' bs=1M conv=notrunc status=none"

cmp -s "$source_img" "$out/disk_source.img" || { echo "the created image differs from the volume" >&2; exit 1; }
cmp -s "$source_img" "$out/target-kestrova.img" || { echo "the written volume differs from the image" >&2; exit 1; }

python3 - "$size_mib" "$json_create" "$json_write" <<'PY'
import json, statistics, sys
mib = int(sys.argv[1])
for path in sys.argv[2:]:
    results = json.load(open(path))["results"]
    medians = {r["command"]: statistics.median(r["times"]) for r in results}
    ours = results[0]["command"]
    best_peer = min((m, c) for c, m in medians.items() if c != ours)
    print()
    for command, median in medians.items():
        print(f"  {command:24s} median {median:7.3f} s  {mib / median:8.1f} MiB/s")
    share = best_peer[0] / medians[ours] * 100
    verdict = "meets" if share >= 95 else "MISSES"
    print(f"  {ours}: {share:.1f}% of the faster peer ({best_peer[1]}) -> {verdict} the 95% goal")
PY
