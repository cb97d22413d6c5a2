// MFT file records: the header fields, the update sequence (fix-ups) and the reading of one
// record from the volume or from the scan's block cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "ntfs/ntfs_boot_sector.h"

namespace kestrova {

// The update sequence protects the last word of every 512-byte stride of a record, whatever the
// sector size; a record is (usaCount - 1) strides long. On 4096-byte sectors mkntfs writes
// 4096-byte records with usaCount 9, which only this reading gets right.
constexpr std::size_t kUpdateSequenceStride = 512;
// The largest record accepted; NTFS itself writes 1024 or 4096 bytes.
constexpr std::size_t kMaxFileRecordSize = 32768;

constexpr std::uint16_t kRecordInUse = 0x0001;
constexpr std::uint16_t kRecordIsDirectory = 0x0002;

struct FileRecordHeader {
    bool hasFileSignature = false;           // "FILE" at offset 0
    std::uint16_t usaOffset = 0;             // offset 4
    std::uint16_t usaCount = 0;              // offset 6
    std::uint16_t firstAttributeOffset = 0;  // offset 20
    std::uint16_t recordFlags = 0;           // offset 22

    // (usaCount - 1) x 512; 0 when usaCount is 0 or 1, so that the walk visits nothing.
    std::size_t RecordSize() const { return usaCount > 1 ? (std::size_t{usaCount} - 1) * kUpdateSequenceStride : 0; }
    // True when the record fits kMaxFileRecordSize and its update sequence array lies inside it.
    bool HasUsableUpdateSequence() const;
};

// Reads the header from the first bytes of a record; fields beyond the bytes read as 0.
FileRecordHeader ReadFileRecordHeader(ByteView firstBytes);

// Copies word i of the update sequence array over the last word of stride i, for i from 1 to
// usaCount - 1. The sequence number itself is not compared: a torn record is used as it is.
// Words that would lie outside record are left alone.
void ApplyFixups(std::span<std::uint8_t> record, const FileRecordHeader& header);

// Where record bytes come from: the volume itself, or the scan's block cache over an MFT run.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Up to buffer.size() bytes at offset; fewer only where the volume ends.
    virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

class VolumeRecordSource final : public RecordSource {
public:
    explicit VolumeRecordSource(Volume& volume) : volume_(volume) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        return volume_.ReadAt(offset, buffer);
    }

private:
    Volume& volume_;
};

enum class RecordReadKind {
    Record,           // a record, fixed up, in the buffer
    NotARecord,       // the signature was required and the first sector lacks "FILE"
    Damaged,          // "FILE", but an update sequence that cannot be applied (too long, outside)
    FirstReadFailed,  // the first sector could not be read: "Can't read MFT"
    RestReadFailed,   // the remaining bytes could not be read: "Can't read file record"
};

struct RecordRead {
    RecordReadKind kind = RecordReadKind::NotARecord;
    int errorCode = 0;          // errno of the failed read (ENODATA when the volume ended)
    std::size_t firstRead = 0;  // bytes of the first read (one sector)
    std::size_t restRead = 0;   // bytes of the second read (the rest of a longer record)
    FileRecordHeader header;
    // The record as the walk sees it: RecordSize() bytes of the buffer.
    ByteView record;
    // Bytes the record takes in the MFT: both reads.
    std::size_t Consumed() const { return firstRead + restRead; }
};

// Reads the record at offset: one sector (bytesPerSector bytes), then, when the record is
// longer, the rest of it in one more read; then applies the fix-ups. buffer is reused from
// record to record and grows at most to bytesPerSector + kMaxFileRecordSize.
RecordRead ReadFileRecord(RecordSource& source, std::uint64_t offset, const NtfsBootSector& boot, bool requireSignature,
                          std::vector<std::uint8_t>& buffer);

}  // namespace kestrova
