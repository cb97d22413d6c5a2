#!/usr/bin/env python3
"""A synthetic NTFS volume with millions of MFT records, as a sparse file (bench only).

  ntfs_scale.py IMG [RECORDS]        (default 10,100,000 records; needs root, mkntfs, ntfs-3g)

mkntfs formats an empty volume and ntfs-3g puts real records into it: a folder holding a live
and a deleted file, and an empty folder. Those records are then repeated up to RECORDS with
fresh record numbers, sequence numbers, names and parent references, in groups of one folder
(an empty index) and 64 files beneath it, every second file deleted. Each record gets its own
update sequence number and array. The volume is kept whole for a reader that follows the
metadata: the $MFT's $DATA gets a second run (contiguous free clusters) and its sizes, its
$BITMAP moves to a run big enough for one bit per record, $Bitmap marks both runs in use and
frees the old bitmap's cluster, and $MFTMirr's copy of record 0 is written again. The folders'
indexes stay empty (the live files are reachable by their parent references only). Only the
records are written, so the file's disk use is about RECORDS KiB.
"""
import os
import struct
import subprocess
import sys
import tempfile

FILES_PER_FOLDER = 64
GIB = 1 << 30


def le(data, at, size):
    return int.from_bytes(data[at:at + size], "little")


class Volume:
    def __init__(self, f):
        self.f = f
        boot = self.read(0, 512)
        self.sector = le(boot, 11, 2)
        self.cluster = self.sector * boot[13]
        raw = struct.unpack_from("<b", boot, 64)[0]
        self.record_size = raw * self.cluster if raw > 0 else 1 << -raw
        self.mft_lcn = le(boot, 48, 8)
        self.mirror_lcn = le(boot, 56, 8)
        self.clusters = le(boot, 40, 8) * self.sector // self.cluster

    def read(self, offset, size):
        self.f.seek(offset)
        return bytearray(self.f.read(size))

    def write(self, offset, data):
        self.f.seek(offset)
        self.f.write(data)

    def record(self, number):  # only for records in the MFT's first run, as mkntfs leaves them
        return unfix(self.read(self.mft_lcn * self.cluster + number * self.record_size,
                               self.record_size), self.sector)


def unfix(rec, sector):
    usa, count = le(rec, 4, 2), le(rec, 6, 2)
    for i in range(1, count):
        rec[i * sector - 2:i * sector] = rec[usa + 2 * i:usa + 2 * i + 2]
    return rec


def fix(rec, sector, usn):
    """Stores each sector's last two bytes in the update sequence array and puts usn there."""
    usa, count = le(rec, 4, 2), le(rec, 6, 2)
    tag = usn.to_bytes(2, "little")
    rec[usa:usa + 2] = tag
    for i in range(1, count):
        end = i * sector
        rec[usa + 2 * i:usa + 2 * i + 2] = rec[end - 2:end]
        rec[end - 2:end] = tag
    return rec


def attributes(rec):
    at = le(rec, 20, 2)
    while at + 8 <= len(rec) and le(rec, at, 4) != 0xFFFFFFFF:
        length = le(rec, at + 4, 4)
        yield le(rec, at, 4), at, length
        at += length


def file_name_value(rec):
    for kind, at, _ in attributes(rec):
        if kind == 0x30:
            return at + le(rec, at + 20, 2)
    raise SystemExit("record without $FILE_NAME")


def name_of(rec):
    v = file_name_value(rec)
    return rec[v + 66:v + 66 + 2 * rec[v + 64]].decode("utf-16le")


def runs_of(rec, at):
    pos, lcn, runs = at + le(rec, at + 32, 2), 0, []
    while rec[pos]:
        nlen, noff = rec[pos] & 15, rec[pos] >> 4
        count = le(rec, pos + 1, nlen)
        lcn += int.from_bytes(rec[pos + 1 + nlen:pos + 1 + nlen + noff], "little", signed=True)
        runs.append((lcn, count))
        pos += 1 + nlen + noff
    return runs


def encode_runs(runs):
    out, previous = bytearray(), 0
    for lcn, count in runs:
        length = count.to_bytes((count.bit_length() + 8) // 8, "little")
        delta = lcn - previous
        size = 1
        while not -(1 << (8 * size - 1)) <= delta < (1 << (8 * size - 1)):
            size += 1
        out += bytes([size << 4 | len(length)]) + length + delta.to_bytes(size, "little", signed=True)
        previous = lcn
    return out + b"\0"


def non_resident(rec, at, runs, cluster, size):
    """The attribute at `at` rebuilt with `runs` and `size`, as bytes."""
    head = bytearray(rec[at:at + le(rec, at + 32, 2)])
    clusters = sum(count for _, count in runs)
    struct.pack_into("<QQ", head, 16, 0, clusters - 1)
    struct.pack_into("<QQQ", head, 40, clusters * cluster, size, size)
    body = head + encode_runs(runs)
    body += b"\0" * (-len(body) % 8)
    struct.pack_into("<I", body, 4, len(body))
    return body


def set_bits(bitmap, first, count, value):
    last = first + count
    while first < last and first % 8:
        bitmap[first // 8] = bitmap[first // 8] | (1 << first % 8) if value else bitmap[first // 8] & ~(1 << first % 8)
        first += 1
    whole = (last - first) // 8
    bitmap[first // 8:first // 8 + whole] = (b"\xff" if value else b"\0") * whole
    first += whole * 8
    while first < last:
        bitmap[first // 8] = bitmap[first // 8] | (1 << first % 8) if value else bitmap[first // 8] & ~(1 << first % 8)
        first += 1


def make_base(img, records):
    # $MFTMirr sits in the middle of the volume: each half must hold the whole MFT
    size = max(4 * GIB, -(-(records * 1024 * 5 // 2) // GIB) * GIB + 2 * GIB)
    with open(img, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkntfs", "-Q", "-F", "-q", "-L", "scale", img], check=True,
                   stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as mnt:
        subprocess.run(["ntfs-3g", img, mnt], check=True)
        try:
            os.mkdir(f"{mnt}/d0000000")
            os.mkdir(f"{mnt}/d0000001")
            for n, text in ((0, "a live file\n"), (1, "a deleted one\n")):
                with open(f"{mnt}/d0000000/f{n:09d}.txt", "w") as out:
                    out.write(text)
            os.sync()
            os.remove(f"{mnt}/d0000000/f000000001.txt")
        finally:
            subprocess.run(["umount", mnt], check=True)


def templates(vol, first_free):
    found = {}
    for n in range(24, first_free):
        rec = vol.record(n)
        if rec[:4] == b"FILE" and le(rec, 24, 4) > 64:
            found[name_of(rec)] = rec
    return found["d0000001"], found["f000000000.txt"], found["f000000001.txt"]


def synthetic(template, number, sequence, flags, name, parent, parent_sequence, sector):
    rec = bytearray(template)
    struct.pack_into("<H", rec, 16, sequence)
    struct.pack_into("<H", rec, 22, flags)
    struct.pack_into("<I", rec, 44, number)
    v = file_name_value(rec)
    rec[v:v + 6] = parent.to_bytes(6, "little")
    struct.pack_into("<H", rec, v + 6, parent_sequence)
    rec[v + 66:v + 66 + len(name) * 2] = name.encode("utf-16le")
    return fix(rec, sector, number % 0xFFFE + 1)


def main():
    img = sys.argv[1]
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 10_100_000
    make_base(img, records)
    with open(img, "r+b") as f:
        vol = Volume(f)
        cl, rs = vol.cluster, vol.record_size
        mft = vol.record(0)
        attrs = {kind: (at, length) for kind, at, length in attributes(mft)}
        data_at, data_len = attrs[0x80]
        bitmap_at, bitmap_len = attrs[0xB0]
        old_runs = runs_of(mft, data_at)
        assert len(old_runs) == 1 and old_runs[0][0] == vol.mft_lcn, old_runs
        first_free = le(mft, data_at + 48, 8) // rs
        folder_t, live_t, deleted_t = templates(vol, first_free)
        mft_bitmap_old = runs_of(mft, bitmap_at)
        mft_bits = vol.read(mft_bitmap_old[0][0] * cl, le(mft, bitmap_at + 48, 8))

        # $Bitmap: find one free stretch for the rest of the MFT and its new bitmap
        vbitmap_runs = runs_of(vol.record(6), next(at for k, at, _ in attributes(vol.record(6)) if k == 0x80))
        assert len(vbitmap_runs) == 1
        vbitmap = vol.read(vbitmap_runs[0][0] * cl, -(-vol.clusters // 8))
        old_clusters = old_runs[0][1]
        in_old = old_clusters * cl // rs
        new_clusters = -(-(records - in_old) * rs // cl)
        bitmap_size = -(-records // 64) * 8
        bitmap_clusters = -(-bitmap_size // cl)
        need = new_clusters + bitmap_clusters
        start = vbitmap.find(b"\0" * (-(-need // 8) + 1))
        if start < 0:
            raise SystemExit("no free stretch for the MFT")
        new_lcn = start * 8
        bitmap_lcn = new_lcn + new_clusters
        set_bits(vbitmap, new_lcn, need, True)
        set_bits(vbitmap, mft_bitmap_old[0][0], mft_bitmap_old[0][1], False)
        vol.write(vbitmap_runs[0][0] * cl, vbitmap)

        def offset_of(number):
            if number < in_old:
                return vol.mft_lcn * cl + number * rs
            return new_lcn * cl + (number - in_old) * rs

        # the records, written in batches that are contiguous on disk
        bits = bytearray(bitmap_size)
        bits[:len(mft_bits)] = mft_bits
        group = FILES_PER_FOLDER + 1
        batch, batch_start = bytearray(), first_free
        folder, folder_seq = 0, 1
        for n in range(first_free, records):
            slot = (n - first_free) % group
            if slot == 0:
                folder, folder_seq = n, n % 7 + 1
                rec = synthetic(folder_t, n, folder_seq, 3, f"d{(n - first_free) // group + 2:07d}", 5, 5, vol.sector)
                bits[n // 8] |= 1 << n % 8
            elif slot % 2:
                rec = synthetic(live_t, n, n % 5 + 1, 1, f"f{n:09d}.txt", folder, folder_seq, vol.sector)
                bits[n // 8] |= 1 << n % 8
            else:
                rec = synthetic(deleted_t, n, n % 5 + 2, 0, f"f{n:09d}.txt", folder, folder_seq, vol.sector)
            batch += rec
            if len(batch) >= 8 << 20 or n + 1 == records or n + 1 == in_old:
                vol.write(offset_of(batch_start), batch)
                batch, batch_start = bytearray(), n + 1
        vol.write(bitmap_lcn * cl, bits)

        # record 0: the $MFT's two runs and sizes, its bitmap's new run
        data = non_resident(mft, data_at, old_runs + [(new_lcn, new_clusters)], cl, records * rs)
        bitmap = non_resident(mft, bitmap_at, [(bitmap_lcn, bitmap_clusters)], cl, bitmap_size)
        assert data_at + data_len == bitmap_at
        tail = mft[bitmap_at + bitmap_len:le(mft, 24, 4)]
        body = mft[:data_at] + data + bitmap + tail
        struct.pack_into("<I", body, 24, len(body))
        rec0 = fix(body + b"\0" * (rs - len(body)), vol.sector, 1)
        vol.write(vol.mft_lcn * cl, rec0)
        vol.write(vol.mirror_lcn * cl, rec0)
    st = os.stat(img)
    print(f"{img}: {records} records, MFT {records * rs} bytes in 2 runs, "
          f"{st.st_size / GIB:.1f} GiB apparent, {st.st_blocks * 512 / GIB:.2f} GiB on disk")


if __name__ == "__main__":
    main()
