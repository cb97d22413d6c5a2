#!/usr/bin/env bash
# Throughput of Create image and Write image (kestrova-cli) against cp and dd bs=1M on a 2 GiB
# volume image, with a warm page cache. Prints the medians, the throughput and our share of the
# faster peer's throughput (goal: at least 95%).
#
#   bench/imaging.sh [runs]                        (default 5 runs after 1 warm-up)
#   KESTROVA_BENCH_DIR=/dev/shm/kestrova-bench bench/imaging.sh   (memory-backed: copy cost alone)
#   KESTROVA_BUILD_DIR=build-release bench/imaging.sh
#
# Every timed run starts after a sync, so that writeback left by one run does not land on the
# next. Create runs start without an output file (all three make a new 2 GiB file); write runs
# go over one existing file of the image's size, as over a volume (dd with conv=notrunc; cp
# empties its target first, as it always does). The files live in bench/images (not in git)
# or in KESTROVA_BENCH_DIR, and the outputs are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/source_image.sh "$@"
target="$out/target.img"
trap 'rm -f "$out/disk_source.img" "$out/cp.img" "$out/dd.img" "$target" "$out"/*.json' EXIT
cat "$source_img" > /dev/null  # warm cache

# Both commands must copy exactly before their speed means anything.
"$cli" image create "$source_img" "$out" 2>/dev/null
cmp "$source_img" "$out/disk_source.img"
head -c $((size_mib * 1048576)) /dev/zero > "$target"
"$cli" image write --yes "$source_img" "$target"
cmp "$source_img" "$target"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$out/create.json" \
  --prepare "rm -f '$out/disk_source.img' '$out/cp.img' '$out/dd.img'; sync" \
  -n "kestrova image create" "'$cli' image create '$source_img' '$out'" \
  -n "cp" "cp '$source_img' '$out/cp.img'" \
  -n "dd bs=1M" "dd if='$source_img' of='$out/dd.img' bs=1M status=none"
rm -f "$out/disk_source.img" "$out/cp.img" "$out/dd.img"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$out/write.json" --prepare sync \
  -n "kestrova image write" "'$cli' image write --yes '$source_img' '$target'" \
  -n "cp" "cp '$source_img' '$target'" \
  -n "dd bs=1M" "dd if='$source_img' of='$target' bs=1M conv=notrunc status=none"

# Wall time on a shared machine also counts the waits for a processor; the processor time
# (user + system, mean of the runs) of each command is shown beside it as the steadier measure
# of its own work.
python3 - "$size_mib" "$out/create.json" "$out/write.json" <<'PY'
import json, statistics, sys
mib = int(sys.argv[1])
for path in sys.argv[2:]:
    results = json.load(open(path))["results"]
    wall = {r["command"]: statistics.median(r["times"]) for r in results}
    cpu = {r["command"]: r["user"] + r["system"] for r in results}  # means: hyperfine keeps no per-run split
    ours = results[0]["command"]
    print()
    for command in wall:
        print(f"  {command:24s} median {wall[command]:7.3f} s  {mib / wall[command]:8.1f} MiB/s"
              f"   processor {cpu[command]:6.3f} s")
    best_peer = min((m, c) for c, m in wall.items() if c != ours)
    share = best_peer[0] / wall[ours] * 100
    verdict = "meets" if share >= 95 else "MISSES"
    print(f"  {ours}: {share:.1f}% of the faster peer's throughput ({best_peer[1]}) -> {verdict} the 95% goal")
    best_cpu = min((m, c) for c, m in cpu.items() if c != ours)
    print(f"  processor time: {best_cpu[0] / cpu[ours] * 100:.1f}% of the leaner peer's efficiency ({best_cpu[1]})")
PY
