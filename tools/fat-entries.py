#!/usr/bin/env python3
"""Lists the entries of a FAT12/16/32 image with their first cluster, size and chain.

    tools/fat-entries.py IMAGE

One line per 8.3 entry of every folder reached from the root (deleted ones marked "deleted",
their chains as the FAT holds them now, usually nothing), then the FAT's free clusters in
runs. The fixture scripts use it to check that a layout came out as designed before the
deletions.
"""
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        image = f.read()
    bps, = struct.unpack_from("<H", image, 11)
    spc = image[13]
    reserved, = struct.unpack_from("<H", image, 14)
    fats = image[16]
    root_entries, = struct.unpack_from("<H", image, 17)
    total, = struct.unpack_from("<H", image, 19)
    fat16_sectors, = struct.unpack_from("<H", image, 22)
    if total == 0:
        total, = struct.unpack_from("<I", image, 32)
    fat_sectors = fat16_sectors or struct.unpack_from("<I", image, 36)[0]
    cluster_size = bps * spc
    root = (reserved + fats * fat_sectors) * bps
    data = root + (root_entries * 32 + bps - 1) // bps * bps
    clusters = (total * bps - data) // cluster_size
    bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    fat = reserved * bps

    def next_of(n):
        if bits == 12:
            pair, = struct.unpack_from("<H", image, fat + n * 3 // 2)
            return pair >> 4 if n & 1 else pair & 0xFFF
        if bits == 16:
            return struct.unpack_from("<H", image, fat + 2 * n)[0]
        return struct.unpack_from("<I", image, fat + 4 * n)[0] & 0x0FFFFFFF

    end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[bits]

    def chain(n):
        seen = []
        while 2 <= n < end and n not in seen and len(seen) <= clusters:
            seen.append(n)
            n = next_of(n)
        return seen

    def position(n):
        return data + (n - 2) * cluster_size

    def entries(raw):
        for at in range(0, len(raw) - 31, 32):
            entry = raw[at:at + 32]
            if entry[0] == 0:
                return
            if entry[11] == 0x0F:
                continue
            yield entry

    def walk(raw, folder, depth=0):
        for entry in entries(raw):
            name = entry[0:8].rstrip() + (b"." + entry[8:11].rstrip() if entry[8:11].strip() else b"")
            if name in (b".", b".."):
                continue
            deleted = entry[0] == 0xE5
            first = struct.unpack_from("<H", entry, 26)[0] | (struct.unpack_from("<H", entry, 20)[0] << 16 if bits == 32 else 0)
            size, = struct.unpack_from("<I", entry, 28)
            is_folder = bool(entry[11] & 0x10)
            runs = chain(first) if not deleted else []
            shown = name.decode("latin-1")
            print(f"{folder}{shown}{'/' if is_folder else ''} {'deleted' if deleted else 'live'} first={first} size={size} chain={runs}")
            if is_folder and not deleted and depth < 16:
                sub = b"".join(image[position(c):position(c) + cluster_size] for c in chain(first))
                walk(sub, folder + shown + "/", depth + 1)

    if bits == 32:
        root_cluster, = struct.unpack_from("<I", image, 44)
        raw = b"".join(image[position(c):position(c) + cluster_size] for c in chain(root_cluster))
    else:
        raw = image[root:root + root_entries * 32]
    print(f"FAT{bits}, {clusters} clusters of {cluster_size} bytes")
    walk(raw, "/")
    free, start = [], None
    for n in range(2, clusters + 2):
        if next_of(n) == 0 and start is None:
            start = n
        elif next_of(n) != 0 and start is not None:
            free.append((start, n - 1))
            start = None
    if start is not None:
        free.append((start, clusters + 1))
    print("free: " + " ".join(f"{a}-{b}" if a != b else f"{a}" for a, b in free[:40]))


if __name__ == "__main__":
    main(sys.argv[1])
