#!/usr/bin/env bash
# The ext2, ext3 and ext4 fixtures' deleted files as Kestrova and the tools people would otherwise use give them
# back, each tool run as a black box on a copy of the image: how many come back by name and
# byte-exact, how many byte-exact without their name, and how many files given back match no
# deleted file (wrong: empty, truncated or another file's bytes).
# Needs: zstd, python3, extundelete, ext4magic, sleuthkit (fls, icat); the CLI built in build/test.
set -uo pipefail
cd "$(dirname "$0")/.."
cli=${CLI:-build/test/src/cli/kestrova-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # count TOOL FIXTURE DIR: one table row from the files under DIR
    python3 - "$1" "$2" "tests/fixtures/$2.manifest" "$3" <<'PY'
import hashlib, os, sys
tool, fixture, manifest, root = sys.argv[1:]
deleted = {}
for line in open(manifest):
    if line.startswith('#'): continue
    sha, state, size, path = line.rstrip('\n').split(' ', 3)
    if state == 'deleted': deleted[path] = sha
shas = set(deleted.values())
named = nameless = wrong = 0
found_named = set()
for folder, _, files in os.walk(root):
    for name in files:
        full = os.path.join(folder, name)
        if os.path.islink(full): continue
        sha = hashlib.sha256(open(full, 'rb').read()).hexdigest()
        rel = '/' + os.path.relpath(full, root)
        match = [p for p, s in deleted.items() if rel.endswith(p) and s == sha]
        if match: found_named.add(match[0])
        elif sha in shas: nameless += 1
        else: wrong += 1
print(f'| {fixture} | {tool} | {len(deleted)} | {len(found_named)} | {nameless} | {wrong} |')
PY
}

echo '| image | tool | deleted | by name, byte-exact | byte-exact, no name | wrong |'
echo '|---|---|---|---|---|---|'
# FIXTURES="ext4-inline ext3-1k" runs only those.
for fixture in ${FIXTURES:-ext4-home ext4-no-csum ext4-32bit ext4-1k ext4-gaps ext4-inline ext3-home ext3-1k ext2-home ext2-old}; do
    img=$work/$fixture.img
    zstd -q -d -f "tests/fixtures/$fixture.img.zst" -o "$img"

    out=$work/kestrova && rm -rf "$out" && mkdir -p "$out"
    "$cli" restore "$img" --all --to "$out" >/dev/null 2>&1
    count kestrova "$fixture" "$out"

    out=$work/extundelete && rm -rf "$out" && mkdir -p "$out"
    (cd "$out" && extundelete --restore-all "$img" >/dev/null 2>&1)
    count "extundelete --restore-all" "$fixture" "$out"

    out=$work/ext4magic && rm -rf "$out" && mkdir -p "$out"
    ext4magic "$img" -r -d "$out" >/dev/null 2>&1
    count "ext4magic -r" "$fixture" "$out"

    out=$work/tsk && rm -rf "$out" && mkdir -p "$out"
    fls -r -d -p "$img" 2>/dev/null | while IFS= read -r line; do
        inode=$(printf '%s' "$line" | sed -n 's/^[^ ]* \* \([0-9]*\)\(-[0-9-]*\)\{0,1\}:.*/\1/p')
        path=$(printf '%s' "$line" | sed -n 's/^[^:]*:\t//p')
        case "$line" in ?/r\ *) ;; *) continue ;; esac  # regular files, by name or orphaned
        [ -n "$inode" ] && [ -n "$path" ] || continue
        mkdir -p "$out/$(dirname "$path")"
        icat "$img" "$inode" >"$out/$path" 2>/dev/null
    done
    count "TSK fls -r -d, icat" "$fixture" "$out"
    rm -f "$img"
done
