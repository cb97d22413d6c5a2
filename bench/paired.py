#!/usr/bin/env python3
"""bench/paired.py [--cold] [--cpus LIST] RUNS NAME CMD [NAME CMD ...]: the commands (shell
lines) run in rounds, one of each per round, the order rotating from round to round, each pinned
to the cores LIST (taskset -c, default 2,3) so that two commands of a round see the same machine.
With --cold the page cache is dropped (`echo 3 > /proc/sys/vm/drop_caches`, needs root) before
every run. Prints each command's median wall time and the median of its per-round ratios to the
first command."""
import statistics, subprocess, sys, time

args = sys.argv[1:]
cold = "--cold" in args
if cold: args.remove("--cold")
cpus = "2,3"
if "--cpus" in args:
    at = args.index("--cpus")
    cpus = args[at + 1]
    del args[at:at + 2]
runs, rest = int(args[0]), args[1:]
names, cmds = rest[0::2], rest[1::2]

def run(cmd):
    if cold:
        subprocess.run("sync; echo 3 > /proc/sys/vm/drop_caches", shell=True, check=True)
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", cpus, "sh", "-c", cmd + " >/dev/null 2>&1"], check=False)
    return time.perf_counter() - start

times = [[] for _ in cmds]
if not cold:
    for cmd in cmds: run(cmd)  # warm the page cache and the binaries
for round in range(runs):
    for k in range(len(cmds)):
        i = (k + round) % len(cmds)
        times[i].append(run(cmds[i]))
mode = "cold" if cold else "warm"
for name, t in zip(names, times):
    ratios = [x / y for x, y in zip(t, times[0])]
    print(f"{mode} {name:28s} median {statistics.median(t):.3f}s  min {min(t):.3f}s  "
          f"ratio to {names[0]} {statistics.median(ratios):.3f}  (n={runs})")
