#!/usr/bin/env python3
"""Deletes files from an unmounted NTFS image the way Windows leaves them, for test fixtures.

    tools/ntfs-windows-delete.py IMAGE RECORD...
    tools/ntfs-windows-delete.py --show IMAGE RECORD...    (prints, changes nothing)

ntfs-3g's own delete wipes more of the record than Windows does. Windows, for the base record
and every extension record its $ATTRIBUTE_LIST (type 0x20) names:
  - clears the in-use flag (record offset 22, bit 0),
  - raises the sequence number (offset 16) by one (skipping 0),
  - clears the record's bit in the MFT's $BITMAP (record 0, attribute 0xB0),
  - clears the bits of the record's non-resident attributes' clusters in $Bitmap (record 6),
and leaves the names, the run lists and the data in place. (It also takes the name out of the
parent folder's index; this script leaves the index alone, which a scan of the MFT never reads.)
RECORD is an MFT record number, as ntfs-3g reports it for st_ino. Prints one line per record
changed: "<record> base|extension <attribute types...>".
"""
import struct
import sys


def le16(b, o): return struct.unpack_from('<H', b, o)[0]
def le32(b, o): return struct.unpack_from('<I', b, o)[0]
def le64(b, o): return struct.unpack_from('<Q', b, o)[0]


def runs(run_list):
    """(first cluster or None for a hole, length) per run."""
    position, cluster = 0, 0
    while position < len(run_list) and run_list[position] != 0:
        header = run_list[position]
        length_width, offset_width = header & 0x0F, header >> 4
        length = int.from_bytes(run_list[position + 1:position + 1 + length_width], 'little')
        field = run_list[position + 1 + length_width:position + 1 + length_width + offset_width]
        position += 1 + length_width + offset_width
        if offset_width == 0:
            yield None, length
            continue
        cluster += int.from_bytes(field, 'little', signed=True)
        yield cluster, length


def attributes(record):
    """(type, non-resident, attribute bytes) in record order."""
    position = le16(record, 20)
    while position + 8 <= len(record) and le32(record, position) != 0xFFFFFFFF:
        length = le32(record, position + 4)
        if length < 24 or position + length > len(record):
            raise ValueError('damaged attribute')
        attribute = record[position:position + length]
        yield le32(attribute, 0), attribute[8] == 1, attribute
        position += length


def fixed_up(record, sector):
    """The record with the update sequence array's saved words back at each sector's end."""
    usa, count = le16(record, 4), le16(record, 6)
    record = bytearray(record)
    for i in range(1, count):
        record[i * sector - 2:i * sector] = record[usa + 2 * i:usa + 2 * i + 2]
    return bytes(record)


class Volume:
    def __init__(self, image):
        self.file = image
        boot = self.read(0, 512)
        self.sector = le16(boot, 11)
        per_cluster = boot[13] if boot[13] <= 0x80 else 1 << (256 - boot[13])
        self.cluster = self.sector * per_cluster
        per_record = struct.unpack_from('<b', boot, 64)[0]
        self.record_size = per_record * self.cluster if per_record > 0 else 1 << -per_record
        mft_start = le64(boot, 48) * self.cluster
        record0 = fixed_up(self.read(mft_start, self.record_size), self.sector)
        self.mft_runs = self.data_runs(record0, 0x80)
        self.mft_bitmap = self.value_location(record0, 0xB0)
        self.cluster_bitmap = self.value_location(self.record(6)[1], 0x80)

    def read(self, offset, size):
        self.file.seek(offset)
        return self.file.read(size)

    def write(self, offset, data):
        self.file.seek(offset)
        self.file.write(data)

    def data_runs(self, record, kind):
        for type_, non_resident, attribute in attributes(record):
            if type_ == kind and non_resident and attribute[9] == 0:
                return list(runs(attribute[le16(attribute, 32):]))
        raise ValueError(f'no non-resident attribute {kind:#x}')

    def value_location(self, record, kind):
        """A byte offset on the volume for each byte of the unnamed attribute's value, as a
        function: resident values lie inside the record on disk, others along their runs."""
        for type_, non_resident, attribute in attributes(record):
            if type_ != kind or attribute[9] != 0:
                continue
            if non_resident:
                return lambda index, r=list(runs(attribute[le16(attribute, 32):])): self.along(r, index)
            raise ValueError('a resident bitmap: not needed by the fixtures')
        raise ValueError(f'no attribute {kind:#x}')

    def along(self, run_list, byte_index):
        cluster_index, within = divmod(byte_index, self.cluster)
        for first, length in run_list:
            if cluster_index < length:
                return (first + cluster_index) * self.cluster + within
            cluster_index -= length
        raise ValueError('beyond the runs')

    def record_offset(self, number):
        byte_index = number * self.record_size
        # Records never straddle a run break on these small volumes: one lookup per record.
        return self.along(self.mft_runs, byte_index)

    def record(self, number):
        offset = self.record_offset(number)
        raw = self.read(offset, self.record_size)
        if raw[:4] != b'FILE':
            raise ValueError(f'record {number} has no FILE signature')
        return offset, fixed_up(raw, self.sector)

    def clear_bit(self, locate, index):
        offset = locate(index // 8)
        byte = self.read(offset, 1)[0]
        self.write(offset, bytes([byte & ~(1 << (index % 8)) & 0xFF]))


def extension_records(volume, number, record):
    """The other records an attribute list (0x20) names, in list order."""
    for type_, non_resident, attribute in attributes(record):
        if type_ != 0x20:
            continue
        if non_resident:
            size = le64(attribute, 48)
            value = b''.join(volume.read(first * volume.cluster, length * volume.cluster)
                             for first, length in runs(attribute[le16(attribute, 32):]) if first is not None)[:size]
        else:
            value = attribute[le16(attribute, 20):le16(attribute, 20) + le32(attribute, 16)]
        found, position = [], 0
        while position + 26 <= len(value):
            entry_length = le16(value, position + 4)
            if entry_length == 0:
                break
            reference = le64(value, position + 16) & 0xFFFFFFFFFFFF
            if reference != number and reference not in found:
                found.append(reference)
            position += entry_length
        return found
    return []


def delete(volume, number, role, show):
    offset, record = volume.record(number)
    types = [f'{type_:#x}' for type_, _, _ in attributes(record)]
    print(number, role, *types)
    if show:
        return
    flags, sequence = le16(record, 22), le16(record, 16)
    volume.write(offset + 22, struct.pack('<H', flags & ~1))
    volume.write(offset + 16, struct.pack('<H', sequence + 1 if sequence < 0xFFFF else 1))
    volume.clear_bit(volume.mft_bitmap, number)
    for _, non_resident, attribute in attributes(record):
        if not non_resident:
            continue
        for first, length in runs(attribute[le16(attribute, 32):]):
            for cluster in range(first, first + length) if first is not None else ():
                volume.clear_bit(volume.cluster_bitmap, cluster)


def main(arguments):
    show = arguments[:1] == ['--show']
    arguments = arguments[1:] if show else arguments
    if len(arguments) < 2:
        sys.exit(__doc__)
    with open(arguments[0], 'r+b') as image:
        volume = Volume(image)
        for number in map(int, arguments[1:]):
            _, record = volume.record(number)
            if le16(record, 22) & 1 == 0:
                sys.exit(f'record {number} is not in use')
            extensions = extension_records(volume, number, record)
            delete(volume, number, 'base', show)
            for extension in extensions:
                delete(volume, extension, 'extension', show)


if __name__ == '__main__':
    main(sys.argv[1:])
