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
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-fuzz/seeds}
images=$(mktemp -d)
trap 'rm -rf "$images"' EXIT
for compressed in tests/fixtures/*.img.zst; do
  zstd -dqf "$compressed" -o "$images/$(basename "$compressed" .zst)"
done
python3 - "$images" "$out" <<'PY'
import os, struct, sys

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

for file in sorted(os.listdir(images)):
    name = file[:-len('.img')]
    with open(os.path.join(images, file), 'rb') as f:
        image = f.read()
    # The fixture's name says what its tool made; the boot-sector rules live in the classifier
    # (src/core/volume/boot_sector.cpp) alone.
    if name.startswith('disk-'):
        write('fuzz_partition_table', name, image[:64 << 10])
    elif name.startswith('ntfs-'):
        ntfs(name, image)
    elif name.startswith('exfat-'):
        exfat(name, image)
    elif name.startswith('fat32-'):
        fat32(name, image)
    elif name.startswith(('fat12-', 'fat16-')):
        fat12_16(name, image)
    elif name.startswith('carving-'):
        pass  # the carving samples themselves are the seeds (below)
    else:
        sys.exit(f'{file}: no seeds are made for a fixture named neither disk-, ntfs-, exfat- nor fat12/16/32-')
CARVED = {'.jpg': 'jpeg', '.png': 'png', '.zip': 'zip', '.docx': 'zip', '.epub': 'zip', '.pdf': 'pdf',
          '.gif': 'gif', '.bmp': 'bmp', '.sqlite': 'sqlite', '.wav': 'riff', '.webp': 'riff', '.tif': 'tiff',
          '.mp4': 'iso_media', '.mov': 'iso_media', '.m4a': 'iso_media', '.mp3': 'mp3'}
samples = 'tests/fixtures/carving'
for file in sorted(os.listdir(samples)):
    target = CARVED.get(os.path.splitext(file)[1])
    if target is None:
        continue
    with open(os.path.join(samples, file), 'rb') as f:
        write('fuzz_carve_' + target, file, bytes([110]) + f.read())
for target in sorted(os.listdir(out)):
    print(f'{target}: {len(os.listdir(os.path.join(out, target)))} seeds')
PY
