#include "recovery/partition_hint.h"

#include "base/text.h"
#include "volume/boot_sector.h"

namespace kestrova {

namespace {

// FileSystemName's word for a first sector that no reader takes.
constexpr char kUnreadFileSystem[] = "other";

}  // namespace

std::optional<std::vector<PartitionVolume>> WholeDiskPartitions(const std::string& path) {
    // A volume whose head a file system's rules accept is scanned as it is, whatever else its
    // first sector might be read as.
    auto volume = OpenVolumePath(path);
    if (!volume.ok()) return std::nullopt;
    auto head = ReadVolumeHead(**volume);
    if (!head.ok() || head->size() < kBootSectorSize) return std::nullopt;
    if (!ClassifyBootSector(*head).Accepted().empty()) return std::nullopt;
    auto partitions = ListPartitionVolumes(path);
    if (!partitions.ok() || partitions->empty()) return std::nullopt;
    return std::move(partitions).value();
}

std::u16string WholeDiskMessage(const std::string& path, const std::vector<PartitionVolume>& partitions) {
    std::u16string text = FromUtf8(path) + u" holds a partition table; select one of its partitions to scan:";
    for (const PartitionVolume& partition : partitions)
        text += u"\n" + FromUtf8(partition.path) + u" (" + FromUtf8(partition.fileSystem) + u")";
    return text;
}

std::optional<std::string> FirstReadablePartition(const std::vector<PartitionVolume>& partitions) {
    for (const PartitionVolume& partition : partitions)
        if (partition.fileSystem != kUnreadFileSystem) return partition.path;
    return std::nullopt;
}

}  // namespace kestrova
