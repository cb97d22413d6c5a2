#include "ext4/ext4_reader.h"

#include <optional>

#include "ext4/ext4_geometry.h"
#include "rows/free_space_scan.h"
#include "volume/boot_sector.h"

namespace kestrova {

namespace {

// The volume's block bitmaps, read once: a block is judged free only where its group's bitmap was
// written and read and its bit is clear.
class Ext4BlockMap {
public:
    static Result<Ext4BlockMap, ReadProblem> Read(Volume& volume, const Ext4Geometry& geometry, ScanSink& sink) {
        auto descriptors = ReadExt4GroupBitmaps(volume, geometry);
        if (!descriptors.ok()) return descriptors.error();
        Ext4BlockMap map(geometry);
        map.bits_.assign(std::size_t{geometry.groupCount} * map.bytesPerGroup_, 0xFF);
        for (std::uint32_t group = 0; group < geometry.groupCount; ++group) {
            if (!sink.KeepGoing()) break;
            const Ext4GroupBitmap& bitmap = descriptors.value()[group];
            if (bitmap.uninitialised) continue;
            std::span<std::uint8_t> bits(map.bits_.data() + std::size_t{group} * map.bytesPerGroup_,
                                         map.bytesPerGroup_);
            const std::uint64_t offset = geometry.BlockOffset(bitmap.block);
            auto read = volume.ReadAt(offset, bits);
            if (!read.ok()) {
                sink.Report(IoProblem(read.error().code, offset));
                std::fill(bits.begin(), bits.end(), 0xFF);
            } else if (read.value() < bits.size()) {
                std::fill(bits.begin(), bits.end(), 0xFF);
            }
        }
        return map;
    }

    bool InUse(std::uint64_t block) const {
        if (block < geometry_.firstDataBlock || block >= geometry_.blockCount) return true;
        const std::uint64_t index = block - geometry_.firstDataBlock;
        const std::uint64_t group = index / geometry_.blocksPerGroup, bit = index % geometry_.blocksPerGroup;
        const std::size_t byte = group * bytesPerGroup_ + bit / 8;
        return byte >= bits_.size() || (bits_[byte] & (1u << (bit % 8))) != 0;
    }

private:
    explicit Ext4BlockMap(const Ext4Geometry& geometry)
        : geometry_(geometry), bytesPerGroup_((geometry.blocksPerGroup + 7) / 8) {}

    Ext4Geometry geometry_;
    std::size_t bytesPerGroup_;
    std::vector<std::uint8_t> bits_;
};

Result<Ext4Geometry, ReadProblem> GeometryOf(Volume& volume, ByteView head) {
    return ReadExt4Geometry(head, volume.Size());
}

ReadOutcome ScanTo(Volume& volume, ByteView head, ScanSink& sink, ScanDepth depth) {
    auto geometry = GeometryOf(volume, head);
    if (!geometry.ok()) {
        sink.Report(geometry.error());
        return ReadOutcome::Failed;
    }
    if (geometry->BlockOffset(geometry->blockCount) > volume.Size()) sink.Note(VolumeNote::VolumeCutShort);
    auto blocks = Ext4BlockMap::Read(volume, *geometry, sink);
    if (!blocks.ok()) {
        sink.Report(blocks.error());
        return ReadOutcome::Failed;
    }
    sink.BeginListing();
    if (!sink.KeepGoing()) return ReadOutcome::Cancelled;
    if (depth == ScanDepth::Normal) return ReadOutcome::Done;
    UnitGeometry units;
    units.firstUnitOffset = geometry->BlockOffset(geometry->firstDataBlock);
    units.unitSize = geometry->blockSize;
    const std::uint64_t blocksOnVolume = volume.Size() / geometry->blockSize;
    units.unitCount = std::min(geometry->blockCount, blocksOnVolume) -
                      std::min<std::uint64_t>(geometry->firstDataBlock, blocksOnVolume);
    units.firstUnitNumber = geometry->firstDataBlock;
    FreeExtentOptions options;
    const Ext4BlockMap& map = *blocks;
    options.claimed = [&map](std::uint64_t block) { return map.InUse(block); };
    FreeSpaceScan freeSpace(volume, units, std::move(options), sink);
    return freeSpace.Run();
}

}  // namespace

bool Ext4Reader::Probe(ByteView head) const { return ClassifyBootSector(head).Accepts(FileSystemKind::Ext4); }

bool Ext4Reader::StructuresHold(Volume& volume, ByteView bootSector) const {
    auto geometry = GeometryOf(volume, bootSector);
    return geometry.ok() && ReadExt4GroupBitmaps(volume, *geometry).ok();
}

ReadOutcome Ext4Reader::Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const {
    (void)filter;
    return ScanTo(volume, bootSector, sink, ScanDepth::Normal);
}

ReadOutcome Ext4Reader::DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                                 ScanSink& sink) const {
    (void)filter;
    return ScanTo(volume, bootSector, sink, ScanDepth::Deep);
}

FileSystemReader::LayoutResult Ext4Reader::Layout(Volume& volume, ByteView bootSector, const FoundFile& file) const {
    (void)volume;
    (void)bootSector;
    (void)file;
    // No row of this reader's own exists yet; a carved row is restored by its own locator.
    return NotThisFileSystemProblem(ProblemSubject::Locator);
}

}  // namespace kestrova
