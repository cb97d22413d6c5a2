#!/usr/bin/env bash
# The window's panes on a large NTFS volume: bench/images/ntfs.img (bench/make-images.sh) with a
# 5 MB JPEG and 300 smaller pictures added among its deleted files, as bench/images/ntfs-panes.img;
# then kestrova_gui_panes_bench under the offscreen platform on it (a filter change, the folder
# tree, the JPEG's preview, the thumbnail grid scrolled), on 200,000 made-up rows, and on
# 1,000,000 made-up rows with the list's sorts (each column both ways, a filter set and cleared on
# the sorted list).
#   bench/panes.sh [BUILD-DIR]            (default build/test; needs its kestrova_gui_panes_bench)
# Needs root (ntfs-3g FUSE mount), ntfs-3g and ffmpeg (the pictures).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
bench=$build/tests/gui/kestrova_gui_panes_bench
images=bench/images
[ -f "$images/ntfs.img" ] || bench/make-images.sh
img=$images/ntfs-panes.img
if [ ! -f "$img" ]; then
  work=$(mktemp -d /tmp/kestrova-panes-XXXXXX)
  mnt=$work/mnt
  mkdir -p "$mnt" "$work/pictures"
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"' EXIT
  # A camera's 5 MB picture: a noisy 3264 x 2448 frame at the best JPEG quality.
  ffmpeg -loglevel error -f lavfi -i "testsrc2=size=3264x2448,noise=alls=40:allf=t" -frames:v 1 -q:v 1 \
    "$work/pictures/IMG_0412.JPG"
  ffmpeg -loglevel error -f lavfi -i "testsrc2=size=640x480,noise=alls=20:allf=t" -frames:v 300 \
    "$work/pictures/holiday-%03d.jpg"
  cp --sparse=always "$images/ntfs.img" "$img.part"
  ntfs-3g -o noatime "$img.part" "$mnt"
  mkdir -p "$mnt/DCIM"
  cp "$work/pictures/"* "$mnt/DCIM/"
  sync
  rm -rf "$mnt/DCIM"
  umount "$mnt"
  mv "$img.part" "$img"
fi
QT_QPA_PLATFORM=offscreen "$bench" "$img"
QT_QPA_PLATFORM=offscreen "$bench" --rows 200000
QT_QPA_PLATFORM=offscreen "$bench" --rows 1000000
