#!/usr/bin/env python3
"""Fails when a file of the core includes a folder its library does not link (or a Qt header).

The allowed edges are the ones src/core/CMakeLists.txt states: each folder's library links the
libraries of the folders it may use (kestrova_core_layer and kestrova_reader lines), and a folder
may include any folder reachable through them. An include that no link allows would build only
because every library of the core sits on one include path, so the CMake file is the one account
of the layers. Usage: layering_check.py [--self-test] SRC_CORE_DIR
"""
import pathlib
import re
import sys

# kestrova_core_layer(kestrova_rows rows PUBLIC kestrova_volume) and kestrova_reader(...) alike.
LAYER_LINE = re.compile(r"^\s*kestrova_(?:core_layer|reader)\(\s*(\w+)\s+(\w+)([^)]*)\)", re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)
READERS_VARIABLE = "${KESTROVA_READERS}"


def read_layers(cmake_text: str):
    """The folder of each library and, per folder, the folders its library links directly."""
    folder_of = {}
    links = {}
    readers = []
    for name, folder, rest in LAYER_LINE.findall(cmake_text):
        folder_of[name] = folder
        links[folder] = rest.split()
        if re.search(r"^\s*kestrova_reader\(\s*" + name + r"\b", cmake_text, re.MULTILINE):
            readers.append(name)
    direct = {}
    for folder, words in links.items():
        targets = set()
        for word in words:
            names = readers if word == READERS_VARIABLE else [word]
            targets.update(folder_of[n] for n in names if n in folder_of)
        targets.discard(folder)
        direct[folder] = targets
    return direct


def reachable(direct):
    """Every folder each folder may include: its links and theirs, all the way down."""
    allowed = {}
    for folder in direct:
        seen, stack = set(), list(direct[folder])
        while stack:
            target = stack.pop()
            if target in seen:
                continue
            seen.add(target)
            stack.extend(direct.get(target, ()))
        allowed[folder] = seen
    return allowed


def check(core: pathlib.Path):
    allowed = reachable(read_layers((core / "CMakeLists.txt").read_text(encoding="utf-8")))
    problems = []
    for path in sorted(core.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(core).parts[0]
        if folder not in allowed:
            problems.append(f"{path}: folder '{folder}' has no library in CMakeLists.txt")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included.startswith("Q") or included.startswith("qt"):
                problems.append(f"{path}: includes the Qt header {included}")
                continue
            target = included.split("/")[0] if "/" in included else None
            if target is None or target == folder or target not in allowed:
                continue
            if target not in allowed[folder]:
                problems.append(f"{path}: {folder}/ includes {included}, but its library does not link {target}/")
    return problems


def self_test(core: pathlib.Path) -> int:
    """The check itself: on a copy of the real CMakeLists.txt, a reader that includes host/ fails
    and the recovery folder, which links host, passes."""
    import tempfile

    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        (root / "CMakeLists.txt").write_text((core / "CMakeLists.txt").read_text(encoding="utf-8"), encoding="utf-8")
        for folder, text in (("fat32", '#include "host/recovery_host.h"\n'),
                             ("recovery", '#include "host/recovery_host.h"\n#include "fat32/fat_reader.h"\n'),
                             ("host", '#include "rows/found_file.h"\n')):
            (root / folder).mkdir()
            (root / folder / "probe.cpp").write_text(text, encoding="utf-8")
        problems = check(root)
    expected = [p for p in problems if "fat32/probe.cpp" in p and "host/recovery_host.h" in p]
    if len(problems) == 1 and expected:
        print("a reader that includes host/ fails; recovery/ including host/ and a reader passes")
        return 0
    print("the check did not judge the probes as expected:", problems)
    return 1


def main(core: pathlib.Path) -> int:
    problems = check(core)
    for problem in problems:
        print(problem)
    if not problems:
        print("every include of the core follows a link that CMakeLists.txt states")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        sys.exit(self_test(pathlib.Path(sys.argv[2])))
    sys.exit(main(pathlib.Path(sys.argv[1])))
