#!/usr/bin/env python3
"""Fails when the sources under src/ include each other in a circle.

A file's header and its .cpp (every file of one stem: volume/gpt.h, volume/gpt.cpp) count as one
unit, because a class is both. So a.cpp including b.h while b.cpp includes a.h is a circle even
though no header includes itself: a and b then cannot be understood, tested or moved apart, which
is what the layers and the split of the window's hub are for. A quoted include is looked up beside
the including file first and then from src/core, as the build's include paths do; includes of
files outside src/ (system, Qt, CLI11) are not followed.
Usage: include_circles_check.py [--self-test] SRC_DIR
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".cpp", ".def", ".inc")


def unit_of(path: pathlib.Path, src: pathlib.Path) -> str:
    """The stem a file belongs to, named from src/: core/volume/gpt for gpt.h and gpt.cpp."""
    return path.relative_to(src).with_suffix("").as_posix()


def resolve(included: str, including: pathlib.Path, src: pathlib.Path):
    for base in (including.parent, src / "core"):
        candidate = (base / included).resolve()
        if candidate.is_file() and src.resolve() in candidate.parents:
            return candidate
    return None


def read_edges(src: pathlib.Path):
    """Per unit, the units it includes, each with one include line that shows the edge."""
    src = src.resolve()
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        unit = unit_of(path, src)
        targets = edges.setdefault(unit, {})
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target_path = resolve(included, path, src)
            if target_path is None:
                continue
            target = unit_of(target_path, src)
            if target != unit:
                targets.setdefault(target, f'{path.relative_to(src)} includes "{included}"')
    return edges


def circles(edges):
    """The strongly connected groups of more than one unit (Tarjan's algorithm, iteratively)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = len(index)
        stack.append(root)
        on_stack.add(root)
        while work:
            unit, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                elif child in on_stack:
                    low[unit] = min(low[unit], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[unit])
            if low[unit] == index[unit]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == unit:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


def describe(group, edges):
    """The include lines inside one circle, so the reader sees which to cut."""
    lines = [f"include circle among {', '.join(group)}:"]
    for unit in group:
        for target, line in sorted(edges[unit].items()):
            if target in group:
                lines.append(f"  {line}")
    return lines


def check(src: pathlib.Path):
    edges = read_edges(src)
    problems = []
    for group in circles(edges):
        problems.extend(describe(group, edges))
    return problems


def self_test() -> int:
    """The check itself on a scratch tree: a circle that only the .cpp files close (a.cpp includes
    b.h, b.cpp includes a.h) and one through three headers fail; a chain that points one way and
    a .cpp including its own header pass."""
    import tempfile

    trees = {
        "cpp_closed": ({"core/x/a.h": "", "core/x/a.cpp": '#include "x/b.h"\n', "core/x/b.h": "",
                        "core/x/b.cpp": '#include "x/a.h"\n'}, [["core/x/a", "core/x/b"]]),
        "three_headers": ({"core/x/a.h": '#include "x/b.h"\n', "core/y/b.h": "",
                           "core/x/b.h": '#include "y/c.h"\n', "core/y/c.h": '#include "x/a.h"\n'},
                          [["core/x/a", "core/x/b", "core/y/c"]]),
        "beside_the_file": ({"gui/v.h": '#include "w.h"\n', "gui/w.cpp": '#include "v.h"\n', "gui/w.h": ""},
                            [["gui/v", "gui/w"]]),
        "one_way": ({"core/x/a.h": "", "core/x/a.cpp": '#include "x/a.h"\n#include "x/b.h"\n',
                     "core/x/b.h": '#include "x/c.h"\n', "core/x/b.cpp": '#include "x/b.h"\n',
                     "core/x/c.h": "#include <vector>\n"}, []),
    }
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, (files, expected) in trees.items():
            root = pathlib.Path(scratch) / name
            for relative, text in files.items():
                (root / relative).parent.mkdir(parents=True, exist_ok=True)
                (root / relative).write_text(text, encoding="utf-8")
            found = circles(read_edges(root))
            if found != expected:
                failures.append(f"{name}: expected {expected}, found {found}")
    for failure in failures:
        print(failure)
    if not failures:
        print("circles closed by .cpp files, through three headers and beside the file fail; one-way includes pass")
    return 1 if failures else 0


def main(src: pathlib.Path) -> int:
    problems = check(src)
    for problem in problems:
        print(problem)
    if not problems:
        print("no include circle among the files of src/, each header counted with its .cpp")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    sys.exit(main(pathlib.Path(sys.argv[1])))
