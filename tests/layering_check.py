#!/usr/bin/env python3
"""Fails when a file of the core includes a folder of a higher layer (or a Qt header).

The core's folders form layers; each may use only the layers below it:
base <- volume <- rows <- disks, carving, host <- the readers, imaging <- recovery. The image commands
sit beside the readers: they copy whole volumes and use none of them. The readers (one folder
per file system) do not use each other, but for exFAT's use of FAT32's pieces. Usage: layering_check.py SRC_CORE_DIR
"""
import pathlib
import re
import sys

LAYERS = {
    "base": 0,
    "volume": 1,
    "rows": 2,
    "disks": 3,
    "carving": 3,
    "host": 3,
    "ntfs": 4,
    "fat32": 4,
    "exfat": 4,
    "ext4": 4,
    "recovery": 5,
    "imaging": 4,
}
# Readers share a layer; exFAT alone builds on FAT32's table and date decoding.
SIDEWAYS = {("exfat", "fat32")}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)


def main(core: pathlib.Path) -> int:
    problems = []
    for path in sorted(core.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(core).parts[0]
        if folder not in LAYERS:
            problems.append(f"{path}: folder '{folder}' has no layer")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included.startswith("Q") or included.startswith("qt"):
                problems.append(f"{path}: includes the Qt header {included}")
                continue
            target = included.split("/")[0] if "/" in included else None
            if target is None or target == folder or target not in LAYERS:
                continue
            if LAYERS[target] >= LAYERS[folder] and (folder, target) not in SIDEWAYS:
                problems.append(f"{path}: {folder}/ includes {included}, which is not below it")
    for problem in problems:
        print(problem)
    if not problems:
        print("every include of the core points down a layer")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
