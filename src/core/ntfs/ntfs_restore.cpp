// The restore of one listed file: its record is read again at the offset the scan noted, its
// unnamed data stream gathered (from extension records too, where an attribute list names
// them) and written out: a resident value in one write, a plain value along its runs, a
// compressed one unit by unit. Holes of the file stay holes in the output, bytes past the
// initialized size are zeros, and whatever can't be produced is said, never passed off as the
// file.
#include <algorithm>
#include <vector>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_compression_units.h"
#include "ntfs/ntfs_file_data.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_lznt1.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs/ntfs_report.h"
#include "ntfs/ntfs_unreadable.h"

namespace kestrova {

namespace {

// Runs are read in blocks of this size; only a block that fails is read again sector by
// sector, so that every readable sector is kept.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

class DataWriter {
public:
    DataWriter(RestoreObserver& observer, Volume& volume, OutputSink& output, const NtfsBootSector& boot,
               const NtfsFileData& data)
        : observer_(observer), volume_(volume), output_(output), boot_(boot), data_(data) {}

    ReadOutcome Write();

private:
    bool HasRoom();
    std::uint64_t BytesNeedingRoom() const;
    void WritePlain();
    void WriteCompressed();
    bool WriteUnit(const CompressionUnit& unit, std::uint64_t unitBytes);
    // Reads `bytes` from firstCluster on into buffer_ at offset `at`; sectors that can't be read
    // (or lie at no position) are zeros there and make the file incomplete.
    void ReadClusters(std::int64_t firstCluster, std::uint64_t bytes, std::size_t at);
    void CopyRunBytes(std::int64_t firstCluster, std::uint64_t bytes);
    void ReadSectors(std::uint64_t offset, std::size_t length, std::size_t at);
    // Writes bytes of the file; false once the restore has stopped (a failed write, Cancel).
    bool Put(const std::uint8_t* bytes, std::size_t length);
    bool PutZeros(std::uint64_t length);
    bool Advance(std::uint64_t count);
    void Fall(RestoreShortfall shortfall) {
        if (shortfall_ == RestoreShortfall::None) shortfall_ = shortfall;
    }
    void ReportSystem(ReadProblemCode code, int errorCode, std::uint64_t where) {
        observer_.Report(ReadProblem{code, errorCode != 0 ? errorCode : EIO, where, 0});
    }

    RestoreObserver& observer_;
    Volume& volume_;
    OutputSink& output_;
    NtfsBootSector boot_;
    const NtfsFileData& data_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> unitOutput_;
    std::uint64_t position_ = 0;  // bytes of the file out so far
    std::uint64_t zeroed_ = 0;    // of those, zeros standing for bytes that could not be read
    RestoreShortfall shortfall_ = RestoreShortfall::None;
    bool writeFailed_ = false;
    bool cancelled_ = false;
};

ReadOutcome DataWriter::Write() {
    if (data_.Encrypted()) {
        Fall(RestoreShortfall::Encrypted);
    } else if (data_.resident) {
        if (data_.runsDamaged) {
            // The value's length or offset leaves the attribute.
            ReportSystem(ReadProblemCode::SystemError, EUCLEAN, 0);
            return ReadOutcome::Failed;
        }
        Put(data_.residentValue.data(), data_.residentValue.size());
    } else if (!HasRoom()) {
        return ReadOutcome::Failed;
    } else if (data_.Compressed()) {
        WriteCompressed();
    } else {
        WritePlain();
    }
    if (cancelled_) return ReadOutcome::Cancelled;
    if (writeFailed_) return ReadOutcome::Failed;
    if (position_ < data_.realSize && shortfall_ == RestoreShortfall::None) Fall(RestoreShortfall::RunsEndEarly);
    // A rescued image holds zeros where its disk failed; they were copied as the file's bytes.
    std::vector<OffsetRange> zeros = NtfsUnreadableBytes(volume_, data_, boot_.ClusterSize());
    std::erase_if(zeros, [&](const OffsetRange& range) { return range.start >= position_; });
    if (!zeros.empty()) {
        zeros.back().end = std::min(zeros.back().end, position_);
        Fall(RestoreShortfall::Unreadable);
    }
    if (shortfall_ == RestoreShortfall::None) return ReadOutcome::Done;
    ReadProblem problem{ReadProblemCode::Incomplete, 0, 0, 0};
    const std::uint64_t lost = std::min(position_, zeroed_ + TotalLength(zeros));
    problem.written = position_ - lost;
    problem.total = data_.realSize;
    problem.shortfall = shortfall_;
    problem.zeroRanges = std::move(zeros);
    observer_.Report(problem);
    return ReadOutcome::Failed;
}

// The bytes that take room in the output: holes and the zeros past the initialized size take
// none where the output can seek. A compressed unit with data takes its whole size.
std::uint64_t DataWriter::BytesNeedingRoom() const {
    const std::uint64_t clusterSize = boot_.ClusterSize();
    auto unitClusters = CompressionUnitClusters(data_.compressionUnitShift, clusterSize);
    const std::uint64_t spread = data_.Compressed() && unitClusters.ok() ? unitClusters.value() : 1;
    std::uint64_t clusters = 0;
    for (const PlacedRun& placed : data_.runs)
        if (!placed.run.sparse) clusters += placed.run.length;
    if (clusters > data_.initializedSize / clusterSize + 1) return data_.initializedSize;
    return std::min(data_.initializedSize, clusters * clusterSize * spread);
}

// A restore that can't fit on the output's file system is refused before a byte is written.
bool DataWriter::HasRoom() {
    const auto room = output_.RoomLeft();
    if (!room || *room >= BytesNeedingRoom()) return true;
    ReportSystem(ReadProblemCode::SystemError, ENOSPC, 0);
    return false;
}

void DataWriter::WritePlain() {
    const std::uint64_t clusterSize = boot_.ClusterSize();
    const std::uint64_t owed = data_.initializedSize;
    std::uint64_t nextVcn = 0;
    for (const PlacedRun& placed : data_.runs) {
        if (position_ >= owed || writeFailed_ || cancelled_) break;
        if (placed.firstVcn > nextVcn) break;  // a gap in the run list: the rest is not known
        // A run that repeats or overlaps clusters already written adds only what is new.
        const std::uint64_t skip = nextVcn - placed.firstVcn;
        if (skip >= placed.run.length) continue;
        const std::uint64_t clusters = placed.run.length - skip;
        nextVcn += clusters;
        const std::uint64_t bytes = std::min(clusters * clusterSize, owed - position_);
        if (placed.run.sparse) {
            PutZeros(bytes);  // a hole reads as zeros; its clusters belong to no one and are never read
            continue;
        }
        CopyRunBytes(placed.run.firstCluster + static_cast<std::int64_t>(skip), bytes);
    }
    if (position_ >= owed && !writeFailed_ && !cancelled_) PutZeros(data_.realSize - position_);
}

void DataWriter::CopyRunBytes(std::int64_t firstCluster, std::uint64_t bytes) {
    auto start = ClusterByteOffset(boot_, firstCluster);
    if (!start.ok() || start.value() < 0 || static_cast<std::uint64_t>(start.value()) > volume_.Size()) {
        ReportSystem(ReadProblemCode::CantSetFilePointer, start.ok() ? EINVAL : start.error().code, 0);
        Fall(RestoreShortfall::Unreadable);
        zeroed_ += bytes;
        PutZeros(bytes);
        return;
    }
    std::uint64_t offset = static_cast<std::uint64_t>(start.value());
    while (bytes > 0 && !writeFailed_ && !cancelled_) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kCopyBlockSize));
        if (buffer_.size() < length) buffer_.resize(length);
        auto read = volume_.ReadAt(offset, std::span(buffer_.data(), length));
        if (!read.ok() || read.value() != length) ReadSectors(offset, length, 0);
        Put(buffer_.data(), length);
        offset += length;
        bytes -= length;
    }
}

// The block could not be read whole: sector by sector, every readable sector is kept and the
// others become zeros; the first failure is shown with the system's text.
void DataWriter::ReadSectors(std::uint64_t offset, std::size_t length, std::size_t at) {
    const std::size_t sector = boot_.bytesPerSector;
    bool shown = false;
    for (std::size_t done = 0; done < length; done += sector) {
        const std::size_t ask = std::min(sector, length - done);
        auto read = volume_.ReadAt(offset + done, std::span(buffer_.data() + at + done, ask));
        const std::size_t got = read.ok() ? read.value() : 0;
        if (got == ask) continue;
        std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(at + done + got),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(at + done + ask), std::uint8_t{0});
        if (!shown) ReportSystem(ReadProblemCode::SystemError, read.ok() ? ENODATA : read.error().code, offset + done);
        shown = true;
        Fall(RestoreShortfall::Unreadable);
        zeroed_ += ask - got;
    }
}

void DataWriter::ReadClusters(std::int64_t firstCluster, std::uint64_t bytes, std::size_t at) {
    auto start = ClusterByteOffset(boot_, firstCluster);
    if (!start.ok() || start.value() < 0) {
        std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(at + bytes), std::uint8_t{0});
        Fall(RestoreShortfall::Unreadable);
        return;
    }
    const auto length = static_cast<std::size_t>(bytes);
    auto read = volume_.ReadAt(static_cast<std::uint64_t>(start.value()), std::span(buffer_.data() + at, length));
    if (!read.ok() || read.value() != length) ReadSectors(static_cast<std::uint64_t>(start.value()), length, at);
}

void DataWriter::WriteCompressed() {
    const std::uint64_t clusterSize = boot_.ClusterSize();
    auto unitClusters = CompressionUnitClusters(data_.compressionUnitShift, clusterSize);
    if (!unitClusters.ok()) {
        Fall(RestoreShortfall::Undecodable);
        return;
    }
    const std::uint64_t unitBytes = unitClusters.value() * clusterSize;
    const std::uint64_t units = data_.realSize / unitBytes + (data_.realSize % unitBytes != 0);
    CompressionUnitWalker walker(data_.runs, unitClusters.value(), units * unitClusters.value());
    while (position_ < data_.realSize && !writeFailed_ && !cancelled_) {
        const CompressionUnit* unit = walker.Next();
        if (unit == nullptr || !WriteUnit(*unit, unitBytes)) return;
    }
}

bool DataWriter::WriteUnit(const CompressionUnit& unit, std::uint64_t unitBytes) {
    const std::uint64_t clusterSize = boot_.ClusterSize();
    const std::uint64_t length = std::min(unitBytes, data_.realSize - position_);
    switch (unit.storage) {
        case UnitStorage::Zeros:
            return PutZeros(length);
        case UnitStorage::Unmapped:
            Fall(RestoreShortfall::RunsEndEarly);
            return false;
        case UnitStorage::Malformed:
            Fall(RestoreShortfall::Undecodable);
            return false;
        case UnitStorage::Raw:
        case UnitStorage::Compressed:
            break;
    }
    // At most one unit (64 KiB) of data clusters, so the buffers stay small.
    const std::uint64_t dataBytes = std::uint64_t{unit.dataClusters} * clusterSize;
    buffer_.resize(static_cast<std::size_t>(dataBytes));
    std::size_t at = 0;
    for (const ClusterExtent& extent : unit.dataExtents) {
        ReadClusters(extent.firstCluster, std::uint64_t{extent.length} * clusterSize, at);
        at += static_cast<std::size_t>(std::uint64_t{extent.length} * clusterSize);
    }
    if (unit.storage == UnitStorage::Raw) return Put(buffer_.data(), static_cast<std::size_t>(length));
    unitOutput_.resize(static_cast<std::size_t>(unitBytes));
    const Lznt1Outcome decoded = DecodeLznt1Unit(ByteView(buffer_), unitOutput_);
    if (!decoded.ok()) {
        Fall(RestoreShortfall::Undecodable);
        return false;
    }
    return Put(unitOutput_.data(), static_cast<std::size_t>(length));
}

bool DataWriter::Put(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return true;
    // Bytes past the initialized size read as zeros, whatever the clusters hold.
    const std::uint64_t initialized = data_.initializedSize > position_ ? data_.initializedSize - position_ : 0;
    const auto real = static_cast<std::size_t>(std::min<std::uint64_t>(length, initialized));
    if (real > 0) {
        if (auto written = output_.Write(std::span(bytes, real)); !written.ok()) {
            ReportSystem(ReadProblemCode::SystemError, written.error().code, 0);
            writeFailed_ = true;
            return false;
        }
        if (!Advance(real)) return false;
    }
    return PutZeros(length - real);
}

bool DataWriter::PutZeros(std::uint64_t length) {
    if (length == 0) return true;
    if (auto written = output_.WriteZeros(length); !written.ok()) {
        ReportSystem(ReadProblemCode::SystemError, written.error().code, 0);
        writeFailed_ = true;
        return false;
    }
    return Advance(length);
}

bool DataWriter::Advance(std::uint64_t count) {
    position_ += count;
    if (observer_.Progress(position_, data_.realSize)) return true;
    cancelled_ = true;
    return false;
}

bool HasAttributeList(const RecordRead& record) {
    AttributeWalker walker(record.record, record.header.firstAttributeOffset);
    while (auto attribute = walker.Next())
        if (attribute->Type() == kAttrAttributeList) return true;
    return false;
}

// The MFT's map, read from record 0, for a file whose attribute list names other records.
std::optional<MftRecordMap> LoadMftMap(Volume& volume, const NtfsBootSector& boot) {
    if (boot.mftStartCluster > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    auto start = ClusterByteOffset(boot, static_cast<std::int64_t>(boot.mftStartCluster));
    if (!start.ok() || start.value() < 0) return std::nullopt;
    VolumeRecordSource source(volume);
    std::vector<std::uint8_t> buffer;
    const RecordRead record0 =
        ReadFileRecord(source, static_cast<std::uint64_t>(start.value()), boot, /*requireSignature=*/false, buffer);
    if (record0.kind != RecordReadKind::Record) return std::nullopt;
    auto runs = MftRecordMap::MftRuns(record0);
    if (!runs) return std::nullopt;
    return MftRecordMap(volume, boot, std::move(*runs), record0.header.RecordSize());
}

}  // namespace

ReadOutcome NtfsReader::Restore(Volume& volume, ByteView bootSector, const FoundFile& file, OutputSink& output,
                                RestoreObserver& observer) const {
    auto fail = [&](const ReadProblem& problem) {
        observer.Report(problem);
        return ReadOutcome::Failed;
    };
    const auto recordOffset = static_cast<std::uint64_t>(file.entryPosition);
    auto boot = ParseNtfsBootSector(bootSector);
    if (!boot) return fail(ReadProblem{ReadProblemCode::NotThisFileSystem, 0, 0, 0});
    if (auto seek = volume.Seek(file.entryPosition); !seek.ok())
        return fail(ReadProblem{ReadProblemCode::CantSetFilePointer, seek.error().code, recordOffset, 0});
    // The row's own record, which must still be a file record: anything else would be copied
    // from whatever bytes lie there.
    VolumeRecordSource source(volume);
    std::vector<std::uint8_t> buffer;
    const RecordRead record = ReadFileRecord(source, recordOffset, *boot, /*requireSignature=*/true, buffer);
    if (auto problem = UnreadRecordProblem(record, recordOffset)) return fail(*problem);

    // Only a file spread over several records needs the MFT's map to find them.
    const std::optional<MftRecordMap> map =
        HasAttributeList(record) ? LoadMftMap(volume, *boot) : std::optional<MftRecordMap>();
    const std::uint64_t recordNumber = map ? map->RecordNumberAt(recordOffset).value_or(UINT64_MAX) : UINT64_MAX;
    NtfsFileRecords records;
    records.Gather(record, recordNumber, map ? &*map : nullptr, volume, *boot);
    // A record without unnamed data is an empty file; but data the attribute list names in
    // records that could not be read is a file that can't be produced, not an empty one.
    if (!records.data().found) {
        if (!records.data().runsDamaged) return ReadOutcome::Done;
        return fail(ReadProblem{ReadProblemCode::CantReadFileRecord, EUCLEAN, recordOffset, 0});
    }
    DataWriter writer(observer, volume, output, *boot, records.data());
    return writer.Write();
}

}  // namespace kestrova
