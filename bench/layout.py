#!/usr/bin/env python3
"""Where the bytes a benchmark peer reads lie on an image (not timed itself).

  layout.py mft IMG              the MFT's extents: the runs of record 0's unnamed $DATA
  layout.py record IMG OFFSET    the extents of the unnamed $DATA of the record at byte OFFSET,
                                 cut to its real size
  layout.py fatdirs IMG          the first FAT and every cluster of every live directory that
                                 a walk from the root reaches, adjacent clusters merged
  layout.py fat16dirs IMG         the first FAT, the fixed root directory and every cluster of
                                 every live directory of a FAT16 volume
  layout.py exfatdirs IMG         the first FAT, the allocation bitmap and every cluster of every
                                 live directory of an exFAT volume
  layout.py fat16free IMG         the clusters free in a FAT16 volume's first FAT
  layout.py exfatfree IMG         the clusters clear in an exFAT volume's allocation bitmap
  layout.py ntfsfree IMG          the clusters clear in an NTFS volume's $Bitmap (record 6)
Each extent is printed as "<byte offset> <length>", one a line.
"""
import struct
import sys


def le(data, at, size):
    return int.from_bytes(data[at:at + size], "little")


def read_record(f, offset, record_size, sector):
    f.seek(offset)
    rec = bytearray(f.read(record_size))
    usa_off, usa_count = le(rec, 4, 2), le(rec, 6, 2)
    for i in range(1, usa_count):
        rec[i * sector - 2:i * sector] = rec[usa_off + 2 * i:usa_off + 2 * i + 2]
    return rec


def data_runs(rec):
    at = le(rec, 20, 2)
    while at + 8 <= len(rec):
        kind, length = le(rec, at, 4), le(rec, at + 4, 4)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0x80 and rec[at + 9] == 0 and rec[at + 8] == 1:
            real_size = le(rec, at + 48, 8)
            pos = at + le(rec, at + 32, 2)
            lcn, runs = 0, []
            while rec[pos]:
                header = rec[pos]
                nlen, noff = header & 15, header >> 4
                count = le(rec, pos + 1, nlen)
                delta = int.from_bytes(rec[pos + 1 + nlen:pos + 1 + nlen + noff], "little", signed=True)
                pos += 1 + nlen + noff
                if noff:
                    lcn += delta
                    runs.append((lcn, count))
            return runs, real_size
        at += length
    raise SystemExit("no non-resident $DATA")


def ntfs(img, offset=None):
    with open(img, "rb") as f:
        boot = f.read(512)
        sector = le(boot, 11, 2)
        cluster = sector * boot[13]
        raw = struct.unpack_from("<b", boot, 64)[0]
        record_size = raw * cluster if raw > 0 else 1 << -raw
        if offset is None:
            offset = le(boot, 48, 8) * cluster
        runs, real_size = data_runs(read_record(f, offset, record_size, sector))
    left = real_size
    for lcn, count in runs:
        length = min(count * cluster, left)
        if length > 0:
            print(lcn * cluster, length)
        left -= length


def fatdirs(img):
    with open(img, "rb") as f:
        boot = f.read(512)
        sector, per_cluster = le(boot, 11, 2), boot[13]
        reserved, fat_size = le(boot, 14, 2), le(boot, 36, 4)
        cluster = sector * per_cluster
        f.seek(reserved * sector)
        fat = f.read(fat_size * sector)
        data_start = (reserved + boot[16] * fat_size) * sector
        extents = [(reserved * sector, fat_size * sector)]
        pending, seen = [2], set()
        while pending:
            c = pending.pop()
            while 2 <= c < 0x0FFFFFF8 and c not in seen and c * 4 + 4 <= len(fat):
                seen.add(c)
                where = data_start + (c - 2) * cluster
                extents.append((where, cluster))
                f.seek(where)
                data = f.read(cluster)
                for at in range(0, cluster, 32):
                    first, attr = data[at], data[at + 11]
                    if first == 0:
                        break
                    if first == 0xE5 or attr == 0x0F or data[at] == 0x2E or not attr & 0x10:
                        continue
                    pending.append(le(data, at + 26, 2) | le(data, at + 20, 2) << 16)
                c = le(fat, c * 4, 4) & 0x0FFFFFFF
    extents.sort()
    merged = []
    for start, length in extents:
        if merged and merged[-1][0] + merged[-1][1] == start:
            merged[-1][1] += length
        else:
            merged.append([start, length])
    for start, length in merged:
        print(start, length)


def print_merged(extents):
    extents = sorted(tuple(extent) for extent in extents)
    merged = []
    for start, length in extents:
        if merged and merged[-1][0] + merged[-1][1] == start:
            merged[-1][1] += length
        else:
            merged.append([start, length])
    for start, length in merged:
        print(start, length)


def cluster_runs(clusters, position, cluster):
    """Extents of a sorted list of cluster numbers, adjacent ones merged."""
    extents = []
    for c in clusters:
        where = position(c)
        if extents and extents[-1][0] + extents[-1][1] == where:
            extents[-1][1] += cluster
        else:
            extents.append([where, cluster])
    return extents


class Fat16:
    def __init__(self, f):
        boot = f.read(512)
        self.sector, per_cluster = le(boot, 11, 2), boot[13]
        reserved, fats, root_entries, fat_size = le(boot, 14, 2), boot[16], le(boot, 17, 2), le(boot, 22, 2)
        total = le(boot, 19, 2) or le(boot, 32, 4)
        self.cluster = self.sector * per_cluster
        self.fat_at, self.fat_bytes = reserved * self.sector, fat_size * self.sector
        f.seek(self.fat_at)
        self.fat = f.read(self.fat_bytes)
        self.root_at = self.fat_at + fats * self.fat_bytes
        self.root_bytes = (root_entries * 32 + self.sector - 1) // self.sector * self.sector
        self.data_start = self.root_at + self.root_bytes
        self.count = (total * self.sector - self.data_start) // self.cluster + 2

    def position(self, c):
        return self.data_start + (c - 2) * self.cluster

    def entry(self, c):
        return le(self.fat, c * 2, 2)


def fat16dirs(img):
    with open(img, "rb") as f:
        v = Fat16(f)
        extents = [(v.fat_at, v.fat_bytes), (v.root_at, v.root_bytes)]
        f.seek(v.root_at)
        pending, seen = [], set()

        def entries(data):
            for at in range(0, len(data), 32):
                first, attr = data[at], data[at + 11]
                if first == 0:
                    break
                if first == 0xE5 or attr == 0x0F or first == 0x2E or not attr & 0x10:
                    continue
                pending.append(le(data, at + 26, 2))

        entries(f.read(v.root_bytes))
        while pending:
            c = pending.pop()
            while 2 <= c < min(v.count, 0xFFF7) and c not in seen:
                seen.add(c)
                extents.append((v.position(c), v.cluster))
                f.seek(v.position(c))
                entries(f.read(v.cluster))
                c = v.entry(c)
    print_merged(extents)


def fat32free(img):
    """The free clusters of a FAT32 volume (entry 0 in the first FAT), merged into extents."""
    with open(img, "rb") as f:
        boot = f.read(512)
        sector, per_cluster = le(boot, 11, 2), boot[13]
        reserved, fat_size = le(boot, 14, 2), le(boot, 36, 4)
        total = le(boot, 19, 2) or le(boot, 32, 4)
        data_start = (reserved + boot[16] * fat_size) * sector
        count = (total * sector - data_start) // (sector * per_cluster) + 2
        f.seek(reserved * sector)
        fat = f.read(fat_size * sector)
    cluster = sector * per_cluster
    free = [c for c in range(2, count) if le(fat, c * 4, 4) & 0x0FFFFFFF == 0]
    for start, length in cluster_runs(free, lambda c: data_start + (c - 2) * cluster, cluster):
        print(start, length)


def fat16free(img):
    with open(img, "rb") as f:
        v = Fat16(f)
    free = [c for c in range(2, v.count) if v.entry(c) == 0]
    for start, length in cluster_runs(free, v.position, v.cluster):
        print(start, length)


class Exfat:
    def __init__(self, f):
        self.f = f
        boot = f.read(512)
        self.sector = 1 << boot[108]
        self.cluster = self.sector << boot[109]
        self.fat_at, self.fat_bytes = le(boot, 80, 4) * self.sector, le(boot, 84, 4) * self.sector
        self.heap = le(boot, 88, 4) * self.sector
        self.count = le(boot, 92, 4)
        self.root = le(boot, 96, 4)
        f.seek(self.fat_at)
        self.fat = f.read(self.fat_bytes)
        self.bitmap = None

    def position(self, c):
        return self.heap + (c - 2) * self.cluster

    def chain(self, first, length, contiguous):
        if contiguous:
            return list(range(first, first + (length + self.cluster - 1) // self.cluster))
        clusters, seen = [], set()
        c = first
        while 2 <= c < self.count + 2 and c not in seen:
            seen.add(c)
            clusters.append(c)
            c = le(self.fat, c * 4, 4)
        return clusters

    def read(self, clusters):
        data = bytearray()
        for c in clusters:
            self.f.seek(self.position(c))
            data += self.f.read(self.cluster)
        return data

    def walk(self):
        """The clusters of every live directory; the bitmap's clusters and bytes on the way."""
        dirs, pending = [], [self.chain(self.root, 0, False)]
        while pending:
            clusters = pending.pop()
            dirs += clusters
            data = self.read(clusters)
            at = 0
            while at + 64 <= len(data):
                kind = data[at]
                if kind == 0:
                    break
                if kind == 0x81 and not data[at + 1] & 1:
                    length = le(data, at + 24, 8)
                    self.bitmap_clusters = self.chain(le(data, at + 20, 4), length, False)
                    self.bitmap = self.read(self.bitmap_clusters)[:length]
                if kind == 0x85 and data[at + 32] == 0xC0:
                    if le(data, at + 4, 2) & 0x10:
                        flags, first, length = data[at + 33], le(data, at + 52, 4), le(data, at + 56, 8)
                        if first:
                            pending.append(self.chain(first, length, flags & 2))
                    at += 32 * (data[at + 1] + 1)
                    continue
                at += 32
        return dirs


def exfatdirs(img):
    with open(img, "rb") as f:
        v = Exfat(f)
        dirs = v.walk()
        extents = [(v.fat_at, v.fat_bytes)]
        extents += cluster_runs(sorted(set(dirs) | set(v.bitmap_clusters)), v.position, v.cluster)
    print_merged(extents)


def exfatfree(img):
    with open(img, "rb") as f:
        v = Exfat(f)
        v.walk()
    free = [c for c in range(2, v.count + 2) if not v.bitmap[(c - 2) // 8] >> ((c - 2) % 8) & 1]
    for start, length in cluster_runs(free, v.position, v.cluster):
        print(start, length)


def ntfsfree(img):
    with open(img, "rb") as f:
        boot = f.read(512)
        sector = le(boot, 11, 2)
        cluster = sector * boot[13]
        raw = struct.unpack_from("<b", boot, 64)[0]
        record_size = raw * cluster if raw > 0 else 1 << -raw
        count = le(boot, 40, 8) // boot[13]
        runs, real_size = data_runs(read_record(f, le(boot, 48, 8) * cluster + 6 * record_size, record_size, sector))
        bitmap = bytearray()
        for lcn, length in runs:
            f.seek(lcn * cluster)
            bitmap += f.read(length * cluster)
    free = [c for c in range(count) if not bitmap[c // 8] >> (c % 8) & 1]
    for start, length in cluster_runs(free, lambda c: c * cluster, cluster):
        print(start, length)


if __name__ == "__main__":
    what, img = sys.argv[1], sys.argv[2]
    if what == "mft":
        ntfs(img)
    elif what == "record":
        ntfs(img, int(sys.argv[3]))
    elif what == "fatdirs":
        fatdirs(img)
    elif what in ("fat32free", "fat16dirs", "fat16free", "exfatdirs", "exfatfree", "ntfsfree"):
        globals()[what](img)
    else:
        raise SystemExit(__doc__)
