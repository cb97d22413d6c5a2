/*
 * Builds the rows of the disk list along two routes. ListDisks joins the block devices from sysfs
 * with the mount table and each device's description, while DiskRowsForPath opens what the user
 * names and adds a row for each partition found in it. Rows hold sizes in bytes, and these become
 * megabytes when a row is shown or copied into the DriveSizeMap.
 */
#include "disks/disk_list.h"

#include "volume/disk_file.h"
#include "volume/partition_volume.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/format_text.h"
#include "base/text.h"
#include "disks/disk_identity.h"
#include "volume/fd_volume.h"
#include "volume/plain_file.h"
#include "volume/volume_kind.h"
#include "volume/volume_name.h"

namespace kestrova {

namespace {

constexpr std::uint64_t kBytesPerMB = 1'000'000;

// The name is tested before the flag because optical drives are commonly marked removable too.
DriveType TypeOf(const BlockDevice& device) {
    // SCSI CD-ROM drives are the sr devices; the removable flag marks sticks and card readers.
    if (device.name.starts_with("sr")) return DriveType::CdRom;
    if (device.removable) return DriveType::Removable;
    return DriveType::Fixed;
}

// The first mount of the device settles the answer, even if its query yields nothing; a device
// mounted in several places has the same free space at each.
std::optional<std::uint64_t> FreeBytesOf(const BlockDevice& device, const std::vector<MountEntry>& mounts,
                                         const FreeSpaceQuery& freeBytesOf) {
    for (const MountEntry& mount : mounts)
        if (MountIsOn(mount, device)) return freeBytesOf(mount.mountPoint);
    return std::nullopt;
}

}  // namespace

// The division comes before the narrowing, so sizes beyond 32 bits of bytes still come out right:
// 16,000,000,000 gives 16000.
std::uint32_t ToMegabytes(std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes / kBytesPerMB); }

std::string DiskRow::Text() const { return description.empty() ? path : path + " - " + description; }

// Free space that is not known becomes 0 here, the same as a full volume; FreeSpaceText keeps the
// two apart.
DriveSizes DiskRow::Sizes() const { return DriveSizes{ToMegabytes(sizeBytes), ToMegabytes(freeBytes.value_or(0))}; }

std::u16string DiskRow::CapacityText() const { return FormatMegabytes(ToMegabytes(sizeBytes)); }

std::u16string DiskRow::FreeSpaceText() const {
    if (!freeBytes) return {};
    return FormatMegabytes(ToMegabytes(*freeBytes));
}

std::optional<std::uint64_t> FreeBytesForCaller(const std::string& mountPoint) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks an unprivileged caller may use, in units of f_frsize.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::vector<DiskRow> ListDisks(const SystemPaths& paths, const FreeSpaceQuery& freeBytesOf) {
    auto mounts = ReadMountTable(paths.mountInfoPath);
    // Without a readable mount table the disks are still listed, just with no free space.
    std::vector<MountEntry> mountList = mounts.ok() ? std::move(mounts).value() : std::vector<MountEntry>{};
    std::vector<DiskRow> rows;
    const std::vector<BlockDevice> devices = ReadBlockDevices(paths.sysBlockDir);
    for (const BlockDevice& device : devices) {
        if (device.sizeBytes == 0) continue;  // empty card readers, unbound loop devices
        DiskRow row;
        row.path = "/dev/" + device.name;
        row.sizeBytes = device.sizeBytes;
        row.freeBytes = FreeBytesOf(device, mountList, freeBytesOf);
        row.type = TypeOf(device);
        // The whole device list goes along so that a partition can find the disk it belongs to.
        row.description = DescribeDisk(ReadDiskIdentity(device, devices, paths));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The type, description and free space keep their defaults on both paths through here.
Result<DiskRow> DiskRowForPath(const std::string& path) {
    const VolumeName name = ParseVolumeName(path);
    // A container's row is the disk inside it, as big as that disk.
    if (name.kind != VolumeName::Kind::Whole || ContainerFormatOf(path) != ContainerFormat::None) {
        auto volume = OpenVolume(name);
        if (!volume.ok()) return volume.error();
        DiskRow row;
        row.path = name.Text();
        row.sizeBytes = (*volume)->Size();
        return row;
    }
    // A FIFO would hold the open until a writer came; only disks and image files are rows.
    auto opened = OpenVolumeDescriptor(path, O_RDONLY);
    if (!opened.ok()) return opened.error();
    const int fd = opened.value();
    // The descriptor belongs to this function, so the result is kept and checked after the close;
    // a failed size query then leaks nothing.
    auto size = SizeOfDescriptor(fd);
    ::close(fd);
    if (!size.ok()) return size.error();
    DiskRow row;
    row.path = path;
    row.sizeBytes = size.value();
    return row;
}

Result<std::vector<DiskRow>> DiskRowsForPath(const std::string& path) {
    if (ParseVolumeName(path).kind == VolumeName::Kind::Whole && IsPlainFile(path))
        return SystemError(kNotAVolumeCode, path + " holds no volume");
    auto row = DiskRowForPath(path);
    if (!row.ok()) return row.error();
    std::vector<DiskRow> rows{row.value()};
    // A name that already picks a volume inside the file is not searched for partitions of its
    // own.
    if (ParseVolumeName(path).kind != VolumeName::Kind::Whole) return rows;
    auto partitions = ListPartitionVolumes(path);
    // Failing to list partitions is not an error for the caller, who still gets the row made
    // above.
    if (!partitions.ok()) return rows;
    for (const PartitionVolume& partition : partitions.value()) {
        DiskRow partitionRow;
        partitionRow.path = partition.path;
        partitionRow.sizeBytes = partition.size;
        partitionRow.type = row->type;
        rows.push_back(partitionRow);
    }
    return rows;
}

void FillDriveSizeMap(const std::vector<DiskRow>& rows, DriveSizeMap& map) {
    // Clearing first drops volumes that have gone since the last fill. If two rows share a path,
    // the later one's sizes stay.
    map.clear();
    for (const DiskRow& row : rows) map[row.path] = row.Sizes();
}

}  // namespace kestrova
