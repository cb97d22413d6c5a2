#include "ntfs/ntfs_record_zero.h"

#include <algorithm>

#include "ntfs/ntfs_file_data.h"
#include "ntfs/ntfs_report.h"

namespace kestrova {

namespace {

// $MFTMirr's first cluster (boot sector offset 56, 64-bit).
constexpr std::size_t kMftMirrorCluster = 56;

// The byte offset of a cluster number read from the boot sector; nothing when it lies beyond any
// volume.
std::optional<std::uint64_t> ClusterOffset(const NtfsBootSector& boot, std::uint64_t cluster) {
    if (cluster > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    auto offset = ClusterByteOffset(boot, static_cast<std::int64_t>(cluster));
    if (!offset.ok() || offset.value() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(offset.value());
}

// Reads from the volume and keeps the record's bytes as they were read, before the fix-ups go
// in, so that the update sequence can be checked without reading the record twice.
class RawKeepingSource final : public RecordSource {
public:
    RawKeepingSource(Volume& volume, std::uint64_t recordStart) : volume_(volume), recordStart_(recordStart) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        auto read = volume_.ReadAt(offset, buffer);
        if (!read.ok() || offset < recordStart_ || offset - recordStart_ > kMaxFileRecordSize) return read;
        const auto at = static_cast<std::size_t>(offset - recordStart_);
        const std::size_t kept = std::min(read.value(), kMaxFileRecordSize - at);
        if (raw_.size() < at + kept) raw_.resize(at + kept);
        std::copy_n(buffer.begin(), kept, raw_.begin() + static_cast<std::ptrdiff_t>(at));
        return read;
    }
    ByteView raw() const { return raw_; }

private:
    Volume& volume_;
    std::uint64_t recordStart_;
    std::vector<std::uint8_t> raw_;
};

std::unique_ptr<MftRecordZero> ReadCopy(Volume& volume, const NtfsBootSector& boot, std::uint64_t offset) {
    auto copy = std::make_unique<MftRecordZero>();
    RawKeepingSource source(volume, offset);
    copy->read = ReadFileRecord(source, offset, boot, /*requireSignature=*/false, copy->buffer);
    copy->offset = offset;
    copy->writtenWhole = UpdateSequenceHolds(source.raw());
    if (copy->read.kind == RecordReadKind::Record)
        if (auto runs = MftRecordMap::MftRuns(copy->read)) copy->runs = std::move(*runs);
    return copy;
}

// A copy of record 0 that holds the MFT's runs and was written whole.
bool Usable(const MftRecordZero& copy) {
    return !copy.runs.empty() && copy.read.header.hasFileSignature && copy.writtenWhole;
}

// The mirror's record 0, when it is usable and describes the MFT the boot sector names: its
// first run starts at the MFT's cluster.
std::unique_ptr<MftRecordZero> MirrorCopy(Volume& volume, ByteView bootSector, const NtfsBootSector& boot) {
    const auto offset = ClusterOffset(boot, bootSector.Le64(kMftMirrorCluster));
    if (!offset) return nullptr;
    auto copy = ReadCopy(volume, boot, *offset);
    if (!Usable(*copy)) return nullptr;
    const PlacedRun& first = copy->runs.front();
    if (first.firstVcn != 0 || first.run.sparse || first.run.firstCluster < 0 ||
        static_cast<std::uint64_t>(first.run.firstCluster) != boot.mftStartCluster)
        return nullptr;
    copy->fromMirror = true;
    return copy;
}

}  // namespace

bool UpdateSequenceHolds(ByteView rawRecord) {
    const FileRecordHeader header = ReadFileRecordHeader(rawRecord);
    if (!header.hasFileSignature || header.RecordSize() == 0 || !header.HasUsableUpdateSequence() ||
        rawRecord.size() < header.RecordSize())
        return false;
    const std::uint16_t sequenceNumber = rawRecord.Le16(header.usaOffset);
    for (std::size_t stride = 1; stride < header.usaCount; ++stride)
        if (rawRecord.Le16(stride * kUpdateSequenceStride - 2) != sequenceNumber) return false;
    return true;
}

Result<std::unique_ptr<MftRecordZero>, ReadProblem> LoadMftRecordZero(Volume& volume, ByteView bootSector,
                                                                      const NtfsBootSector& boot) {
    const auto offset = ClusterOffset(boot, boot.mftStartCluster);
    if (!offset) return IoProblem(EINVAL, 0, ProblemSubject::Position);
    if (auto seek = volume.Seek(static_cast<std::int64_t>(*offset)); !seek.ok())
        return IoProblem(seek.error().code, 0, ProblemSubject::Position);
    auto own = ReadCopy(volume, boot, *offset);
    if (Usable(*own)) return own;
    if (auto mirror = MirrorCopy(volume, bootSector, boot)) return mirror;
    if (!own->runs.empty()) return own;
    if (auto problem = UnreadRecordProblem(own->read, *offset)) {
        // A record 0 that is there but can't be used is a failed read of the MFT, as an
        // unreadable first sector is.
        if (own->read.kind == RecordReadKind::NotARecord || own->read.kind == RecordReadKind::Damaged)
            problem->subject = ProblemSubject::Mft;
        return *problem;
    }
    // Record 0 must describe the MFT; one that can't is a failed read of the MFT, not an MFT
    // without deleted files.
    return DamageProblem(ProblemSubject::Mft, *offset);
}

}  // namespace kestrova
