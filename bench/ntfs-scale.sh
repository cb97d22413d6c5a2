#!/usr/bin/env bash
# Peak memory and time of the NTFS scan on a synthetic volume of millions of MFT records
# (bench/ntfs_scale.py), beside ntfsundelete's scan and TSK's fls -r -d (black boxes), each
# run RUNS times one after another with /usr/bin/time -v, page cache warm (the MFT is read once
# before). The image (about RECORDS KiB on disk) is made if missing and removed at the end
# unless KEEP=1.
#
#   bench/ntfs-scale.sh [runs]                       (default 3 runs, 10,100,000 records)
#   RECORDS=1000000 KEEP=1 KESTROVA_BUILD_DIR=build-bench bench/ntfs-scale.sh 1
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
records=${RECORDS:-10100000}
build=${KESTROVA_BUILD_DIR:-build-bench}
cli=$(realpath "$build/src/cli/kestrova-cli")
mkdir -p bench/images bench/results
img=$(realpath bench/images)/ntfs-scale-$records.img
results=bench/results
[ -x "$cli" ] || { echo "build kestrova-cli first (Release): $cli" >&2; exit 1; }

df -h "$(dirname "$img")"
[ -f "$img" ] || python3 bench/ntfs_scale.py "$img" "$records"
echo "image: $(du -h --apparent-size "$img" | cut -f1) apparent, $(du -h "$img" | cut -f1) on disk"
python3 bench/layout.py mft "$img" > "$results/scale-mft.extents"
while read -r offset length; do
  dd if="$img" of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip="$offset" count="$length" status=none
done < "$results/scale-mft.extents"

# measure NAME COMMAND...: wall time, CPU time and max RSS of each run, and the lines printed.
measure() {
  local name=$1
  shift
  for i in $(seq "$runs"); do
    TZ=UTC /usr/bin/time -v "$@" > "$results/scale-$name.out" 2> "$results/scale-$name.time"
    awk -v name="$name" -v lines="$(wc -l < "$results/scale-$name.out")" -F': ' '
      /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = t[n] + (n > 1 ? 60 * t[n - 1] : 0) + (n > 2 ? 3600 * t[n - 2] : 0) }
      /User time/ { user = $2 } /System time/ { sys = $2 }
      /Maximum resident set size/ { rss = $2 }
      END { printf "%s: %d lines, %.2f s wall, %.2f s CPU, peak RSS %.1f MiB\n", name, lines, wall, user + sys, rss / 1024 }' \
      "$results/scale-$name.time" | tee -a "$results/scale.summary"
  done
}

: > "$results/scale.summary"
measure kestrova "$cli" scan "$img"
measure ntfsundelete ntfsundelete -s "$img"
measure fls fls -r -d "$img"
[ "${KEEP:-0}" = 1 ] || rm -f "$img"
