#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from the committed fixture images, so no large
# seed file is committed: fuzz/make-seeds.sh [output folder, default build-fuzz/seeds].
#   fuzz_ntfs_record     every in-use and deleted MFT record of the NTFS fixtures, each behind
#                        the byte that picks its sector size
#   fuzz_run_list        the run lists of those records' non-resident attributes
#   fuzz_ntfs_volume     each NTFS fixture made compact: its boot sector, then an MFT of record 0
#                        and the deleted files' records
#   fuzz_fat32_volume    each FAT32 fixture made compact: one FAT of a few sectors and the
#                        first clusters of the data region (the directories live there)
#   fuzz_fat12_16_volume the FAT12/16 fixtures' first 64 KiB (tables, root region, first clusters)
#   fuzz_exfat_volume    the exFAT fixture made compact: its boot region, a FAT for the heap's
#                        first clusters (the bitmap, up-case table and directories lie there)
#   fuzz_ext4_volume     each ext2/3/4 fixture's first 16 blocks as a volume of its own (one group
#                        of 16 blocks: superblock, descriptors, bitmaps, the first inode blocks)
#   fuzz_ext4_inode      the first in-use inodes of each ext4 fixture's first group, each with the
#                        image's first 16 KiB as its volume
#   fuzz_ext4_journal    each ext3/ext4 fixture's journal, its first 64 blocks
#   fuzz_dispatch        all of the above volumes
#   fuzz_exfat_entry_set the exFAT fixture's directory clusters
#   fuzz_fat_family_geometry  the exFAT, FAT12 and FAT16 fixtures' boot sectors, each behind the
#                        byte that picks the file system and the volume's size, with the FAT12/16
#                        tables' first bytes or the exFAT bitmap's after them
#   fuzz_partition_table the whole-disk fixtures' first 64 KiB
#   fuzz_carve_*         the carving samples (tests/fixtures/carving) of each format, behind
#                        the byte that picks the size of the reads
#   fuzz_lznt1           the compressed units of the NTFS fixtures' compressed files, each behind
#                        the byte that picks a 64 KiB unit
#   fuzz_ntfs_deep_scan  each NTFS fixture made compact with its free space: boot sector, an MFT of
#                        records 0-7 ($Bitmap among them) and deleted files' records, a bitmap,
#                        then free clusters that hold
#                        old records (ntfs-previous's own previous file system, else copies of
#                        the fixture's user records); and each once more with the first old
#                        file's runs claiming 32 x (2^31 - 1) clusters
#   fuzz_lost_volumes    the whole-disk fixtures as the pieces the search reads (tables, each
#                        volume's first 64 KiB, an NTFS MFT's first records and backup boot
#                        sector), with the table kept, one entry dropped, or all of it wiped; and
#                        the volume fixtures' heads alone on a disk without a table
#   fuzz_rescue_map      a rescue map of each fixture image's size, some bad and untried areas at
#                        its volumes' starts, in this program's own layout and in other writers'
#   fuzz_udisks_objects  udisks2's objects on a machine with a USB stick, a loop device over an
#                        image and an optical drive, as the target's bytes spell them (its tables
#                        of paths, interfaces and property names; a type byte before each value),
#                        once with the types udisks2 documents, once with others, once in
#                        another shape
#   fuzz_container       each container fixture (tests/fixtures/containers), the large ones cut
#                        to their first 256 KiB (headers, tables, first data), behind the byte
#                        that picks a read's offset and the one that picks the file's name
#   fuzz_volume_name     each whole-disk fixture's partition table scaled down to fit 64 KiB
#                        (2048 sectors become one), each with names of its partitions, bytes and
#                        a partition it lacks, and a map of its size
#   fuzz_scan_file       scan files of an NTFS and a FAT32 volume with a row of each locator kind,
#                        made with the schema of src/core/saved/scan_file.cpp; one of them
#                        finished, one as a killed scan leaves it (rows, no end)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-fuzz/seeds}
images=$(mktemp -d)
trap 'rm -rf "$images"' EXIT
for compressed in tests/fixtures/*.img.zst; do
  zstd -dqf "$compressed" -o "$images/$(basename "$compressed" .zst)"
done
python3 - "$images" "$out" <<'PY'
import os, struct, subprocess, sys, zlib

images, out = sys.argv[1], sys.argv[2]
SECTOR_SIZES = [512, 1024, 2048, 4096]  # fuzz_ntfs_record's first byte picks one of these

def write(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), 'wb') as f:
        f.write(data)

def le16(b, o): return struct.unpack_from('<H', b, o)[0]
def le32(b, o): return struct.unpack_from('<I', b, o)[0]
def le64(b, o): return struct.unpack_from('<Q', b, o)[0]

def run_lists(record):
    """The run lists of the non-resident attributes, walked as the program walks them."""
    position = le16(record, 20)
    while position + 8 <= len(record) and le32(record, position) != 0xFFFFFFFF:
        length = le32(record, position + 4)
        if length < 24 or position + length > len(record):
            break
        if record[position + 8] == 1:
            start = le16(record, position + 32)
            yield record[position + start:position + length]
        position += length

def runs(run_list):
    """(first cluster or None for a hole, length) per run."""
    position, cluster = 0, 0
    while position < len(run_list) and run_list[position] != 0:
        header = run_list[position]
        length_width, offset_width = header & 0x0F, header >> 4
        length = int.from_bytes(run_list[position + 1:position + 1 + length_width], 'little')
        offset = run_list[position + 1 + length_width:position + 1 + length_width + offset_width]
        position += 1 + length_width + offset_width
        if offset_width:
            cluster += int.from_bytes(offset, 'little', signed=True)
        yield (cluster if offset_width else None), length

def compressed_units(record, image, cluster):
    """The data clusters of each unit of a compressed unnamed $DATA that holds LZNT1 chunks
    (data clusters, then holes)."""
    position = le16(record, 20)
    while position + 8 <= len(record) and le32(record, position) != 0xFFFFFFFF:
        length = le32(record, position + 4)
        if length < 24 or position + length > len(record):
            return
        attribute = record[position:position + length]
        if le32(attribute, 0) == 0x80 and attribute[8] == 1 and attribute[9] == 0 and le16(attribute, 12) & 1:
            per_unit = 1 << attribute[34]
            clusters = []  # one entry per cluster: its number, or None for a hole
            for first, count in runs(attribute[le16(attribute, 32):]):
                clusters += [None] * count if first is None else range(first, first + count)
            for start in range(0, len(clusters), per_unit):
                unit = clusters[start:start + per_unit]
                data = [c for c in unit if c is not None]
                if 0 < len(data) < per_unit:
                    yield b''.join(image[c * cluster:(c + 1) * cluster] for c in data)
        position += length

def fixup(record, sector_size):
    usa, count = le16(record, 4), le16(record, 6)
    record = bytearray(record)
    for i in range(1, count):
        if i * 512 <= len(record) and usa + 2 * i + 2 <= len(record):
            record[i * 512 - 2:i * 512] = record[usa + 2 * i:usa + 2 * i + 2]
    return bytes(record)

def has_name(record):
    position = le16(record, 20)
    while position + 8 <= len(record) and le32(record, position) != 0xFFFFFFFF:
        length = le32(record, position + 4)
        if length < 24 or position + length > len(record):
            return False
        if le32(record, position) == 0x30:
            return True
        position += length
    return False

def ntfs(name, image):
    bps, spc = le16(image, 11), image[13]
    spc = spc if spc <= 0x80 else 1 << (256 - spc)
    cluster = bps * spc
    mft = le64(image, 48) * cluster
    size = (le16(image, mft + 6) - 1) * 512
    records, listed = [], []
    for n in range(128):
        record = image[mft + n * size:mft + (n + 1) * size]
        if record[:4] != b'FILE':
            continue
        records.append(record)
        write('fuzz_ntfs_record', f'{name}-{n}', bytes([SECTOR_SIZES.index(bps)]) + record)
        for k, runs in enumerate(run_lists(fixup(record, bps))):
            write('fuzz_run_list', f'{name}-{n}-{k}', runs)
        for k, unit in enumerate(compressed_units(fixup(record, bps), image, cluster)):
            write('fuzz_lznt1', f'{name}-{n}-{k}', bytes([15]) + unit)
        if n > 0 and le16(record, 22) == 0 and has_name(fixup(record, bps)):
            listed.append(record)
    # A compact volume for the whole-volume targets: the boot sector's cluster, then an MFT of
    # record 0 and the deleted files' records, record 0's run list rewritten to name just them.
    mft_records = [records[0]] + listed[:11]
    mft_clusters = -(-len(mft_records) * size // cluster)
    boot = bytearray(image[:cluster])
    struct.pack_into('<Q', boot, 48, 1)
    record0 = bytearray(records[0])
    position = le16(record0, 20)
    while le32(record0, position) != 0x80:
        position += le32(record0, position + 4)
    runs = position + le16(record0, position + 32)
    end = position + le32(record0, position + 4)
    new_runs = bytes([0x11, mft_clusters, 1, 0])
    record0[runs:end] = new_runs + bytes(end - runs - len(new_runs))
    mft_bytes = bytes(record0) + b''.join(mft_records[1:])
    volume = bytes(boot) + mft_bytes + bytes(mft_clusters * cluster - len(mft_bytes))
    write('fuzz_ntfs_volume', name, volume)
    write('fuzz_dispatch', name, volume)


def mbr_partitions(image):
    """(number, first LBA, sectors, type) of the MBR's entries and its EBR chain's logical ones."""
    found = []
    extended = None
    for k in range(4):
        entry = image[446 + 16 * k:462 + 16 * k]
        kind, start, count = entry[4], le32(entry, 8), le32(entry, 12)
        if kind == 0 or count == 0:
            continue
        found.append((k + 1, start, count, kind))
        if kind in (0x05, 0x0F, 0x85):
            extended = start
    number, ebr = 5, extended
    while ebr is not None and number < 64:
        sector = image[ebr * 512:ebr * 512 + 512]
        first, link = sector[446:462], sector[462:478]
        if first[4]:
            found.append((number, ebr + le32(first, 8), le32(first, 12), first[4]))
            number += 1
        ebr = extended + le32(link, 8) if link[4] else None
    return found

def gpt_partitions(image):
    entries, count, size = le64(image, 512 + 72), le32(image, 512 + 80), le32(image, 512 + 84)
    found = []
    for k in range(count):
        entry = image[entries * 512 + k * size:entries * 512 + (k + 1) * size]
        if entry[:16] != bytes(16):
            found.append((k + 1, le64(entry, 32), le64(entry, 40) - le64(entry, 32) + 1, 0))
    return found

def partitions(image):
    return gpt_partitions(image) if image[512:520] == b'EFI PART' else mbr_partitions(image)

def lost_volume_pieces(image, start, count):
    """The pieces of one volume that the search and its confirmation read."""
    base = start * 512
    pieces = [(start, image[base:base + (64 << 10)])]
    if image[base + 3:base + 11] == b'NTFS    ':
        cluster = le16(image, base + 11) * image[base + 13]
        mft = base + le64(image, base + 48) * cluster
        pieces.append((mft // 512, image[mft:mft + 4096]))
        last = base + le64(image, base + 40) * 512  # the backup boot sector after the volume's sectors
        pieces.append((last // 512, image[last:last + 512]))
    return pieces

def lost_volume_seed(disk_size, pieces):
    seed = struct.pack('<I', -(-disk_size // 512))
    for sector, data in pieces:
        for at in range(0, len(data), 0xFFFF):
            part = data[at:at + 0xFFFF]
            seed += struct.pack('<IH', sector + at // 512, len(part)) + part
    return seed

def lost_volumes_disk(name, image):
    found = partitions(image)
    volumes = [piece for number, start, count, kind in found if kind not in (0x05, 0x0F, 0x85)
               for piece in lost_volume_pieces(image, start, count)]
    table = [(0, image[:64 << 10])]
    ebrs = [(start - 1, image[(start - 1) * 512:start * 512]) for number, start, count, kind in found if number >= 5]
    write('fuzz_lost_volumes', name + '-table', lost_volume_seed(len(image), table + ebrs + volumes))
    write('fuzz_lost_volumes', name + '-wiped', lost_volume_seed(len(image), volumes))
    if image[512:520] != b'EFI PART':  # the MBR's second entry dropped, as a partitioning tool leaves it
        mbr = bytearray(image[:512])
        mbr[462:478] = bytes(16)
        write('fuzz_lost_volumes', name + '-dropped', lost_volume_seed(len(image), [(0, bytes(mbr))] + ebrs + volumes))

def lost_volumes_alone(name, image, sector):
    """A volume fixture's head at sector of a disk that has no table."""
    write('fuzz_lost_volumes', f'{name}-at-{sector}',
          lost_volume_seed(sector * 512 + len(image), lost_volume_pieces(image, 0, len(image) // 512)))

def scaled_lba(lba):
    """A whole-disk fixture's LBAs scaled down 2048 times (its 1 MiB boundaries become sectors)."""
    return 40 + (lba - 2048) // 2048 if lba >= 2048 else lba

def scaled_disk(image):
    """The fixture's partition table, and each partition's boot sector, in a disk 2048 times smaller."""
    sectors = scaled_lba(len(image) // 512)
    disk = bytearray(sectors * 512)
    found = partitions(image)
    if image[512:520] == b'EFI PART':
        disk[:1024] = image[:1024]
        entries, count, size = le64(image, 512 + 72), le32(image, 512 + 80), le32(image, 512 + 84)
        array = bytearray(image[entries * 512:entries * 512 + count * size])
        for number, start, length, kind in found:
            at = (number - 1) * size
            struct.pack_into('<QQ', array, at + 32, scaled_lba(start), scaled_lba(start + length) - 1)
        disk[1024:1024 + len(array)] = array
        header = bytearray(disk[512:1024])
        struct.pack_into('<QQQ', header, 32, sectors - 1, scaled_lba(le64(header, 40)), scaled_lba(le64(header, 48)))
        struct.pack_into('<QI', header, 72, 2, count)
        struct.pack_into('<I', header, 88, zlib.crc32(array))
        struct.pack_into('<I', header, 16, 0)
        struct.pack_into('<I', header, 16, zlib.crc32(header[:le32(header, 12)]))
        disk[512:1024] = header
    else:
        disk[:512] = image[:512]
        extended = None
        for k in range(4):
            at = 446 + 16 * k
            start, length = le32(image, at + 8), le32(image, at + 12)
            if image[at + 4]:
                struct.pack_into('<II', disk, at + 8, scaled_lba(start), scaled_lba(start + length) - scaled_lba(start))
                if image[at + 4] in (0x05, 0x0F, 0x85):
                    extended = start
        logical = [(start, length, kind) for number, start, length, kind in sorted(found) if number >= 5]
        for k, (start, length, kind) in enumerate(logical):
            ebr = bytearray(512)
            ebr[510:512] = b'\x55\xaa'
            here = scaled_lba(start) - 1
            ebr[446 + 4] = kind
            struct.pack_into('<II', ebr, 446 + 8, 1, scaled_lba(start + length) - scaled_lba(start))
            if k + 1 < len(logical):
                following, end = scaled_lba(logical[k + 1][0]) - 1, scaled_lba(logical[k + 1][0] + logical[k + 1][1])
                ebr[462 + 4] = 0x05
                struct.pack_into('<II', ebr, 462 + 8, following - scaled_lba(extended), end - following)
            disk[here * 512:here * 512 + 512] = ebr
    for number, start, length, kind in found:
        if kind not in (0x05, 0x0F, 0x85):
            disk[scaled_lba(start) * 512:scaled_lba(start) * 512 + 512] = image[start * 512:start * 512 + 512]
    return bytes(disk), [(number, scaled_lba(start), kind) for number, start, length, kind in found]

def rescue_map(size, bad, phase='?', style='own'):
    """A mapfile of a size-byte image: bad holds sector offsets that failed, its last eighth (at
    most 64 KiB) is not tried yet."""
    areas, at = [], 0
    tail = size - min(64 << 10, size // 8)
    for offset in sorted(set(b for b in bad if b + 512 <= tail)):
        if offset > at:
            areas.append((at, offset - at, '+'))
        if offset >= at:
            areas.append((offset, 512, '-'))
            at = offset + 512
    if tail > at:
        areas.append((at, tail - at, '+'))
    if size > max(at, tail):
        areas.append((max(at, tail), size - max(at, tail), '?'))
    if style == 'own':
        lines = ['# Rescue map written by Kestrova File Recovery, in GNU ddrescue\'s mapfile format.',
                 '# current_pos  current_status  current_pass', f'0x{tail:08X}     {phase}               1',
                 '#      pos        size  status'] + [f'0x{o:08X}  0x{n:08X}  {c}' for o, n, c in areas]
        return ('\n'.join(lines) + '\n').encode()
    # Another writer's: decimal numbers, a status line without the pass, Windows line ends.
    lines = ['# Mapfile. Created by another tool', f'{tail}     {phase}'] + [f'{o}  {n}  {c}' for o, n, c in areas]
    return ('\r\n'.join(lines) + '\r\n').encode()

def maps_and_names(name, image):
    starts = [start * 512 for number, start, count, kind in partitions(image)] if name.startswith('disk-') else [0]
    write('fuzz_rescue_map', name, rescue_map(len(image), [s + 512 for s in starts] + [s + 4096 for s in starts]))
    write('fuzz_rescue_map', name + '-other', rescue_map(len(image), [s + 1024 for s in starts], '/', 'other'))
    if not name.startswith('disk-'):
        return
    disk, found = scaled_disk(image)
    bad = [start * 512 + 512 for number, start, kind in found]
    disk_map = rescue_map(len(disk), bad, '*')
    names = ['disk.img', 'disk.img#01', 'disk.img#9', 'disk.img@0', f'disk.img@{len(disk)}', 'odd#2', 'odd@512']
    names += [f'disk.img#{number}' for number, start, kind in found]
    names += [f'disk.img@{start * 512}' for number, start, kind in found]
    for typed in names:
        write('fuzz_volume_name', f'{name}-{typed}', typed.encode() + b'\n' + disk_map + b'\0' + disk)
    write('fuzz_volume_name', f'{name}-other-size', b'disk.img#1\n' + rescue_map(len(disk) + 512, bad) + b'\0' + disk)

def run_list(runs):
    """NTFS run list bytes of (first cluster, length) runs."""
    out, previous = b'', 0
    for first, length in runs:
        delta = first - previous
        size_bytes = length.to_bytes(max(1, (length.bit_length() + 7) // 8), 'little')
        width = 1
        while not -(1 << (8 * width - 1)) <= delta < (1 << (8 * width - 1)):
            width += 1
        out += bytes([width << 4 | len(size_bytes)]) + size_bytes + delta.to_bytes(width, 'little', signed=True)
        previous = first
    return out + b'\0'

def place_data(record, runs, size):
    """Gives the record's unnamed non-resident $DATA these runs and size; False when its run list
    would cover a sector's check value (the record is kept raw, with its fix-ups)."""
    position = le16(record, 20)
    while position + 8 <= len(record) and le32(record, position) not in (0x80, 0xFFFFFFFF):
        position += max(le32(record, position + 4), 8)
    if le32(record, position) != 0x80 or record[position + 8] != 1:
        return False
    start, end = position + le16(record, position + 32), position + le32(record, position + 4)
    encoded = run_list(runs)
    if len(encoded) > end - start or any(start <= k * 512 - 2 < end for k in range(1, len(record) // 512 + 1)):
        return False
    struct.pack_into('<QQQ', record, position + 40, size, size, size)
    record[start:end] = encoded + bytes(end - start - len(encoded))
    return True

def with_hostile_runs(record, cluster):
    """The file record (raw, with its fix-ups) with its unnamed $DATA given 32 runs of 2^31 - 1
    clusters each, far past any volume: the condition and the restore must not walk them."""
    record = bytearray(record)
    usa, count = le16(record, 4), le16(record, 6)
    check = bytes(record[usa:usa + 2])
    for i in range(1, count):
        record[i * 512 - 2:i * 512] = record[usa + 2 * i:usa + 2 * i + 2]
    position = le16(record, 20)
    while le32(record, position) not in (0x80, 0xFFFFFFFF):
        position += le32(record, position + 4)
    if le32(record, position) != 0x80 or record[position + 8] != 1:
        return None
    length, runs_at = le32(record, position + 4), position + le16(record, position + 32)
    clusters = 32 * 0x7FFFFFFF
    runs = b''.join(bytes([0x14]) + struct.pack('<I', 0x7FFFFFFF) + b'\1' for _ in range(32)) + b'\0'
    attribute = bytearray(record[position:runs_at]) + runs
    attribute += bytes(-len(attribute) % 8)
    struct.pack_into('<I', attribute, 4, len(attribute))
    struct.pack_into('<Q', attribute, 24, clusters - 1)
    struct.pack_into('<QQQ', attribute, 40, clusters * cluster, clusters * cluster, clusters * cluster)
    rebuilt = record[:position] + attribute + record[position + length:le32(record, 24)]
    if len(rebuilt) > len(record):
        return None
    struct.pack_into('<I', rebuilt, 24, len(rebuilt))
    rebuilt += bytes(len(record) - len(rebuilt))
    for i in range(1, count):
        rebuilt[usa + 2 * i:usa + 2 * i + 2] = rebuilt[i * 512 - 2:i * 512]
        rebuilt[i * 512 - 2:i * 512] = check
    return bytes(rebuilt)

def ntfs_deep(name, image):
    """Boot sector, an MFT of records 0-7 and up to 8 deleted files' records at cluster 1, the
    $Bitmap's cluster, then free clusters holding old records, 64 KiB in all where clusters allow."""
    bps, spc = le16(image, 11), image[13]
    spc = spc if spc <= 0x80 else 1 << (256 - spc)
    cluster = bps * spc
    mft = le64(image, 48) * cluster
    size = (le16(image, mft + 6) - 1) * 512
    deleted = [bytearray(image[mft + n * size:mft + (n + 1) * size]) for n in range(24, 128)]
    deleted = [r for r in deleted if r[:4] == b'FILE' and le16(r, 22) == 0 and has_name(fixup(r, bps))][:8]
    records = [bytearray(image[mft + n * size:mft + (n + 1) * size]) for n in range(8)] + deleted
    mft_clusters = -(-len(records) * size // cluster)
    bitmap_lcn = 1 + mft_clusters
    free_clusters = max(1, (64 << 10) // cluster - bitmap_lcn - 1)
    total = bitmap_lcn + 1 + free_clusters
    bitmap = bytearray(cluster)
    for c in range(bitmap_lcn + 1):
        bitmap[c // 8] |= 1 << (c % 8)
    if not (place_data(records[0], [(1, mft_clusters)], mft_clusters * cluster)
            and place_data(records[6], [(bitmap_lcn, 1)], -(-total // 64) * 8)):
        return
    # The old records: those past the current MFT (a previous file system's), else copies of
    # the fixture's own user records.
    current_end = mft + 64 * size
    old = [image[o:o + size] for o in range(current_end, len(image) - size, size)
           if image[o:o + 4] == b'FILE' and le32(image, o + 44) >= 24]
    if not old:
        old = [image[mft + n * size:mft + (n + 1) * size] for n in range(24, 128)
               if image[mft + n * size:mft + n * size + 4] == b'FILE']
    free = b''.join(old)[:free_clusters * cluster]
    boot = bytearray(image[:cluster])
    struct.pack_into('<QQQ', boot, 40, total * spc, 1, 1)
    volume = (bytes(boot) + b''.join(records).ljust(mft_clusters * cluster, b'\0') + bytes(bitmap)
              + free.ljust(free_clusters * cluster, b'\0'))
    write('fuzz_ntfs_deep_scan', name, volume)
    # One old record of a previous file system made hostile: its runs claim 2^36 clusters.
    files = [k for k, record in enumerate(old[:len(free) // size]) if le16(record, 22) & 2 == 0]
    hostile = with_hostile_runs(old[files[0]], cluster) if files else None
    if hostile:
        at = len(volume) - free_clusters * cluster + files[0] * size
        write('fuzz_ntfs_deep_scan', name + '-huge-runs', volume[:at] + hostile + volume[at + size:])

# fuzz_udisks_objects spells a reply with these tables (fuzz/fuzz_udisks_objects.cpp), the paths
# under /org/freedesktop/UDisks2/ and the interfaces under org.freedesktop.UDisks2.
UDISKS_PATHS = ['drives/SanDisk_Cruzer', 'drives/Optical', 'block_devices/sdb', 'block_devices/sdb1',
                'block_devices/loop0', 'block_devices/sr0', 'jobs/4', '/']
UDISKS_INTERFACES = ['Block', 'Drive', 'Loop', 'Partition', 'Filesystem']
UDISKS_PROPERTIES = ['Device', 'Size', 'IdLabel', 'IdType', 'IdVersion', 'Drive', 'BackingFile', 'Vendor', 'Model',
                     'Optical', 'MediaRemovable', 'MediaCompatibility', 'Removable', 'PreferredDevice']
UDISKS_DEVICES = ['/dev/sdb', '/dev/sdb1', '/dev/loop0', '/dev/sr0']
HELD = {'s': 0, 'o': 1, 't': 2, 'b': 3, 'ay': 4, 'as': 5, 'u': 6, 'i': 7}

def piece(text):
    data = text.encode() if isinstance(text, str) else text
    return bytes([len(data)]) + data

def picked(table, name):
    return bytes([table.index(name)]) if name in table else bytes([255]) + piece(name)

def held_value(kind, value):
    out = bytes([HELD[kind]])
    if kind == 's':
        return out + piece(value)
    if kind == 'o':
        return out + bytes([UDISKS_PATHS.index(value)])
    if kind in ('t', 'u', 'i'):
        return out + struct.pack('<Q', value)
    if kind == 'b':
        return out + bytes([value])
    if kind == 'ay':
        return out + (bytes([UDISKS_DEVICES.index(value)]) if value in UDISKS_DEVICES else bytes([255]) + piece(value))
    if kind == 'as':
        return out + bytes([len(value)]) + b''.join(b'\1' if v == 'optical_cd' else b'\0' + piece(v) for v in value)

def udisks_reply(objects):
    out = b'\0'
    for path, interfaces in objects:
        out += bytes([UDISKS_PATHS.index(path), len(interfaces)])
        for interface, properties in interfaces:
            out += picked(UDISKS_INTERFACES, interface) + bytes([len(properties)])
            for name, kind, value in properties:
                out += picked(UDISKS_PROPERTIES, name) + held_value(kind, value)
    return out

def udisks_machine(documented=True):
    number, text = ('t', 's') if documented else ('s', 'ay')
    block = lambda device, size, label, kind, drive: ('Block', [
        ('Device', 'ay', device), ('PreferredDevice', 'ay', device), ('Size', number, size if documented else str(size)),
        ('IdLabel', text, label), ('IdType', 's', kind), ('Drive', 'o' if documented else 's', drive)])
    return [
        ('drives/SanDisk_Cruzer', [('Drive', [('Vendor', 's', 'SanDisk'), ('Model', 's', 'Cruzer'),
                                              ('Size', number, 16008609792 if documented else '16 GB'),
                                              ('Removable', 'b' if documented else 'u', 1),
                                              ('MediaRemovable', 'b', 0), ('MediaCompatibility', 'as', [])])]),
        ('block_devices/sdb', [block('/dev/sdb', 16008609792, '', '', 'drives/SanDisk_Cruzer')]),
        ('block_devices/sdb1', [block('/dev/sdb1', 16000000000, 'CAMERA', 'vfat', 'drives/SanDisk_Cruzer'),
                                ('Partition', [('Number', 'u', 1)]),
                                ('Filesystem', [('MountPoints', 'as', ['/media/u/CAMERA'])])]),
        ('block_devices/loop0', [block('/dev/loop0', 25165824, 'old', 'ntfs', '/'),
                                 ('Loop', [('BackingFile', 'ay', '/home/u/disk.img\0')])]),
        ('drives/Optical', [('Drive', [('Vendor', 's', 'HL-DT-ST'), ('Model', 's', 'DVDRAM'), ('Optical', 'b', 1),
                                       ('MediaCompatibility', 'as', ['optical_cd', 'optical_dvd'])])]),
        ('block_devices/sr0', [block('/dev/sr0', 4700000000, 'DISC', 'iso9660', 'drives/Optical')]),
        ('jobs/4', [('org.freedesktop.UDisks2.Job', [])]),
    ]

def fat32(name, image):
    bps, spc, reserved, fats, spf = le16(image, 11), image[13], le16(image, 14), image[16], le32(image, 36)
    cluster = bps * spc
    data = (reserved + fats * spf) * bps
    clusters = max(2, min(32, (64 << 10) // cluster))
    fat_sectors = -(-(clusters + 2) * 4 // bps)
    boot = bytearray(image[:bps])
    struct.pack_into('<H', boot, 14, 1)
    boot[16] = 1
    struct.pack_into('<I', boot, 36, fat_sectors)
    fat = image[reserved * bps:reserved * bps + fat_sectors * bps]
    volume = bytes(boot) + fat + image[data:data + clusters * cluster]
    write('fuzz_fat32_volume', name, volume)
    write('fuzz_dispatch', name, volume)

def exfat(name, image):
    bps = 1 << image[108]
    cluster = bps << image[109]
    heap = le32(image, 88) * bps
    count = le32(image, 92)
    # Directory clusters begin with a label, bitmap, up-case or file entry, live or deleted.
    directories = 0
    for n in range(2, count + 2):
        data = image[heap + (n - 2) * cluster:heap + (n - 1) * cluster]
        if data[:1] in (b'\x83', b'\x81', b'\x82', b'\x85', b'\x05') and data[32:33] != b'\x00':
            write('fuzz_exfat_entry_set', f'{name}-{n}', data)
            directories += 1
    bitmap = image[heap:heap + cluster]  # mkfs.exfat puts the bitmap at cluster 2
    write('fuzz_fat_family_geometry', name, bytes([0]) + struct.pack('<Q', len(image)) + image[:512] + bitmap)
    write('fuzz_dispatch', name, image[:64 << 10])
    # Compact: the 24 sectors of the boot regions, one FAT of the first clusters right after,
    # and the heap's clusters up to the last directory cluster among its first 80.
    last = max([2] + [n for n in range(2, min(count, 80) + 2)
                      if image[heap + (n - 2) * cluster:heap + (n - 2) * cluster + 1] in (b'\x85', b'\x05')])
    clusters = last - 1
    fat_sectors = -(-(clusters + 2) * 4 // bps)
    boot = bytearray(image[:24 * bps])
    struct.pack_into('<Q', boot, 72, 24 + fat_sectors + clusters * cluster // bps)
    struct.pack_into('<IIII', boot, 80, 24, fat_sectors, 24 + fat_sectors, clusters)
    boot[110] = 1
    fat_start = le32(image, 80) * bps
    fat = image[fat_start:fat_start + (clusters + 2) * 4].ljust(fat_sectors * bps, b'\0')
    volume = bytes(boot) + fat + image[heap:heap + clusters * cluster]
    write('fuzz_exfat_volume', name, volume)
    write('fuzz_dispatch', name + '-compact', volume)

def fat12_16(name, image):
    fat = image[le16(image, 14) * le16(image, 11):][:le16(image, 22) * le16(image, 11)]
    write('fuzz_fat_family_geometry', name, bytes([1]) + struct.pack('<Q', len(image)) + image[:512] + fat)
    write('fuzz_fat12_16_volume', name, image[:64 << 10])
    write('fuzz_dispatch', name, image[:64 << 10])

def ext4(name, image):
    block = 1024 << le32(image, 1024 + 0x18)
    volume = bytearray(image[:16 * block])
    struct.pack_into('<I', volume, 1024 + 0x04, 16)   # blocks, low half
    struct.pack_into('<I', volume, 1024 + 0x150, 0)   # blocks, high half
    struct.pack_into('<I', volume, 1024 + 0x20, 16)   # blocks per group
    write('fuzz_ext4_volume', name, bytes(volume))
    write('fuzz_dispatch', name + '-compact', bytes(volume))
    # The first in-use inodes of group 0's table (the root, the journal, the first files), each
    # with the image's first 16 KiB as its volume of 1 KiB blocks.
    first_data = le32(image, 1024 + 0x14)
    table = le32(image, (first_data + 1) * block + 0x08) * block
    inode_size = le16(image, 1024 + 0x58)
    for number in range(1, 64):
        inode = image[table + (number - 1) * inode_size:][:inode_size]
        if le16(inode, 0) != 0:
            write('fuzz_ext4_inode', f'{name}-inode-{number}', bytes(inode[:256].ljust(256, b'\0')) + image[:16 << 10])
    # The journal's first blocks (inode 8, through its extents or its direct and single indirect
    # pointers), its length cut to them: real descriptors, commits, revokes and their checksums.
    journal = image[table + 7 * inode_size:][:inode_size]
    i_block = journal[0x28:0x28 + 60]
    count = 64
    places = []
    if le16(i_block, 0) == 0xF30A and le16(i_block, 6) == 0:
        for entry in range(le16(i_block, 2)):
            extent = i_block[12 + 12 * entry:][:12]
            start = (le16(extent, 6) << 32) | le32(extent, 8)
            places += [start + i for i in range(le16(extent, 4) & 0x7FFF)]
    else:
        places = [le32(i_block, 4 * i) for i in range(12)]
        indirect = image[le32(i_block, 48) * block:][:block]
        places += [le32(indirect, 4 * i) for i in range(block // 4)]
    log = bytearray(b''.join(image[at * block:][:block] for at in places[:count]))
    if len(log) == count * block and log[:4] == b'\xc0\x3b\x39\x98':
        struct.pack_into('>I', log, 0x10, count)  # s_maxlen
        write('fuzz_ext4_journal', name, bytes(log))

for index, file in enumerate(sorted(os.listdir(images))):
    name = file[:-len('.img')]
    with open(os.path.join(images, file), 'rb') as f:
        image = f.read()
    if name.startswith(('ntfs-', 'exfat-', 'fat')) and len(image) <= 64 << 20:
        lost_volumes_alone(name, image, (2048, 63, 16065)[index % 3])
    # The fixture's name says what its tool made; the boot-sector rules live in the classifier
    # (src/core/volume/boot_sector.cpp) alone.
    # A table of 4096-byte sectors is the partition reader's own seed; the scaled disks and the
    # lost-volume pieces below read tables in 512-byte sectors.
    four_k = name.startswith('disk-4k-')
    if not name.startswith('carving-') and not four_k:
        maps_and_names(name, image)
    if four_k:
        write('fuzz_partition_table', name, image[:64 << 10])
    elif name.startswith('disk-'):
        write('fuzz_partition_table', name, image[:64 << 10])
        lost_volumes_disk(name, image)
    elif name.startswith('ntfs-'):
        ntfs(name, image)
        ntfs_deep(name, image)
    elif name.startswith('exfat-'):
        exfat(name, image)
    elif name.startswith('fat32-'):
        fat32(name, image)
    elif name.startswith(('fat12-', 'fat16-')):
        fat12_16(name, image)
    elif name.startswith(('ext4-', 'ext3-', 'ext2-')):
        ext4(name, image)
    elif name.startswith('carving-'):
        pass  # the carving samples themselves are the seeds (below)
    else:
        sys.exit(f'{file}: no seeds are made for a fixture named neither disk-, ntfs-, exfat-, ext2/3/4- nor fat12/16/32-')
CARVED = {'.jpg': 'jpeg', '.png': 'png', '.zip': 'zip', '.docx': 'zip', '.epub': 'zip', '.pdf': 'pdf',
          '.gif': 'gif', '.bmp': 'bmp', '.sqlite': 'sqlite', '.wav': 'riff', '.webp': 'riff', '.tif': 'tiff',
          '.mp4': 'iso_media', '.mov': 'iso_media', '.m4a': 'iso_media', '.mp3': 'mp3',
          '.doc': 'ole2', '.xls': 'ole2', '.ppt': 'ole2'}
write('fuzz_udisks_objects', 'machine', udisks_reply(udisks_machine()))
write('fuzz_udisks_objects', 'machine-other-types', udisks_reply(udisks_machine(False)))
write('fuzz_udisks_objects', 'stick', udisks_reply(udisks_machine()[:3]))
write('fuzz_udisks_objects', 'other-shape', bytes([15, 0]) + udisks_reply(udisks_machine()[:1])[5:])
CONTAINER_NAMES = {'.E01': 0, '.vhd': 1, '.vhdx': 1, '.vmdk': 2, '.qcow2': 3}
containers = 'tests/fixtures/containers'
for file in sorted(os.listdir(containers)):
    stem = file[:-len('.zst')]
    kind = CONTAINER_NAMES.get(os.path.splitext(stem)[1])
    if kind is None:
        continue
    data = subprocess.run(['zstd', '-dqc', os.path.join(containers, file)], check=True, capture_output=True).stdout
    write('fuzz_container', stem, bytes([128, kind]) + data[:256 * 1024])
    # A fixed VHD is known by its footer at the end, which the cut head lacks.
    if stem.endswith('-fixed.vhd'):
        write('fuzz_container', stem + '-footer', bytes([3, kind]) + data[:64 * 1024] + data[-512:])
samples = 'tests/fixtures/carving'
for file in sorted(os.listdir(samples)):
    target = CARVED.get(os.path.splitext(file)[1])
    if target is None:
        continue
    with open(os.path.join(samples, file), 'rb') as f:
        write('fuzz_carve_' + target, file, bytes([110]) + f.read())
def scan_file(name, file_system, rows, state):
    import re, sqlite3, tempfile
    source = open('src/core/saved/scan_file.cpp', encoding='utf-8').read()
    schema = re.search(r'R"sql\((.*?)\)sql"', source, re.S).group(1)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'seed.kscan')
        db = sqlite3.connect(path)
        db.executescript(f'PRAGMA application_id={0x4b736331}; PRAGMA user_version=1;' + schema)
        db.execute("INSERT INTO scan VALUES (1, '/dev/sdb1', 67108864, ?, '1A2B-3C4D', ?, ?, 0, 0, 'deep', x'', ?, "
                   "0, 1048576, 8388608, 1700000000)", (file_system, 'a' * 64, 'b' * 64, state))
        db.execute("INSERT INTO folders VALUES (0, ?)", ('/Docs'.encode('utf-16-le'),))
        for number, (kind, locator) in enumerate(rows):
            db.execute("INSERT INTO files VALUES (?, ?, x'', 0, 5000, 1048576, ?, 1600000000, 0, 20200913122640, "
                       "?, 87, 0, x'', ?, ?)", (number, f'file{number}.txt'.encode('utf-16-le'),
                                                1048576 + 32 * number, file_system, kind, locator))
        db.commit()
        db.close()
        write('fuzz_scan_file', name, open(path, 'rb').read())
stream = struct.pack('<I', 4) + 'Zone'.encode('utf-16-le')
previous = struct.pack('<QQQI', 4096, 1024, 0, 1) + struct.pack('<Q', 3 << 20) + struct.pack('<I', 0)
carved = struct.pack('<QQBQ', 1 << 20, 5000, 1, 0)
assigned = struct.pack('<BQI', 1, 904, 2) + struct.pack('<QQQQ', 8 << 20, 4096, 9 << 20, 904)
scan_file('ntfs', 'NTFS', [(0, b''), (1, stream), (3, previous), (4, carved)], 'done')
scan_file('fat32-killed', 'FAT32', [(0, b''), (2, assigned), (4, carved)], 'running')
for target in sorted(os.listdir(out)):
    print(f'{target}: {len(os.listdir(os.path.join(out, target)))} seeds')
PY
