/*
 * Turns the bytes at one offset of a source into a fixed-up record view. ReadFileRecord first
 * tries bytes the source holds in memory; otherwise it reads one sector, decodes the header and
 * takes from it how much more to read. The header is checked before the fix-ups, which write at
 * places computed from its fields. The resulting view points into the source's memory or the
 * caller's buffer, so it lasts only while those bytes stay put.
 */
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_layout.h"

#include <algorithm>
#include <optional>

namespace kestrova {

bool FileRecordHeader::HasUsableUpdateSequence() const {
    // Without strides there is no word to restore, so the array's offset does not matter; such a
    // record is read as an empty one of kind Record.
    if (usaCount <= 1) return true;
    std::size_t size = RecordSize();
    return size <= kMaxFileRecordSize && std::size_t{usaOffset} + 2 * std::size_t{usaCount} <= size;
}

FileRecordHeader ReadFileRecordHeader(ByteView firstBytes) {
    FileRecordHeader header;
    using namespace ntfs_record;
    header.hasFileSignature = firstBytes.Equals(kSignature, "FILE", 4);
    header.usaOffset = firstBytes.Le16(kUsaOffset);
    header.usaCount = firstBytes.Le16(kUsaCount);
    header.firstAttributeOffset = firstBytes.Le16(kFirstAttribute);
    header.recordFlags = firstBytes.Le16(kFlags);
    return header;
}

void ApplyFixups(std::span<std::uint8_t> record, const FileRecordHeader& header) {
    for (std::size_t i = 1; i < header.usaCount; ++i) {
        std::size_t from = std::size_t{header.usaOffset} + 2 * i;
        // With usaOffset 48 and usaCount 3, bytes 50-51 go to 510-511 and bytes 52-53 to
        // 1022-1023.
        std::size_t to = i * kUpdateSequenceStride - 2;
        if (from + 2 > record.size() || to + 2 > record.size()) return;
        record[to] = record[from];
        record[to + 1] = record[from + 1];
    }
}

namespace {

// A read that delivers fewer bytes than asked means the volume ended inside the record.
bool ReadWhole(RecordSource& source, std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& delivered,
               int& errorCode) {
    auto read = source.ReadAt(offset, into);
    if (!read.ok()) {
        // A failure reported with code 0 becomes EIO, so that errorCode is nonzero whenever this
        // returns false.
        errorCode = read.error().code != 0 ? read.error().code : EIO;
        return false;
    }
    // Set before the length check, so that a short read still reports how much arrived.
    delivered = read.value();
    if (delivered < into.size()) {
        errorCode = ENODATA;
        return false;
    }
    return true;
}

// The record when the source holds all of it in memory: the same result as the two reads,
// without copying. Nothing when the source does not hold the first sector, or holds the first
// sector only (then the reads below take over, and the first of them is served from memory too).
std::optional<RecordRead> HeldFileRecord(RecordSource& source, std::uint64_t offset, std::size_t sector,
                                         bool requireSignature) {
    std::uint8_t* first = source.HeldBytes(offset, sector);
    if (first == nullptr) return std::nullopt;
    RecordRead result;
    result.firstRead = sector;
    result.header = ReadFileRecordHeader(ByteView(first, sector));
    if (requireSignature && !result.header.hasFileSignature) return result;  // NotARecord
    if (!result.header.HasUsableUpdateSequence()) {
        result.kind = RecordReadKind::Damaged;
        return result;
    }
    // A record can be shorter than a sector (1024 bytes on 4096-byte sectors); the larger of the
    // two keeps size - sector from wrapping below zero.
    const std::size_t size = std::max(result.header.RecordSize(), sector);
    std::uint8_t* whole = source.HeldBytes(offset, size);
    if (whole == nullptr) return std::nullopt;
    result.restRead = size - sector;
    std::span<std::uint8_t> record(whole, result.header.RecordSize());
    // This writes into the source's own memory; the caller's buffer stays untouched on this path.
    ApplyFixups(record, result.header);
    result.record = ByteView(record.data(), record.size());
    result.kind = RecordReadKind::Record;
    return result;
}

}  // namespace

RecordRead ReadFileRecord(RecordSource& source, std::uint64_t offset, const NtfsBootSector& boot, bool requireSignature,
                          std::vector<std::uint8_t>& buffer) {
    const std::size_t sector = boot.bytesPerSector;
    if (auto held = HeldFileRecord(source, offset, sector, requireSignature)) return *held;
    RecordRead result;
    if (buffer.size() < sector) buffer.resize(sector);
    if (!ReadWhole(source, offset, std::span(buffer.data(), sector), result.firstRead, result.errorCode)) {
        result.kind = RecordReadKind::FirstReadFailed;
        return result;
    }
    result.header = ReadFileRecordHeader(ByteView(buffer.data(), sector));
    if (requireSignature && !result.header.hasFileSignature) return result;  // NotARecord
    if (!result.header.HasUsableUpdateSequence()) {
        result.kind = RecordReadKind::Damaged;
        return result;
    }
    const std::size_t size = result.header.RecordSize();
    if (size > sector) {
        // Growing may move the bytes, so pointers into buffer are taken afresh below; the header
        // is already a copy.
        if (buffer.size() < size) buffer.resize(size);
        if (!ReadWhole(source, offset + sector, std::span(buffer.data() + sector, size - sector), result.restRead,
                       result.errorCode)) {
            result.kind = RecordReadKind::RestReadFailed;
            return result;
        }
    }
    // The buffer may be longer than the record, from an earlier call or a large sector, so the
    // span is cut to size.
    std::span<std::uint8_t> record(buffer.data(), size);
    ApplyFixups(record, result.header);
    result.record = ByteView(record.data(), record.size());
    result.kind = RecordReadKind::Record;
    return result;
}

}  // namespace kestrova
