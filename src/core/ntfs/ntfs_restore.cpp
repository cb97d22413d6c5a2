// Where one listed file lies: its record is read again at the offset the scan noted and its
// unnamed data stream (or, for a stream's row, that named stream) gathered (from extension records too, where an
// attribute list names them): a resident value, a plain value along its runs, a compressed one unit by unit. The copier
// writes it; holes stay holes, bytes past the initialized size are zeros.
#include <algorithm>
#include <vector>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_compression_units.h"
#include "ntfs/ntfs_file_data.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_lznt1.h"
#include "ntfs/ntfs_previous_records.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs/ntfs_record_zero.h"
#include "ntfs/ntfs_report.h"
#include "ntfs/ntfs_runs.h"

namespace kestrova {

namespace {

// Turns a record's unnamed data into the file's layout: a resident value as it is, a plain
// value along its runs (holes as holes), a compressed one unit by unit.
class LayoutBuilder {
public:
    LayoutBuilder(const NtfsBootSector& boot, std::uint64_t volumeSize, const NtfsFileData& data, std::uint64_t where)
        : boot_(boot), data_(data), bounds_(boot.ClustersOn(volumeSize)) {
        layout_.realSize = data.realSize;
        layout_.validSize = data.initializedSize;
        layout_.where = where;
    }

    FileSystemReader::LayoutResult Build() {
        if (data_.Encrypted()) {
            layout_.shortfall = RestoreShortfall::Encrypted;
        } else if (data_.resident) {
            // The value's length or offset leaves the attribute.
            if (data_.runsDamaged) return DamageProblem(ProblemSubject::None, layout_.where);
            layout_.AddLiteral(ByteView(data_.residentValue));
        } else if (data_.Compressed()) {
            PlaceUnits();
        } else {
            PlaceRuns();
        }
        return std::move(layout_);
    }

private:
    // Where a cluster's bytes lie; kNoVolumeOffset for a cluster before the volume or past 2^63.
    std::uint64_t VolumeOffsetOf(std::int64_t cluster) const {
        auto start = ClusterByteOffset(boot_, cluster);
        return start.ok() && start.value() >= 0 ? static_cast<std::uint64_t>(start.value()) : kNoVolumeOffset;
    }

    void PlaceRuns() {
        const std::uint64_t clusterSize = boot_.ClusterSize();
        const std::uint64_t owed = data_.initializedSize;
        std::uint64_t position = 0;
        std::uint64_t nextVcn = 0;
        for (const PlacedRun& placed : data_.runs) {
            if (position >= owed || bounds_.exhausted()) break;
            if (placed.firstVcn > nextVcn) break;  // a gap in the run list: the rest is not known
            // A run that repeats or overlaps clusters already placed adds only what is new.
            const std::uint64_t skip = nextVcn - placed.firstVcn;
            if (skip >= placed.run.length) continue;
            const std::uint64_t left = owed - position;
            const std::uint64_t wanted =
                std::min<std::uint64_t>(placed.run.length - skip, left / clusterSize + (left % clusterSize != 0));
            // Clusters past the volume lie nowhere: zeros, as for a position that can't be reached.
            const auto admitted = bounds_.Admit(placed.run, skip, wanted);
            nextVcn += admitted.Total();
            const std::uint64_t onVolume = std::min(admitted.onVolume * clusterSize, left);
            const std::uint64_t pastVolume = std::min(admitted.pastVolume * clusterSize, left - onVolume);
            // A hole reads as zeros; its clusters belong to no one and are never read.
            if (placed.run.sparse)
                layout_.AddHole(onVolume);
            else if (onVolume > 0)
                layout_.AddData(VolumeOffsetOf(placed.run.firstCluster + static_cast<std::int64_t>(skip)), onVolume);
            if (pastVolume > 0) layout_.AddData(kNoVolumeOffset, pastVolume);
            position += onVolume + pastVolume;
        }
        if (bounds_.damaged()) layout_.shortfall = RestoreShortfall::RunsLeaveVolume;
        // Past the initialized size the file reads as zeros up to its real size.
        if (position >= owed && data_.realSize > position) layout_.AddZeros(data_.realSize - position);
    }

    void PlaceUnits() {
        const std::uint64_t clusterSize = boot_.ClusterSize();
        auto unitClusters = CompressionUnitClusters(data_.compressionUnitShift, clusterSize);
        if (!unitClusters.ok()) {
            layout_.shortfall = RestoreShortfall::Undecodable;
            return;
        }
        layout_.decoder = &DecodeLznt1;
        const std::uint64_t unitBytes = unitClusters.value() * clusterSize;
        const std::uint64_t units = data_.realSize / unitBytes + (data_.realSize % unitBytes != 0);
        CompressionUnitWalker walker(data_.runs, unitClusters.value(), units * unitClusters.value());
        std::vector<VolumeSpan> stored;
        for (std::uint64_t position = 0; position < data_.realSize; position += unitBytes) {
            const CompressionUnit* unit = walker.Next();
            if (unit == nullptr) return;
            switch (unit->storage) {
                case UnitStorage::Zeros:
                    layout_.AddHole(std::min(unitBytes, data_.realSize - position));
                    continue;
                case UnitStorage::Unmapped:
                    layout_.shortfall = RestoreShortfall::RunsEndEarly;
                    return;
                case UnitStorage::Malformed:
                    layout_.shortfall = RestoreShortfall::Undecodable;
                    return;
                case UnitStorage::Raw:
                case UnitStorage::Compressed:
                    break;
            }
            stored.clear();
            for (const ClusterExtent& extent : unit->dataExtents) {
                // A unit with clusters past the volume can't be decoded: it is lost whole, as
                // one with a position that can't be reached; once the runs outnumber the
                // volume's clusters the file ends.
                const auto admitted =
                    bounds_.Admit(DataRun{extent.firstCluster, extent.length, false}, 0, extent.length);
                if (admitted.Total() < extent.length) {
                    layout_.shortfall = RestoreShortfall::RunsLeaveVolume;
                    return;
                }
                const std::uint64_t offset =
                    admitted.pastVolume == 0 ? VolumeOffsetOf(extent.firstCluster) : kNoVolumeOffset;
                stored.push_back({offset, std::uint64_t{extent.length} * clusterSize});
            }
            layout_.AddUnit(unitBytes, unit->storage == UnitStorage::Compressed, stored);
        }
    }

    static bool DecodeLznt1(ByteView stored, std::span<std::uint8_t> decoded) {
        return DecodeLznt1Unit(stored, decoded).ok();
    }

    NtfsBootSector boot_;
    const NtfsFileData& data_;
    VolumeRunBounds bounds_;
    FileLayout layout_;
};

bool HasAttributeList(const RecordRead& record) {
    AttributeWalker walker(record.record, record.header.firstAttributeOffset);
    while (auto attribute = walker.Next())
        if (attribute->Type() == kAttrAttributeList) return true;
    return false;
}

// The MFT's map, read from record 0 (or its mirror, as the scan reads it), for a file whose
// attribute list names other records.
std::optional<MftRecordMap> LoadMftMap(Volume& volume, ByteView bootSector, const NtfsBootSector& boot) {
    auto record0 = LoadMftRecordZero(volume, bootSector, boot);
    if (!record0.ok()) return std::nullopt;
    return MftRecordMap(volume, boot, (*record0)->runs, (*record0)->read.header.RecordSize());
}

// A row of a previous file system: its base record and the extension records the scan joined
// to it, read with that file system's cluster size.
FileSystemReader::LayoutResult PreviousLayout(Volume& volume, NtfsBootSector boot, const FoundFile& file,
                                              const PreviousRecordLocator& previous) {
    const auto recordOffset = static_cast<std::uint64_t>(file.entryPosition);
    if (previous.clusterZero != 0 || boot.bytesPerSector == 0 || previous.clusterSize % boot.bytesPerSector != 0 ||
        previous.clusterSize == 0 || previous.clusterSize > kMaxNtfsClusterSize)
        return NotThisFileSystemProblem(ProblemSubject::Locator, recordOffset);
    boot.sectorsPerCluster = static_cast<std::uint32_t>(previous.clusterSize / boot.bytesPerSector);
    std::vector<std::uint8_t> baseBuffer;
    auto base = ReadPreviousRecord(volume, recordOffset, previous.recordSize, baseBuffer);
    if (!base || base->record.Le64(ntfs_record::kBaseRecord) != 0) return EntryChangedProblem(recordOffset);
    // Each record keeps its own buffer: the gathered views point into them.
    std::vector<std::vector<std::uint8_t>> buffers(previous.extensionRecords.size());
    std::vector<RecordRead> extensions;
    for (std::size_t index = 0; index < previous.extensionRecords.size(); ++index) {
        auto extension =
            ReadPreviousRecord(volume, previous.extensionRecords[index], previous.recordSize, buffers[index]);
        if (!extension) return DamageProblem(ProblemSubject::FileRecord, previous.extensionRecords[index]);
        extensions.push_back(*extension);
    }
    NtfsFileRecords records;
    records.GatherJoined(base->record, base->header.firstAttributeOffset, extensions, previous.stream);
    if (!records.data().found) return FileLayout{};
    return LayoutBuilder(boot, volume.Size(), records.data(), recordOffset).Build();
}

}  // namespace

LayoutResult OpenedNtfs::Layout(const FoundFile& file) const {
    const auto recordOffset = static_cast<std::uint64_t>(file.entryPosition);
    Volume& volume = this->volume();
    const ByteView bootSector(head_);
    if (const auto* previous = file.Locator().As<PreviousRecordLocator>())
        return PreviousLayout(volume, boot_, file, *previous);
    // A row is the record's unnamed stream or one named stream of it; no other kind is NTFS's.
    const NamedStreamLocator* named = file.Locator().As<NamedStreamLocator>();
    if (!file.Locator().IsEntry() && named == nullptr)
        return NotThisFileSystemProblem(ProblemSubject::Locator, recordOffset);
    if (auto seek = volume.Seek(file.entryPosition); !seek.ok())
        return IoProblem(seek.error().code, recordOffset, ProblemSubject::Position);
    // The row's own record, which must still be a file record: anything else would be copied
    // from whatever bytes lie there.
    VolumeRecordSource source(volume);
    std::vector<std::uint8_t> buffer;
    const RecordRead record = ReadFileRecord(source, recordOffset, boot_, /*requireSignature=*/true, buffer);
    if (auto problem = UnreadRecordProblem(record, recordOffset)) return *problem;

    // Only a file spread over several records needs the MFT's map to find them.
    const std::optional<MftRecordMap> map =
        HasAttributeList(record) ? LoadMftMap(volume, bootSector, boot_) : std::optional<MftRecordMap>();
    const std::uint64_t recordNumber = map ? map->RecordNumberAt(recordOffset).value_or(UINT64_MAX) : UINT64_MAX;
    NtfsFileRecords records;
    records.Gather(record, recordNumber, map ? &*map : nullptr, volume, boot_, named ? named->stream : u"");
    // A named stream that the record no longer holds belongs to no file the scan listed.
    if (named != nullptr && !records.data().found && !records.data().runsDamaged)
        return EntryChangedProblem(recordOffset);
    // A record without unnamed data is an empty file; but data the attribute list names in
    // records that could not be read is a file that can't be produced, not an empty one.
    if (!records.data().found) {
        if (!records.data().runsDamaged) return FileLayout{};
        return DamageProblem(ProblemSubject::FileRecord, recordOffset);
    }
    return LayoutBuilder(boot_, volume.Size(), records.data(), recordOffset).Build();
}

}  // namespace kestrova
