#!/usr/bin/env python3
"""Where the bytes a benchmark peer reads lie on an image (not timed itself).

  layout.py mft IMG              the MFT's extents: the runs of record 0's unnamed $DATA
  layout.py record IMG OFFSET    the extents of the unnamed $DATA of the record at byte OFFSET,
                                 cut to its real size
  layout.py fatdirs IMG          the first FAT and every cluster of every live directory that
                                 a walk from the root reaches, adjacent clusters merged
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


if __name__ == "__main__":
    what, img = sys.argv[1], sys.argv[2]
    if what == "mft":
        ntfs(img)
    elif what == "record":
        ntfs(img, int(sys.argv[3]))
    elif what == "fatdirs":
        fatdirs(img)
    else:
        raise SystemExit(__doc__)
