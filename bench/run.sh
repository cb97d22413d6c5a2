#!/usr/bin/env bash
# Times kestrova-cli side by side with the tools people would otherwise use, on the images
# that bench/make-images.sh makes, with a warm page cache (hyperfine, warm-up runs first):
#   NTFS scan   kestrova-cli scan | ntfsundelete (scan) | fls -r -d | dd bs=1M of the MFT's runs
#   FAT32 scan  kestrova-cli scan | fls -r -d | reading the FAT and the directories' clusters
#   restore     kestrova-cli restore of the deleted 3 MiB file | icat | dd bs=1M of its runs
#   imaging     bench/imaging.sh (Create/Write image against cp and dd bs=1M)
#   gui         (only when asked for) a scan in the main dialog, offscreen, beside the CLI's
#   scale       (only when asked for) bench/ntfs-scale.sh: 10.1M MFT records, memory and time
# then the peak memory of each scan (max RSS from /usr/bin/time -v) per listed row.
#
#   bench/run.sh [runs]                          (default 10 runs, 2 warm-ups)
#   KESTROVA_BUILD_DIR=build-bench BENCH_PARTS="ntfs fat32" bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
build=${KESTROVA_BUILD_DIR:-build-bench}
parts=${BENCH_PARTS:-ntfs fat32 restore imaging}
cli=$(realpath "$build/src/cli/kestrova-cli")
images=$(realpath bench/images)
results=bench/results
mkdir -p "$results"
[ -x "$cli" ] || { echo "build kestrova-cli first (Release): $cli" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 1; }
cc -O2 -o "$images/read-extents" bench/read_extents.c

hf() {  # hf NAME [hyperfine arguments...]: runs hyperfine, keeps its JSON under bench/results
  local name=$1
  shift
  hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$results/$name.json" "$@"
}

# dd_chain EXTENTS-FILE IMAGE: one dd bs=1M per extent, in one shell command.
dd_chain() {
  local cmd="" offset length
  while read -r offset length; do
    cmd+="dd if='$2' of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip=$offset count=$length status=none; "
  done < "$1"
  printf '%s' "$cmd"
}

# peak_memory NAME COMMAND...: max RSS of one run and the rows it printed.
peak_memory() {
  local name=$1
  local out=$results/$name.rows
  shift
  /usr/bin/time -v "$@" > "$out" 2> "$results/$name.time"
  local kib rows
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$results/$name.time")
  rows=$(wc -l < "$out")
  echo "$name: $rows rows, peak RSS $kib KiB" | tee "$results/$name.memory"
}

bench_ntfs() {
  local img=$images/ntfs.img
  python3 bench/layout.py mft "$img" > "$results/ntfs-mft.extents"
  local mft_bytes
  mft_bytes=$(awk '{s += $2} END {print s}' "$results/ntfs-mft.extents")
  echo "NTFS: MFT of $mft_bytes bytes in $(wc -l < "$results/ntfs-mft.extents") runs"
  cat "$img" > /dev/null
  hf ntfs-scan \
    -n "kestrova-cli scan" "'$cli' scan '$img'" \
    -n "ntfsundelete" "ntfsundelete '$img'" \
    -n "fls -r -d" "fls -r -d '$img'" \
    -n "dd bs=1M (MFT runs)" "$(dd_chain "$results/ntfs-mft.extents" "$img")"
  peak_memory ntfs-scan "$cli" scan "$img"
}

bench_fat32() {
  local img=$images/fat32.img
  python3 bench/layout.py fatdirs "$img" > "$results/fat32-dirs.extents"
  echo "FAT32: FAT and directories: $(awk '{s += $2} END {print s}' "$results/fat32-dirs.extents") bytes in $(wc -l < "$results/fat32-dirs.extents") extents"
  cat "$img" > /dev/null
  hf fat32-scan \
    -n "kestrova-cli scan" "'$cli' scan '$img'" \
    -n "fls -r -d" "fls -r -d '$img'" \
    -n "read FAT + dir clusters" "'$images/read-extents' '$img' '$results/fat32-dirs.extents'"
  peak_memory fat32-scan "$cli" scan "$img"
}

bench_restore() {
  local img=$images/restore.img out=$images/out
  mkdir -p "$out"
  local row position inode
  row=$("$cli" scan --json --find restore-target "$img" | python3 -c '
import json, sys
rows = json.load(sys.stdin)
print(rows[0]["row"], rows[0]["position"])')
  position=${row#* }
  row=${row%% *}
  inode=$(fls -r -d "$img" | awk -F'[ :\t]+' '/restore-target.bin/ {print $3; exit}')
  python3 bench/layout.py record "$img" "$position" > "$results/restore.extents"
  cat "$img" > /dev/null
  hf restore \
    -n "kestrova-cli restore" "'$cli' restore --force --find restore-target '$img' $row -o '$out/kestrova.bin'" \
    -n "icat" "icat '$img' $inode > '$out/icat.bin'" \
    -n "dd bs=1M (file runs)" "$(dd_chain "$results/restore.extents" "$img" | sed "s|of=/dev/null|of='$out/dd.bin' oflag=append conv=notrunc|g") rm -f '$out/dd.bin'" \
    -n "kestrova-cli scan --find (the restore's own scan)" "'$cli' scan --find restore-target '$img'"
  cmp "$out/kestrova.bin" "$images/restore-target.bin" && echo "restore: output byte-identical"
}

# The window: a real scan of ntfs.img in the main dialog (offscreen) beside the CLI's scan.
# Needs a Release build with the window and its tests configured (GUI_BUILD_DIR, default
# build-guibench; target kestrova_gui_scan_bench).
bench_gui() {
  local img=$images/ntfs.img
  local gui
  gui=$(realpath "${GUI_BUILD_DIR:-build-guibench}/tests/gui/kestrova_gui_scan_bench")
  cat "$img" > /dev/null
  hf gui-scan \
    -n "kestrova-cli scan" "'$cli' scan '$img'" \
    -n "scan in the window (offscreen)" "QT_QPA_PLATFORM=offscreen TZ=UTC '$gui' '$img'"
  QT_QPA_PLATFORM=offscreen "$gui" "$img" | tee "$results/gui-scan.responsiveness"
  # The window's process also starts Qt and shows the dialog; the scan itself (from the Scan
  # command to the last row shown) is timed inside it, once per run.
  : > "$results/gui-scan.inside"
  for _ in $(seq "$runs"); do
    QT_QPA_PLATFORM=offscreen TZ=UTC "$gui" "$img" 2>/dev/null |
      sed -n 's/^scan in the window: \([0-9.]*\) s.*/\1/p' >> "$results/gui-scan.inside"
  done
}

bench_scale() {
  KESTROVA_BUILD_DIR=$build bench/ntfs-scale.sh "$runs"
}

bench_imaging() {
  KESTROVA_BUILD_DIR=$build bench/imaging.sh "$runs"
}

for part in $parts; do "bench_$part"; done
python3 bench/summary.py "$results" $parts | tee "$results/summary.md"
