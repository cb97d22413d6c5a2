#!/usr/bin/env bash
# Makes tests/fixtures/ntfs-64m-empty.img.zst: a 64 MiB NTFS volume just formatted by mkntfs
# (4 KiB clusters), nothing written to it. Tests plant what no tool writes (hostile file records)
# in its free clusters, so the rest of the volume is the real thing.
# Needs mkntfs and zstd. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures
name=ntfs-64m-empty
work=$(mktemp -d /tmp/kestrova-ntfs-empty-XXXXXX)
trap 'rm -rf "$work"' EXIT
image="$work/$name.img"
truncate -s 64M "$image"
mkntfs -F -Q -c 4096 -L empty "$image" > "$work/mkntfs.log" 2>&1 || { cat "$work/mkntfs.log" >&2; exit 1; }
zstd -q -19 -f "$image" -o "$out/$name.img.zst"
echo "wrote $out/$name.img.zst"
