#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture of the main window: the FAT16 preview fixture
# scanned offscreen, its condition marks in the list and the preview's header, grabbed by
# tests/gui/readme_screenshot.cpp. Usage: tools/make-readme-screenshot.sh [BUILD_DIR]
# (default build/test, built with its kestrova_gui_screenshot target). Needs: zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
cmake --build "$build" --target kestrova_gui_screenshot >/dev/null
# A fixed folder, so the status line's path reads the same on every run.
work=/tmp/kestrova-screenshot
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
zstd -q -d tests/fixtures/fat16-preview.img.zst -o "$work/fat16-preview.img"
QT_QPA_PLATFORM=offscreen TZ=UTC LC_ALL=C.UTF-8 "$build/tests/gui/kestrova_gui_screenshot" \
    "$work/fat16-preview.img" docs/screenshot.png 2>/dev/null
echo "docs/screenshot.png: $(stat -c %s docs/screenshot.png) bytes"
