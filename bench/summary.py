#!/usr/bin/env python3
"""Prints the table of one bench/run.sh run: medians, min-max and ratios to kestrova-cli, from
hyperfine's JSON files, and the scans' peak memory per listed row."""
import json
import os
import statistics
import sys

TITLES = {"ntfs-scan": "NTFS scan (ntfs.img)", "fat32-scan": "FAT32 scan (fat32.img)",
          "restore": "Restore of the deleted 3 MiB file (restore.img)",
          "gui-scan": "NTFS scan in the window (ntfs.img, offscreen) beside the CLI's"}


def table(results, name):
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return
    runs = json.load(open(path))["results"]
    ours = statistics.median(runs[0]["times"])
    print(f"\n{TITLES.get(name, name)}\n")
    ours_cpu = runs[0]["user"] + runs[0]["system"]
    print("| command | median (s) | min-max (s) | median / kestrova-cli | mean CPU user+sys (s) | CPU / kestrova-cli |")
    print("|---|---|---|---|---|---|")
    for run in runs:
        times = run["times"]
        median = statistics.median(times)
        cpu = run["user"] + run["system"]
        print(f"| {run['command']} | {median:.4f} | {min(times):.4f}-{max(times):.4f} | {median / ours:.2f} "
              f"| {cpu:.4f} | {cpu / ours_cpu:.2f} |")


def inside(results):
    """The window's scan timed inside its process, beside the CLI's whole command."""
    path = os.path.join(results, "gui-scan.inside")
    hyperfine = os.path.join(results, "gui-scan.json")
    if not os.path.exists(path) or not os.path.exists(hyperfine):
        return
    times = [float(line) for line in open(path) if line.strip()]
    if not times:
        return
    cli = statistics.median(json.load(open(hyperfine))["results"][0]["times"])
    median = statistics.median(times)
    print(f"\nscan in the window, timed inside its process (Scan command to the last row shown): "
          f"median {median:.4f} s, {min(times):.4f}-{max(times):.4f} s over {len(times)} runs, "
          f"{median / cli:.2f} x the CLI's whole scan command")


def memory(results, name):
    path = os.path.join(results, name + ".time")
    if not os.path.exists(path):
        return
    kib = next(int(line.split(":")[1]) for line in open(path) if "Maximum resident set size" in line)
    rows = sum(1 for _ in open(os.path.join(results, name + ".rows")))
    per_row = kib * 1024 / rows if rows else 0
    print(f"\n{name}: {rows} rows, peak RSS {kib / 1024:.1f} MiB, {per_row:.0f} bytes per row (whole process)")


results = sys.argv[1]
for part in sys.argv[2:]:
    name = {"ntfs": "ntfs-scan", "fat32": "fat32-scan", "gui": "gui-scan"}.get(part, part)
    table(results, name)
    memory(results, name)
    if name == "gui-scan":
        inside(results)
    if name == "scale" and os.path.exists(os.path.join(results, "scale.summary")):
        print("\n10.1M MFT records (bench/ntfs-scale.sh)\n")
        print(open(os.path.join(results, "scale.summary")).read(), end="")
