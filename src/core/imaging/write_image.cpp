#include "imaging/write_image.h"

#include <sys/mount.h>

#include <algorithm>
#include <vector>

#include "disks/system_volume.h"
#include "host/volume_refusal.h"
#include "host/window_progress.h"
#include "imaging/chunk_copy.h"
#include "imaging/image_messages.h"
#include "imaging/image_report.h"
#include "imaging/image_target.h"
#include "volume/boot_sector.h"
#include "volume/container_words.h"
#include "volume/device_broker.h"
#include "volume/partition_table.h"
#include "volume/partition_volume.h"
#include "volume/volume_kind.h"
#include "volume/volume_name.h"

namespace kestrova {

namespace {

// The block device of the latest mount at the folder, from this process's mount table.
std::optional<std::string> DeviceMountedAt(const std::string& mountPoint) {
    auto mounts = ReadMountTable(SystemPaths{}.mountInfoPath);
    if (!mounts.ok()) return std::nullopt;
    for (auto entry = mounts->rbegin(); entry != mounts->rend(); ++entry)
        if (entry->mountPoint == mountPoint && entry->source.starts_with("/dev/")) return entry->source;
    return std::nullopt;
}

// The mounts of the whole file or device, for a partition ("/dev/sdb#2") too: the exclusive
// claim of the device fails while any of its partitions is mounted.
Status UnmountTarget(const std::string& deviceOrFile, const WriteImageSystem& system) {
    for (const std::string& mountPoint : MountPointsOf(deviceOrFile, system.paths)) {
        Status unmounted = system.unmount ? system.unmount(mountPoint) : UnmountFolder(mountPoint);
        if (!unmounted.ok()) return unmounted;
    }
    return {};
}

CopyResult CopyImage(CommandEnvironment& session, Volume& image, ImageTarget& target) {
    std::unique_ptr<ChunkCopier> copier = MakeCopier(image, target);
    const std::uint64_t imageSize = image.Size();
    WindowProgressRules rules;
    rules.position = [imageSize](std::uint64_t total, std::uint64_t) { return WriteImagePosition(total, imageSize); };
    rules.everyStep = true;
    rules.amount = true;
    rules.cancellable = false;  // a target half written is worse than one written whole
    WindowProgress shown(session, std::move(rules));
    return CopyChunks(*copier, imageSize, shown);
}

// The image begins with something Kestrova reads: a boot sector of a file system it knows, or
// a partition table (a whole disk's image).
bool HoldsKnownContents(Volume& image) {
    auto head = ReadVolumeHead(image);
    if (head.ok() && ClassifyBootSector(head.value()).kind != FileSystemKind::None) return true;
    auto table = ReadPartitionTable(image);
    return table.ok() && table->scheme != PartitionScheme::None;
}

// The questions once the image is chosen and before anything changes on the target: an image
// that does not fit is refused, one of unknown contents and then the pair itself confirmed;
// nothing when the write may begin.
std::optional<ImageReport> CheckImageAgainstTarget(Volume& image, const ImageRequest& request, ImageTarget& target) {
    auto capacity = target.Capacity();
    if (!capacity.ok()) return ImageReport::SystemFailure(capacity.error().code);
    if (image.Size() > capacity.value())
        return ImageReport::Refused(MessageForm::Error, FormatImageTooLarge(image.Size(), capacity.value()));
    if (!HoldsKnownContents(image) && !request.confirm(kUnknownImageContents)) return ImageReport::Cancelled();
    if (!request.confirm(FormatConfirmWriteOver(request.imageFile, image.Size(), request.shownName, capacity.value())))
        return ImageReport::Cancelled();
    return std::nullopt;
}

// Where the bytes read back first and last differ from the image, if they do.
struct ReadBackResult {
    int errorCode = 0;
    std::optional<std::uint64_t> firstDifference;
    std::uint64_t lastDifference = 0;
};

void NoteDifferences(ReadBackResult& result, std::uint64_t offset, std::span<const std::uint8_t> image,
                     std::span<const std::uint8_t> written) {
    if (std::equal(image.begin(), image.end(), written.begin())) return;
    const auto first = std::mismatch(image.begin(), image.end(), written.begin()).first - image.begin();
    std::size_t last = image.size() - 1;
    while (image[last] == written[last]) --last;
    if (!result.firstDifference) result.firstDifference = offset + static_cast<std::uint64_t>(first);
    result.lastDifference = offset + last;
}

// Reads the written range of the volume again and compares it with the image, moving the bar
// from 0 once more.
ReadBackResult ReadBack(CommandEnvironment& session, Volume& image, const std::string& volumePath) {
    ReadBackResult result;
    auto written = OpenVolumePath(volumePath);
    if (!written.ok()) return {written.error().code, std::nullopt, 0};
    const std::uint64_t size = image.Size();
    session.host().SetProgressPos(0);
    WindowProgressRules rules;
    rules.position = [size](std::uint64_t done, std::uint64_t) { return WriteImagePosition(done, size); };
    rules.everyStep = true;
    rules.amount = true;
    rules.cancellable = false;  // the image is written: reading it back is what tells whether it holds
    WindowProgress shown(session, std::move(rules));
    shown.Detail(u"Reading " + FromUtf8(volumePath) + u" back");
    std::vector<std::uint8_t> expected(kCopyChunk), found(kCopyChunk);
    for (std::uint64_t offset = 0; offset < size;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - offset));
        auto fromImage = image.ReadAt(offset, std::span(expected.data(), length));
        if (!fromImage.ok()) return {fromImage.error().code, std::nullopt, 0};
        auto fromVolume = (*written)->ReadAt(offset, std::span(found.data(), length));
        if (!fromVolume.ok()) return {fromVolume.error().code, std::nullopt, 0};
        if (fromImage.value() != length || fromVolume.value() != length) return {EIO, std::nullopt, 0};
        NoteDifferences(result, offset, std::span(expected.data(), length), std::span(found.data(), length));
        offset += length;
        shown.Step(offset, size);
    }
    return result;
}

ImageReport ReadBackReport(const ReadBackResult& readBack, std::uint64_t size, const std::string& target) {
    if (readBack.errorCode != 0) {
        ImageReport report = ImageReport::Refused(MessageForm::Error, FormatReadBackFailed(size, target));
        report.errorCode = readBack.errorCode;
        return report;
    }
    if (readBack.firstDifference)
        return ImageReport::Refused(MessageForm::Error, FormatReadBackDiffers(size, target, *readBack.firstDifference,
                                                                              readBack.lastDifference));
    return ImageReport::Done(FormatReadBackIdentical(size, target));
}

}  // namespace

Status UnmountFolder(const std::string& mountPoint) {
    if (::umount2(mountPoint.c_str(), 0) == 0) return {};
    const Error refused = SystemError(errno, "unmount " + mountPoint);
    // A user without root asks the broker (udisks2) to unmount the device mounted there.
    std::shared_ptr<DeviceBroker> broker = InstalledDeviceBroker();
    if (!broker || (refused.code != EPERM && refused.code != EACCES)) return refused;
    const std::optional<std::string> device = DeviceMountedAt(mountPoint);
    if (!device) return refused;
    return broker->Unmount(*device);
}

int WriteImagePosition(std::uint64_t total, std::uint64_t imageSize) {
    if (imageSize == 0) return 100;
    // total * 100 stays exact up to 184 PB.
    return ClampPosition(total * 100 / imageSize);
}

Result<std::unique_ptr<ImageTarget>, ImageReport> OpenWriteTarget(const std::string& volumePath,
                                                                  const WriteImageSystem& system) {
    // A partition of a disk that holds the running system is refused with the disk.
    if (IsSystemVolume(ParseVolumeName(volumePath).file, system.paths))
        return ImageReport::Refused(MessageForm::Error, kCantWriteSystemDrive);
    auto target = ImageTarget::Open(volumePath);
    if (target.ok()) return std::move(target).value();
    return OpenFailureReport(target.error(), volumePath);
}

CommandOutcome OnWriteImage(CommandEnvironment& session, const std::optional<std::string>& selectedDisk,
                            const WriteImageSystem& system) {
    RecoveryHost& host = session.host();
    if (auto refused = session.Refusal({}, selectedDisk)) return *refused;
    const std::string volumePath = MakeVolumePath(*selectedDisk);
    // Yes erases the disk: the question names it, and Enter alone answers No.
    if (!host.AskConfirmationDefaultNo(FormatConfirmWriteImage(host.DescribeVolume(volumePath))))
        return CommandOutcome::Cancelled;
    auto target = OpenWriteTarget(volumePath, system);
    if (!target.ok()) {
        TellImageReport(host, target.error());
        return CommandOutcome::Failed;
    }
    auto imagePath = host.AskImageFile();
    if (!imagePath) return CommandOutcome::Cancelled;
    ImageRequest request{volumePath,
                         *selectedDisk,
                         {},
                         [&host](const std::u16string& question) { return host.AskConfirmationDefaultNo(question); },
                         *imagePath};
    const ImageReport report = WriteImage(session, **target, request, system);
    TellImageReport(host, report);
    return report.outcome;
}

ImageReport WriteImage(CommandEnvironment& session, ImageTarget& target, const ImageRequest& request,
                       const WriteImageSystem& system) {
    RecoveryHost& host = session.host();
    const std::string& volumePath = request.volumePath;
    const std::string& imagePath = request.imageFile;
    const std::string deviceOrFile = ParseVolumeName(volumePath).file;
    if (Status kind = CheckVolumeKind(imagePath); !kind.ok() && IsNotAVolume(kind.error()))
        return ImageReport::Refused(MessageForm::Product, kNeitherDiskNorImage);
    if (target.IsSameAs(imagePath)) return ImageReport::Refused(MessageForm::Error, kImageIsTheDisk);
    // The image is opened for reading before the target's mounts go, so that what it holds
    // and how long it is are known while nothing has changed yet.
    auto image = session.openVolume(imagePath);
    if (!image.ok()) {
        if (IsContainerRefusal(image.error()))
            return ImageReport::Refused(MessageForm::Error, FromUtf8(image.error().context));
        return ImageReport::SystemFailure(image.error().code);
    }
    if (auto refused = CheckImageAgainstTarget(**image, request, target)) return *refused;
    Status ready = UnmountTarget(deviceOrFile, system);
    if (ready.ok()) ready = target.Claim();
    if (!ready.ok()) return ImageReport::SystemFailure(ready.error().code);
    CopyResult copied;
    Status finished;
    std::optional<ReadBackResult> readBack;
    {
        CommandEnvironment::BusyScope busy(session);
        CommandEnvironment::ProgressScope progress(session);
        host.SetProgressDetail(u"Writing " + FromUtf8(imagePath) + u" to " + FromUtf8(request.shownName));
        copied = CopyImage(session, **image, target);
        finished = target.Finish();
        if (copied.end == CopyEnd::Finished && finished.ok()) readBack = ReadBack(session, **image, volumePath);
    }
    // A failed read of the image is told like a failed write: either way the volume holds
    // only part of the image, and ending in silence would pass for success.
    if (!readBack) {
        int errorCode = copied.end != CopyEnd::Finished ? copied.errorCode : finished.error().code;
        return ImageReport::SystemFailure(errorCode != 0 ? errorCode : EIO);
    }
    return ReadBackReport(*readBack, (*image)->Size(), request.shownName);
}

}  // namespace kestrova
