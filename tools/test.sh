#!/usr/bin/env bash
# Installs what is missing, builds everything once and runs every test. Fails on any failure
# and when no test ran at all.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
build=${KESTROVA_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_WERROR=ON
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen TZ=UTC
ctest --test-dir "$build" --output-on-failure -j2 2>&1 | tee "$build/ctest.log"
count=$(grep -Eo 'out of [0-9]+' "$build/ctest.log" | tail -n 1 | grep -Eo '[0-9]+' || echo 0)
if [ "${count:-0}" -eq 0 ]; then
  echo "No tests ran." >&2
  exit 1
fi
echo "All $count tests passed."
