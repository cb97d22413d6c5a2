#!/usr/bin/env bash
# Throughput of Create image with --rescue on a healthy volume image, against Create image
# itself and GNU ddrescue (Debian's gddrescue, run as a black box only: its speed is a
# yardstick). Every run reads its source from a cold page cache: the rescue bypasses the
# cache anyway (O_DIRECT), the others would otherwise read memory. Prints the medians, the
# throughput and the rescue's share of Create image's throughput (goal: at least 95%).
#
#   bench/rescue.sh [runs]                      (default 5 runs after 1 warm-up)
#   KESTROVA_BENCH_MIB=1024 bench/rescue.sh 3   (a smaller source)
#   KESTROVA_BUILD_DIR=build-release bench/rescue.sh
#
# The cache is dropped for the source file alone (dd iflag=nocache count=0), never for the
# whole machine; every run starts after a sync without an output file or map. The rescue and
# ddrescue flush the image before they store their maps (a map must never claim bytes a crash
# would lose), so their times hold the image's writeback; Create image leaves it to the kernel.
# The second table adds a sync to every command, so that all three are timed to the same point:
# the image on the disk.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/source_image.sh "$@"
outputs="'$out/disk_source.img' '$out/disk_source.map' '$out/ddrescue.img' '$out/ddrescue.map'"
trap 'rm -f "$out/disk_source.img" "$out/disk_source.map" "$out/ddrescue.img" "$out/ddrescue.map" "$out"/rescue-*.json' EXIT

# The rescue must copy exactly before its speed means anything.
"$cli" image create --rescue "$source_img" "$out" 2>/dev/null
cmp "$source_img" "$out/disk_source.img"

commands=(-n "kestrova image create" "'$cli' image create '$source_img' '$out'"
          -n "kestrova image create --rescue" "'$cli' image create --rescue '$source_img' '$out'")
synced=(-n "kestrova image create; sync" "'$cli' image create '$source_img' '$out'; sync"
        -n "kestrova image create --rescue; sync" "'$cli' image create --rescue '$source_img' '$out'; sync")
if command -v ddrescue >/dev/null; then
  commands+=(-n "ddrescue" "ddrescue -q '$source_img' '$out/ddrescue.img' '$out/ddrescue.map'")
  synced+=(-n "ddrescue; sync" "ddrescue -q '$source_img' '$out/ddrescue.img' '$out/ddrescue.map'; sync")
else
  echo "ddrescue is missing (package gddrescue); timing the two kestrova commands only" >&2
fi
prepare="rm -f $outputs; sync; dd if='$source_img' iflag=nocache count=0 status=none"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$out/rescue-plain.json" --prepare "$prepare" \
  "${commands[@]}"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$out/rescue-synced.json" --prepare "$prepare" \
  "${synced[@]}"

python3 - "$size_mib" "$out/rescue-plain.json" "$out/rescue-synced.json" <<'PY'
import json, statistics, sys
mib = int(sys.argv[1])
for path in sys.argv[2:]:
    results = json.load(open(path))["results"]
    wall = {r["command"]: statistics.median(r["times"]) for r in results}
    cpu = {r["command"]: r["user"] + r["system"] for r in results}
    print()
    for command in wall:
        print(f"  {command:40s} median {wall[command]:7.3f} s  {mib / wall[command]:8.1f} MiB/s"
              f"   processor {cpu[command]:6.3f} s")
    create, rescue = results[0]["command"], results[1]["command"]
    share = wall[create] / wall[rescue] * 100
    verdict = "meets" if share >= 95 else "MISSES"
    print(f"  {rescue}: {share:.1f}% of {create}'s throughput -> {verdict} the 95% goal")
PY
