#include "imaging/write_image.h"

#include <sys/mount.h>

#include "disks/system_volume.h"
#include "imaging/chunk_copy.h"
#include "imaging/image_messages.h"
#include "imaging/image_target.h"
#include "recovery/volume_refusal.h"
#include "volume/volume_name.h"

namespace kestrova {

namespace {

// The mounts of the whole file or device, for a partition ("/dev/sdb#2") too: the exclusive
// claim of the device fails while any of its partitions is mounted.
Status UnmountTarget(const std::string& deviceOrFile, const WriteImageSystem& system) {
    for (const std::string& mountPoint : MountPointsOf(deviceOrFile, system.paths)) {
        Status unmounted = system.unmount ? system.unmount(mountPoint) : UnmountFolder(mountPoint);
        if (!unmounted.ok()) return unmounted;
    }
    return {};
}

CopyResult CopyImage(RecoverySession& session, Volume& image, ImageTarget& target) {
    RecoverySession::BusyScope busy(session);
    RecoverySession::ProgressScope progress(session);
    std::unique_ptr<ChunkCopier> copier = MakeCopier(image, target);
    const std::uint64_t imageSize = image.Size();
    return CopyChunks(session, *copier,
                      {[imageSize](std::uint64_t total) { return WriteImagePosition(total, imageSize); }, false});
}

}  // namespace

Status UnmountFolder(const std::string& mountPoint) {
    if (::umount2(mountPoint.c_str(), 0) != 0) return SystemError(errno, "unmount " + mountPoint);
    return {};
}

int WriteImagePosition(std::uint64_t total, std::uint64_t imageSize) {
    if (imageSize == 0) return 100;
    // total * 100 stays exact up to 184 PB.
    return ClampPosition(total * 100 / imageSize);
}

CommandOutcome OnWriteImage(RecoverySession& session, const std::optional<std::string>& selectedDisk,
                            const WriteImageSystem& system) {
    RecoveryHost& host = session.host();
    if (session.IsBusy()) return CommandOutcome::Refused;
    if (!selectedDisk) {
        host.ShowMessage(MessageForm::Error, kSelectDiskFirst);
        return CommandOutcome::Failed;
    }
    if (!host.AskConfirmation(kConfirmWriteImage)) return CommandOutcome::Cancelled;
    std::string volumePath = MakeVolumePath(*selectedDisk);
    // A partition of a disk that holds the running system is refused with the disk.
    const std::string deviceOrFile = ParseVolumeName(volumePath).file;
    if (IsSystemVolume(deviceOrFile, system.paths)) {
        host.ShowMessage(MessageForm::Error, kCantWriteSystemDrive);
        return CommandOutcome::Failed;
    }
    auto target = ImageTarget::Open(volumePath);
    if (!target.ok()) {
        if (!ShowIfNotAVolume(host, target.error())) host.ShowLastError(target.error().code);
        return CommandOutcome::Failed;
    }
    auto imagePath = host.AskImageFile();
    if (!imagePath) return CommandOutcome::Cancelled;
    if (RefuseNonVolume(host, *imagePath)) return CommandOutcome::Failed;
    if ((*target)->IsSameAs(*imagePath)) {
        host.ShowMessage(MessageForm::Error, kImageIsTheDisk);
        return CommandOutcome::Failed;
    }
    Status ready = UnmountTarget(deviceOrFile, system);
    if (ready.ok()) ready = (*target)->Claim();
    if (!ready.ok()) {
        host.ShowLastError(ready.error().code);
        return CommandOutcome::Failed;
    }
    auto image = session.openVolume(*imagePath);
    if (!image.ok()) {
        host.ShowLastError(image.error().code);
        return CommandOutcome::Failed;
    }
    CopyResult copied = CopyImage(session, **image, **target);
    image->reset();
    Status finished = (*target)->Finish();
    // A failed read of the image is shown like a failed write: either way the volume holds
    // only part of the image, and ending in silence would pass for success.
    if (copied.end == CopyEnd::Finished && finished.ok()) return CommandOutcome::Done;
    int errorCode = copied.end != CopyEnd::Finished ? copied.errorCode : finished.error().code;
    host.ShowLastError(errorCode != 0 ? errorCode : EIO);
    return CommandOutcome::Failed;
}

}  // namespace kestrova
