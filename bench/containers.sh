#!/usr/bin/env bash
# The container scans against the raw scan of the same disk: bench/images/ntfs.img converted to
# E01 (ewfacquire, deflate:fast), VHDX, VHD (dynamic and fixed), VMDK and qcow2 (qemu-img), then `kestrova-cli scan`
# and `scan --deep` of each in interleaved pairs with the raw image (page cache warm), and the
# median of each and their ratio; `ewfexport` of the E01 to /dev/null beside them, the bound
# where libewf's inflating is the cost.
#   bench/containers.sh [KESTROVA_CLI, default build-bench/src/cli/kestrova-cli] [pairs, default 11]
# Needs bench/images/ntfs.img (bench/make-images.sh), ewf-tools and qemu-utils.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build-bench/src/cli/kestrova-cli}
pairs=${2:-11}
raw=bench/images/ntfs.img
dir=bench/images/containers
mkdir -p "$dir"
[ -f "$dir/ntfs.E01" ] || ewfacquire -q -u -t "$dir/ntfs" -f encase6 -c deflate:fast -S 8GiB "$raw" >/dev/null
for format in vhdx vpc vmdk qcow2; do
  [ -f "$dir/ntfs.$format" ] || qemu-img convert -f raw -O "$format" "$raw" "$dir/ntfs.$format"
done
[ -f "$dir/ntfs.fixed-vpc" ] || qemu-img convert -f raw -O vpc -o subformat=fixed "$raw" "$dir/ntfs.fixed-vpc"
cat "$raw" "$dir"/ntfs.* >/dev/null
python3 - "$cli" "$pairs" "$raw" "$dir" <<'PY'
import statistics, subprocess, sys, time
cli, pairs, raw, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

print('| container | scan raw | scan container | ratio | deep raw | deep container | ratio |')
print('|---|---|---|---|---|---|---|')
for name in ['E01', 'vhdx', 'vpc', 'fixed-vpc', 'vmdk', 'qcow2']:
    container = f'{folder}/ntfs.{name}'
    row = [name]
    for deep in ([], ['--deep']):
        times = {raw: [], container: []}
        for i in range(pairs):
            order = (raw, container) if i % 2 == 0 else (container, raw)
            for image in order:
                times[image].append(seconds([cli, 'scan', *deep, image]))
        a, b = statistics.median(times[raw]), statistics.median(times[container])
        row += [f'{a:.3f} s', f'{b:.3f} s', f'{b / a:.2f}x']
    print('| ' + ' | '.join(row) + ' |')
export = [seconds(['ewfexport', '-q', '-u', '-t', '-', '-f', 'raw', f'{folder}/ntfs.E01']) for _ in range(3)]
print(f'\newfexport of ntfs.E01 to /dev/null: {statistics.median(export):.3f} s (median of 3)')
PY
