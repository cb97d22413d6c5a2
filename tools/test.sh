#!/usr/bin/env bash
# Installs what is missing, builds everything once and runs every test; then (unless
# KESTROVA_QUICK=1) runs the whole suite again in an AddressSanitizer + UndefinedBehaviorSanitizer
# build (build/asan) and every fuzz target for a short smoke (tools/fuzz.sh, KESTROVA_FUZZ_SECONDS
# each, default 20). Fails on any failure and when a test run ran no test at all.
set -euo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen TZ=UTC

# Runs the tests of one build folder; fails when one fails, hangs (15 minutes) or when none ran.
run_tests() {
  local build=$1
  ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 2>&1 | tee "$build/ctest.log"
  local count
  count=$(grep -Eo 'out of [0-9]+' "$build/ctest.log" | tail -n 1 | grep -Eo '[0-9]+' || echo 0)
  if [ "${count:-0}" -eq 0 ]; then
    echo "No tests ran in $build." >&2
    exit 1
  fi
  echo "All $count tests passed in $build."
}

tools/install-deps.sh
build=${KESTROVA_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_WERROR=ON
cmake --build "$build" -j2
run_tests "$build"

if [ "${KESTROVA_QUICK:-0}" = 1 ]; then
  echo "KESTROVA_QUICK=1: the sanitizer build and the fuzz smoke were skipped."
  exit 0
fi

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer (gcc); any report fails.
asan=build/asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_WERROR=ON -DKESTROVA_SANITIZE=ON \
  -DKESTROVA_BUILD_GUI="${KESTROVA_SANITIZE_GUI:-ON}"
cmake --build "$asan" -j2
(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_tests "$asan"
)

# Every fuzz target for a short time (clang, libFuzzer).
tools/fuzz.sh "${KESTROVA_FUZZ_SECONDS:-20}"
echo "The tests, the sanitizer run and the fuzz smoke all passed."
