#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for a while, as many at once as there are cores (one core each):
#   tools/fuzz.sh [seconds per target, default 20] [target ...]
# KESTROVA_FUZZ_RUNS=N runs each target for N executions instead (-runs; the time still caps it).
# KESTROVA_FUZZ_JOBS=N runs at most N targets at once (default: nproc).
# Each target keeps its growing corpus in build-fuzz/corpus/<target>, seeded from the fixtures
# (fuzz/make-seeds.sh); a crash, a leak or a run over one second fails the script and leaves
# its input in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON \
  -DKESTROVA_SANITIZE=ON -DKESTROVA_BUILD_GUI=OFF -DKESTROVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2
# The seeds again whenever the script that cuts them changed.
if [ ! -d "$build/seeds" ] || [ fuzz/make-seeds.sh -nt "$build/seeds" ]; then
  rm -rf "$build/seeds"
  fuzz/make-seeds.sh "$build/seeds"
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
runs=()
if [ -n "${KESTROVA_FUZZ_RUNS:-}" ]; then runs=(-runs="$KESTROVA_FUZZ_RUNS"); fi
jobs=${KESTROVA_FUZZ_JOBS:-$(nproc)}

# One target; its exit status is left in logs/<target>.rc.
fuzz_target() {
  local target=$1
  local corpus=$build/corpus/$target artifacts=$build/artifacts/$target/ log=$build/logs/$target.log
  mkdir -p "$corpus" "$artifacts"
  [ -d "$build/seeds/$target" ] && cp -n "$build/seeds/$target"/* "$corpus"/ 2>/dev/null || true
  local status=0
  "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" "${runs[@]}" -timeout=1 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$artifacts" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.rc"
}

# The leaks of system libraries that Kestrova can't free (tools/lsan.supp); ours are still found.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
mkdir -p "$build/logs"
echo "== ${#targets[@]} targets, ${seconds}s each, $jobs at once"
for target in "${targets[@]}"; do
  rm -f "$build/logs/$target.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  if [ "$(cat "$build/logs/$target.rc" 2>/dev/null || echo 1)" != 0 ]; then
    tail -n 60 "$build/logs/$target.log" >&2
    echo "$target found a fault; its input is in $build/artifacts/$target/" >&2
    failed=1
    continue
  fi
  grep -E '^stat::number_of_executed_units' "$build/logs/$target.log" | sed "s/^/$target /"
done
exit "$failed"
