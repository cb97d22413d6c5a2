/*
 * Turns a volume name into a byte range of a disk file and opens that range as a volume. Locating,
 * opening and explaining a failed name all go through LocateInFile, so they agree on which names
 * are good and on the words for bad ones. A numbered name is looked up in the partition table, an
 * offset name only needs the file's size, and a whole-file name skips both. Listing goes the other
 * way, from the table's entries to names and file system kinds. No table is kept between calls:
 * each call opens the file and reads what it needs again.
 */
#include "volume/partition_volume.h"

#include <string>
#include <vector>

#include "volume/boot_sector.h"
#include "volume/disk_file.h"
#include "volume/partition_table.h"
#include "volume/range_volume.h"

namespace kestrova {

namespace {

// Only the context changes; the error code stays, so callers can still tell ENOENT from a read
// error.
Error WithPath(Error error, const std::string& path) {
    error.context = path + ": " + error.context;
    return error;
}

// "1-3 and 5-7", "1, 2 and 5": numbers in order, three or more consecutive ones as a range.
std::string NumberRanges(const std::vector<unsigned>& numbers) {
    std::vector<std::string> ranges;
    // No step in the loop head: i jumps past the run just written.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
        // A run of two is cut back to its first number, and the next pass writes the second. For
        // 1, 2, 3, 5, 6 the ranges are "1-3", "5" and "6", joined as "1-3, 5 and 6".
        if (last < i + 2) last = i;
        ranges.push_back(std::to_string(numbers[i]) + (last > i ? "-" + std::to_string(numbers[last]) : ""));
        i = last + 1;
    }
    std::string text;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        text += (i == 0 ? "" : i + 1 == ranges.size() ? " and " : ", ") + ranges[i];
    return text;
}

// "partitions 5-7", "partition 5", "no partitions": the volumes of the table (extended
// containers are none) whose numbers pass.
template <class Pass>
std::string PartitionsText(const PartitionTable& table, Pass pass) {
    // Relies on the table's number order: NumberRanges does not sort.
    std::vector<unsigned> numbers;
    for (const Partition& partition : table.partitions)
        if (!partition.extended && pass(partition.number)) numbers.push_back(partition.number);
    if (numbers.empty()) return "no partitions";
    return (numbers.size() == 1 ? "partition " : "partitions ") + NumberRanges(numbers);
}

// The partition a name numbers, checked against the table of its file.
Result<const Partition*> FindPartition(const PartitionTable& table, const VolumeName& name) {
    const unsigned number = name.partition;
    if (table.scheme == PartitionScheme::None)
        return SystemError(ENOENT,
                           name.file + " holds no partition table, so it has no partition " + std::to_string(number));
    const Partition* partition = table.Find(number);
    if (partition == nullptr)
        return SystemError(ENOENT, name.file + " has " + PartitionsText(table, [](unsigned) { return true; }));
    // The logical partitions (5 and up) all lie in the one extended partition.
    if (partition->extended)
        return SystemError(ENOENT, name.Text() + " is an extended partition: it holds " +
                                       PartitionsText(table, [](unsigned n) { return n >= 5; }) +
                                       ", not a file system");
    // Points into table, which must outlive the result.
    return partition;
}

// Where a partition or offset name's bytes lie in its opened file. Every error here is the
// name's: the file itself opened.
// Both sizes, so the user sees by how much the start misses the disk.
std::string PastTheEndWords(const std::string& file, std::uint64_t size, std::uint64_t start) {
    return "The volume starts past the end of the disk: " + file + " is " + std::to_string(size) +
           " bytes long, and the volume would start at byte " + std::to_string(start);
}

// Expects disk to be name.file already opened, and a partition or offset name: a whole-file name
// would be looked up as a partition number.
Result<VolumeLocation> LocateInFile(Volume& disk, const VolumeName& name) {
    if (name.kind == VolumeName::Kind::Offset) {
        const std::uint64_t size = disk.Size();
        // A start equal to the size is refused too, as no byte lies there; past this check the
        // subtraction below can't wrap. In a file of 2097152 bytes, start 1048576 leaves 1048576
        // bytes.
        if (name.start >= size) return SystemError(ENOENT, PastTheEndWords(name.file, size, name.start));
        return VolumeLocation{name.file, name.start, size - name.start};
    }
    auto table = ReadPartitionTable(disk);
    if (!table.ok()) return WithPath(table.error(), name.file);
    auto partition = FindPartition(*table, name);
    // Passed on without WithPath, since FindPartition's messages already name the file.
    if (!partition.ok()) return partition.error();
    return VolumeLocation{name.file, (*partition)->start, (*partition)->size};
}

}  // namespace

Result<VolumeLocation> LocateVolume(const VolumeName& name) {
    // Answered without opening the file, so a missing file is not noticed here.
    if (name.kind == VolumeName::Kind::Whole) return VolumeLocation{name.file, 0, std::nullopt};
    auto disk = OpenDiskFile(name.file);
    if (!disk.ok()) return disk.error();
    return LocateInFile(**disk, name);
}

Result<VolumeLocation> LocateVolumePath(const std::string& path) { return LocateVolume(ParseVolumeName(path)); }

Result<std::unique_ptr<Volume>> OpenVolume(const VolumeName& name) {
    auto disk = OpenDiskFile(name.file);
    if (!disk.ok()) return disk.error();
    if (name.kind == VolumeName::Kind::Whole) return std::move(disk).value();
    auto location = LocateInFile(**disk, name);
    if (!location.ok()) return location.error();
    // LocateInFile sets a size whenever it succeeds, so the 0 is never used.
    const std::uint64_t start = location->start, size = location->size.value_or(0);
    // The range takes over the opened disk, which lives as long as the returned volume.
    return std::unique_ptr<Volume>(std::make_unique<RangeVolume>(std::move(disk).value(), start, size));
}

Result<std::unique_ptr<Volume>> OpenVolumePath(const std::string& path) { return OpenVolume(ParseVolumeName(path)); }

std::optional<std::string> NoSuchVolumeWords(const std::string& path) {
    const VolumeName name = ParseVolumeName(path);
    if (name.kind == VolumeName::Kind::Whole) return std::nullopt;
    auto disk = OpenDiskFile(name.file);
    if (!disk.ok()) return std::nullopt;
    auto location = LocateInFile(**disk, name);
    if (location.ok()) return std::nullopt;
    return location.error().context;
}

std::string FileSystemName(ByteView head) { return ClassifiedKindName(ClassifyBootSector(head).kind); }

Result<std::string> PartitionFileSystem(Volume& disk, const Partition& partition) {
    // This range only borrows disk, for the length of the call; the head is read at offsets
    // counted from the partition's start.
    RangeVolume range(disk, partition.start, partition.size);
    auto head = ReadVolumeHead(range);
    if (!head.ok()) return head.error();
    return FileSystemName(*head);
}

Result<std::vector<PartitionVolume>> ListPartitionVolumes(const std::string& path) {
    auto disk = OpenDiskFile(path);
    if (!disk.ok()) return disk.error();
    auto table = ReadPartitionTable(**disk);
    if (!table.ok()) return WithPath(table.error(), path);
    std::vector<PartitionVolume> volumes;
    for (const Partition& partition : table->partitions) {
        if (partition.extended) continue;
        std::string name = VolumeName::PartitionOf(path, partition.number).Text();
        auto fileSystem = PartitionFileSystem(**disk, partition);
        // One partition whose head can't be read fails the whole list, and the error carries that
        // partition's name, not just the disk's.
        if (!fileSystem.ok()) return WithPath(fileSystem.error(), name);
        volumes.push_back({name, partition.number, partition.start, partition.size, fileSystem.value()});
    }
    return volumes;
}

}  // namespace kestrova
