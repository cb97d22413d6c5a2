#include "imaging/create_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/text.h"
#include "host/window_progress.h"
#include "imaging/chunk_copy.h"
#include "imaging/image_messages.h"
#include "imaging/image_report.h"
#include "volume/fd_volume.h"
#include "volume/volume_name.h"

namespace kestrova {

namespace {

bool IsDevice(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode);
    return path.starts_with("/dev/");
}

// True when creating the image would empty the file that holds the volume (a hard link or a
// symbolic link under the image's name).
bool ImageWouldReplaceVolume(const std::string& imageName, const std::string& volumePath) {
    struct stat image {
    }, volume{};
    const std::string volumeFile = ParseVolumeName(volumePath).file;
    if (::stat(imageName.c_str(), &image) != 0 || ::stat(volumeFile.c_str(), &volume) != 0) return false;
    return image.st_dev == volume.st_dev && image.st_ino == volume.st_ino;
}

// Closes the image, reporting a failure that only the close reveals.
Status CloseImage(std::unique_ptr<OutputSink>& image) {
    Status closed;
    if (auto* file = dynamic_cast<FdOutputFile*>(image.get())) closed = file->Close();
    image.reset();
    return closed;
}

void DeleteImage(std::unique_ptr<OutputSink>& image, const std::string& imageName) {
    (void)CloseImage(image);
    ::unlink(imageName.c_str());
}

// The bytes an existing image gives back when it is replaced (its blocks on the disk).
std::uint64_t BytesHeldBy(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

// Asks before an earlier image of the volume is replaced (it may be the one copy of a failing
// disk), then checks that the folder's disk has room for the whole volume; nothing when the
// copy may begin.
std::optional<ImageReport> CheckImageName(const ImageRequest& request, const std::string& imageName,
                                          std::uint64_t volumeSize, const FreeSpaceQuery& freeBytesOf) {
    struct stat existing {};
    const bool replaces = ::lstat(imageName.c_str(), &existing) == 0;
    if (replaces && !request.confirm(FormatReplaceImage(imageName))) return ImageReport::Cancelled();
    const std::optional<std::uint64_t> freeBytes = freeBytesOf ? freeBytesOf(request.folder) : std::nullopt;
    if (freeBytes && *freeBytes + (replaces ? BytesHeldBy(imageName) : 0) < volumeSize)
        return ImageReport::Refused(MessageForm::Error, FormatImageNeedsRoom(volumeSize, *freeBytes));
    return std::nullopt;
}

}  // namespace

std::string ImageBaseName(const std::string& volumePath) {
    // A partition of a whole-disk image ("disk.img#2") is named after the image and its number,
    // a volume at a byte of it ("disk.img@1048576") after the image and that byte, so that
    // imaging two volumes of one image never writes one file twice.
    const VolumeName volume = ParseVolumeName(volumePath);
    std::filesystem::path path(volume.file);
    std::string name = IsDevice(volume.file) ? path.filename().string() : path.stem().string();
    if (name.empty()) name = "volume";
    switch (volume.kind) {
        case VolumeName::Kind::Partition:
            name += "-p" + std::to_string(volume.partition);
            break;
        case VolumeName::Kind::Offset:
            name += "-at" + std::to_string(volume.start);
            break;
        case VolumeName::Kind::Whole:
            break;
    }
    return name;
}

std::string ImageFileName(const std::string& folder, const std::string& volumePath) {
    return folder + "/disk_" + ImageBaseName(volumePath) + ".img";
}

int CreateImagePosition(std::uint64_t total, std::uint32_t capacityMB, std::uint64_t volumeSize) {
    if (capacityMB != 0) return ClampPosition(((total / 1'000'000) * 100) / capacityMB);
    if (volumeSize != 0) return ClampPosition(total / volumeSize * 100 + (total % volumeSize) * 100 / volumeSize);
    return 0;
}

Result<std::unique_ptr<Volume>, ImageReport> OpenImageSource(CommandEnvironment& session,
                                                             const std::string& volumePath) {
    auto volume = session.openVolume(volumePath);
    if (volume.ok()) return std::move(volume).value();
    return OpenFailureReport(volume.error(), volumePath);
}

CommandOutcome OnCreateImage(CommandEnvironment& session, const std::optional<std::string>& selectedDisk,
                             DriveSizeMap& driveSizes, const FreeSpaceQuery& freeBytesOf) {
    RecoveryHost& host = session.host();
    if (auto refused = session.Refusal({}, selectedDisk)) return *refused;
    std::string volumePath = MakeVolumePath(*selectedDisk);
    auto volume = OpenImageSource(session, volumePath);
    if (!volume.ok()) {
        TellImageReport(host, volume.error());
        return CommandOutcome::Failed;
    }
    auto folder = host.AskFolder(kSelectFolder);
    // An empty answer names no folder; building on it would put the image in "/".
    if (!folder || folder->empty()) return CommandOutcome::Cancelled;
    const ImageRequest request{
        volumePath,
        *selectedDisk,
        *folder,
        [&host](const std::u16string& question) { return host.AskConfirmationDefaultNo(question); },
        {}};
    const ImageReport report =
        CreateImage(session, std::move(volume).value(), request, driveSizes[*selectedDisk].capacityMB, freeBytesOf);
    TellImageReport(host, report);
    return report.outcome;
}

ImageReport CreateImage(CommandEnvironment& session, std::unique_ptr<Volume> volume, const ImageRequest& request,
                        std::uint32_t capacityMB, const FreeSpaceQuery& freeBytesOf) {
    RecoveryHost& host = session.host();
    const std::string& volumePath = request.volumePath;
    std::string imageName = ImageFileName(request.folder, volumePath);
    if (ImageWouldReplaceVolume(imageName, volumePath))
        return ImageReport::Refused(MessageForm::Error, kImageIsTheDisk);
    const std::uint64_t volumeSize = volume->Size();
    if (auto refused = CheckImageName(request, imageName, volumeSize, freeBytesOf)) return *refused;
    auto image = session.createOutput(imageName);
    if (!image.ok()) return ImageReport::SystemFailure(image.error().code);
    std::unique_ptr<OutputSink> output = std::move(image).value();
    CopyResult copied;
    {
        CommandEnvironment::BusyScope busy(session);
        CommandEnvironment::ProgressScope progress(session);
        host.SetProgressDetail(u"Copying " + FromUtf8(request.shownName) + u" to " + FromUtf8(imageName));
        std::unique_ptr<ChunkCopier> copier = MakeCopier(*volume, *output);
        WindowProgressRules rules;
        rules.position = [&](std::uint64_t total, std::uint64_t) {
            return CreateImagePosition(total, capacityMB, volumeSize);
        };
        rules.everyStep = true;
        rules.amount = true;
        WindowProgress shown(session, std::move(rules));
        copied = CopyChunks(*copier, volumeSize, shown);
    }
    volume.reset();
    if (copied.end == CopyEnd::Cancelled) {
        DeleteImage(output, imageName);
        return ImageReport::Cancelled();
    }
    if (copied.end == CopyEnd::Finished) {
        Status closed = CloseImage(output);
        if (closed.ok()) return ImageReport::Done(FormatImageSaved(imageName));
        copied.errorCode = closed.error().code;
    }
    // A failed read or write leaves an image that is not the volume: it is removed rather
    // than kept under a name that promises a copy.
    DeleteImage(output, imageName);
    return ImageReport::SystemFailure(copied.errorCode != 0 ? copied.errorCode : EIO);
}

}  // namespace kestrova
