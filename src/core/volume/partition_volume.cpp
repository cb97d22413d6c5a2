#include "volume/partition_volume.h"

#include <sys/stat.h>

#include "volume/boot_sector.h"
#include "volume/fd_volume.h"
#include "volume/partition_table.h"
#include "volume/range_volume.h"

namespace kestrova {

namespace {

// Partition numbers stay small; nine digits cannot overflow an unsigned.
constexpr std::size_t kMaxNumberDigits = 9;

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Error WithPath(Error error, const std::string& path) {
    error.context = path + ": " + error.context;
    return error;
}

// The partition number of a path, checked against the table of its file.
Result<const Partition*> FindPartition(const PartitionTable& table, const VolumePathParts& parts) {
    unsigned number = *parts.partition;
    if (table.scheme == PartitionScheme::None)
        return SystemError(ENOENT,
                           parts.file + " holds no partition table, so it has no partition " + std::to_string(number));
    const Partition* partition = table.Find(number);
    if (partition == nullptr) return SystemError(ENOENT, parts.file + " has no partition " + std::to_string(number));
    if (partition->extended)
        return SystemError(ENOENT, "partition " + std::to_string(number) + " of " + parts.file +
                                       " is an extended partition: it holds the logical partitions (5 and up)");
    return partition;
}

}  // namespace

VolumePathParts SplitVolumePath(const std::string& path) {
    std::size_t hash = path.rfind('#');
    if (hash == std::string::npos || hash == 0 || PathExists(path)) return {path, std::nullopt};
    std::string digits = path.substr(hash + 1);
    if (digits.empty() || digits.size() > kMaxNumberDigits) return {path, std::nullopt};
    unsigned number = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') return {path, std::nullopt};
        number = number * 10 + static_cast<unsigned>(digit - '0');
    }
    return {path.substr(0, hash), number};
}

Result<VolumeLocation> LocateVolumePath(const std::string& path) {
    VolumePathParts parts = SplitVolumePath(path);
    if (!parts.partition) return VolumeLocation{path, 0, std::nullopt};
    auto disk = FdVolume::Open(parts.file);
    if (!disk.ok()) return disk.error();
    auto table = ReadPartitionTable(**disk);
    if (!table.ok()) return WithPath(table.error(), parts.file);
    auto partition = FindPartition(*table, parts);
    if (!partition.ok()) return partition.error();
    return VolumeLocation{parts.file, (*partition)->start, (*partition)->size};
}

Result<std::unique_ptr<Volume>> OpenVolumePath(const std::string& path) {
    VolumePathParts parts = SplitVolumePath(path);
    auto disk = FdVolume::Open(parts.file);
    if (!disk.ok()) return disk.error();
    if (!parts.partition) return std::unique_ptr<Volume>(std::move(disk).value());
    auto table = ReadPartitionTable(**disk);
    if (!table.ok()) return WithPath(table.error(), parts.file);
    auto partition = FindPartition(*table, parts);
    if (!partition.ok()) return partition.error();
    std::uint64_t start = (*partition)->start, size = (*partition)->size;
    return std::unique_ptr<Volume>(std::make_unique<RangeVolume>(std::move(disk).value(), start, size));
}

std::string FileSystemName(ByteView head) { return BootSectorKindName(ClassifyBootSector(head).kind); }

Result<std::string> PartitionFileSystem(Volume& disk, const Partition& partition) {
    RangeVolume range(disk, partition.start, partition.size);
    auto head = ReadVolumeHead(range);
    if (!head.ok()) return head.error();
    return FileSystemName(*head);
}

Result<std::vector<PartitionVolume>> ListPartitionVolumes(const std::string& path) {
    auto disk = FdVolume::Open(path);
    if (!disk.ok()) return disk.error();
    auto table = ReadPartitionTable(**disk);
    if (!table.ok()) return WithPath(table.error(), path);
    std::vector<PartitionVolume> volumes;
    for (const Partition& partition : table->partitions) {
        if (partition.extended) continue;
        std::string name = path + "#" + std::to_string(partition.number);
        auto fileSystem = PartitionFileSystem(**disk, partition);
        if (!fileSystem.ok()) return WithPath(fileSystem.error(), name);
        volumes.push_back({name, partition.number, partition.start, partition.size, fileSystem.value()});
    }
    return volumes;
}

}  // namespace kestrova
