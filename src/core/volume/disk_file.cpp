/*
 * Decides from a file's first and last bytes how to present it as a disk. OpenDiskFile opens the
 * file, probes both ends and returns the plain file, a range of it, or a container volume opened
 * anew by path. ContainerFormatOf runs the same probe but gives only the format, and
 * ReadImageCaseData uses it to turn other files away before opening the image in full.
 */
#include "volume/disk_file.h"

#include <array>

#include "volume/container_volume.h"
#include "volume/fd_volume.h"
#include "volume/range_volume.h"

namespace kestrova {

namespace {

// Head() and Tail() point into these arrays and cover only the bytes really read, so the Probe
// must outlive the views.
struct Probe {
    std::array<std::uint8_t, kContainerProbeSize> head{};
    std::array<std::uint8_t, kContainerProbeSize> tail{};
    std::size_t headSize = 0;
    std::size_t tailSize = 0;

    ByteView Head() const { return ByteView(head.data(), headSize); }
    ByteView Tail() const { return ByteView(tail.data(), tailSize); }
};

// The first and last 512 bytes; an image shorter than two sectors has no footer of its own.
Result<Probe> ReadProbe(FdVolume& file) {
    Probe probe;
    auto head = ReadAllAt(file.fd(), 0, probe.head);
    if (!head.ok()) return head.error();
    probe.headSize = *head;
    // Below this size the tail would overlap the head, and for a file under kContainerProbeSize
    // the subtraction would wrap. tailSize then stays 0 and Tail() is empty.
    if (file.Size() >= 2 * kContainerProbeSize) {
        auto tail = ReadAllAt(file.fd(), file.Size() - kContainerProbeSize, probe.tail);
        if (!tail.ok()) return tail.error();
        probe.tailSize = *tail;
    }
    return probe;
}

}  // namespace

Result<std::unique_ptr<Volume>> OpenDiskFile(const std::string& path) {
    auto file = FdVolume::Open(path);
    if (!file.ok()) return file.error();
    auto probe = ReadProbe(**file);
    // A file whose first sector can't be read is left to the raw reads to report.
    if (!probe.ok()) return std::unique_ptr<Volume>(std::move(file).value());
    const ContainerFormat format = RecogniseContainer(probe->Head(), probe->Tail());
    if (format == ContainerFormat::None) return std::unique_ptr<Volume>(std::move(file).value());
    if (format == ContainerFormat::Vhd) {
        // When a fixed size is found, the disk is the file's bytes from 0 up to that size, so no
        // library is needed; other VHDs go on to OpenContainer.
        const std::uint64_t fileSize = (*file)->Size();
        if (auto size = FixedVhdDiskSize(probe->Head(), probe->Tail(), fileSize))
            return std::unique_ptr<Volume>(std::make_unique<RangeVolume>(std::move(file).value(), 0, *size));
    }
    return OpenContainer(path, format, probe->Head());
}

std::optional<ImageCaseData> ReadImageCaseData(const std::string& path) {
    if (ContainerFormatOf(path) != ContainerFormat::Ewf) return std::nullopt;
    auto volume = OpenDiskFile(path);
    if (!volume.ok()) return std::nullopt;
    // OpenDiskFile can also return a plain file or a range, which have no case data; the cast
    // gives null for those.
    auto* container = dynamic_cast<ContainerVolume*>(volume->get());
    return container != nullptr ? container->CaseData() : std::nullopt;
}

ContainerFormat ContainerFormatOf(const std::string& path) {
    auto file = FdVolume::Open(path);
    if (!file.ok()) return ContainerFormat::None;
    auto probe = ReadProbe(**file);
    return probe.ok() ? RecogniseContainer(probe->Head(), probe->Tail()) : ContainerFormat::None;
}

}  // namespace kestrova
