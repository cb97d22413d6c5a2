#!/usr/bin/env python3
"""bench/pairs.py MAIN_CLI BRANCH_CLI PAIRS: paired timings of two kestrova-cli builds, interleaved: A B, B A, A B ... (the machine is
shared, so each pair runs back to back and the order alternates). Prints per-case medians and
the median of the per-pair ratios (B/A)."""
import statistics, subprocess, sys, time, os

def run(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - t

main_cli, branch_cli, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
img = "bench/images"
cases = {
    "fat32 scan": lambda cli: [cli, "scan", f"{img}/fat32.img"],
    "ntfs scan": lambda cli: [cli, "scan", f"{img}/ntfs.img"],
    "restore": lambda cli: [cli, "restore", "--force", "--find", "restore-target", f"{img}/restore.img", "1", "-o", "/tmp/hb-restored.bin"],
}
for name, make in cases.items():
    if not os.path.exists(make("x")[2 if name != "restore" else 5]): continue
    for cli in (main_cli, branch_cli): run(make(cli))  # warm-up
    a, b, ratios = [], [], []
    for i in range(pairs):
        order = [(main_cli, a), (branch_cli, b)] if i % 2 == 0 else [(branch_cli, b), (main_cli, a)]
        for cli, times in order: times.append(run(make(cli)))
        ratios.append(b[-1] / a[-1])
    print(f"{name:11s} main median {statistics.median(a):.3f}s  branch median {statistics.median(b):.3f}s  "
          f"ratio of medians {statistics.median(b)/statistics.median(a):.3f}  median pair ratio {statistics.median(ratios):.3f}  (n={pairs})")
