#!/usr/bin/env bash
# Installs what is missing, builds in release mode and starts the window (kestrova).
# Arguments are passed on. Raw devices need root: run it with sudo to scan /dev/sdX.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
build=${KESTROVA_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
exec "$build/src/gui/kestrova" "$@"
