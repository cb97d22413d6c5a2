# Sourced by the imaging benchmarks: finds kestrova-cli and hyperfine, makes the output folder
# and a source image of random bytes (KESTROVA_BENCH_MIB MiB, default 2048) unless one of that
# size is there. Sets runs, cli, dir, out and source_img.
runs=${1:-5}
build=${KESTROVA_BUILD_DIR:-build}
cli=$(realpath "$build/src/cli/kestrova-cli")
size_mib=${KESTROVA_BENCH_MIB:-2048}
dir=${KESTROVA_BENCH_DIR:-bench/images}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (KESTROVA_BENCH_DEPS=1 tools/install-deps.sh)" >&2; exit 1; }
[ -x "$cli" ] || { echo "build kestrova-cli first: $cli" >&2; exit 1; }
mkdir -p "$dir/out"
dir=$(realpath "$dir")
out="$dir/out"
source_img="$dir/source.img"
if [ ! -f "$source_img" ] || [ "$(stat -c %s "$source_img")" -ne $((size_mib * 1048576)) ]; then
  echo "Making $source_img ($size_mib MiB of random bytes)..."
  head -c $((size_mib * 1048576)) /dev/urandom > "$source_img"
fi
