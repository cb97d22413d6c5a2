#include "imaging/rescue_image.h"

#include <cstdio>

#include "host/volume_refusal.h"
#include "host/window_progress.h"
#include "imaging/chunk_copy.h"
#include "imaging/create_image.h"
#include "imaging/image_messages.h"
#include "imaging/rescue_copy.h"
#include "imaging/rescue_files.h"
#include "imaging/rescue_messages.h"
#include "volume/volume_name.h"

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;
// The second line changes at most this often: faster than the eye would only cost time.
constexpr auto kDetailInterval = std::chrono::milliseconds(250);

struct RescueFiles {
    std::string imageName;
    std::string mapName;
    RescueMap map{0};
    std::unique_ptr<RescueImageFile> image;
};

// The file that holds the volume's bytes, which the image must never be.
std::string VolumeFile(const std::string& volumePath) { return ParseVolumeName(volumePath).file; }

// Reads the map when there is one and opens the image to match: a new, emptied image for a
// new rescue; the existing one, as it is, for a resume. Shows what went wrong and returns
// nothing when the rescue can't start.
std::optional<RescueFiles> OpenRescueFiles(RecoveryHost& host, const std::string& folder, const std::string& volumePath,
                                           std::uint64_t volumeSize) {
    RescueFiles files;
    files.imageName = ImageFileName(folder, volumePath);
    files.mapName = RescueMapFileName(files.imageName);
    auto loaded = LoadRescueMap(files.mapName);
    if (!loaded.ok()) {
        if (loaded.error().code == EINVAL) {
            host.ShowMessage(MessageForm::Error, FormatMapUnreadable(files.mapName));
        } else {
            host.ShowLastError(loaded.error().code);
        }
        return std::nullopt;
    }
    const bool resume = loaded->has_value();
    if (resume && (*loaded)->size() != volumeSize) {
        host.ShowMessage(MessageForm::Error, FormatMapOtherSize(files.mapName, (*loaded)->size(), volumeSize));
        return std::nullopt;
    }
    files.map = resume ? std::move(**loaded) : RescueMap(volumeSize);
    auto image = RescueImageFile::Open(files.imageName, !resume);
    if (!image.ok()) {
        if (resume && image.error().code == ENOENT) {
            host.ShowMessage(MessageForm::Error, FormatRescueImageMissing(files.imageName, files.mapName));
        } else {
            host.ShowLastError(image.error().code);
        }
        return std::nullopt;
    }
    // Checked before the image is emptied: a link to the volume under the image's name.
    if ((*image)->IsSameFileAs(VolumeFile(volumePath))) {
        host.ShowMessage(MessageForm::Error, kImageIsTheDisk);
        return std::nullopt;
    }
    Status prepared = (*image)->Prepare(volumeSize, !resume);
    if (prepared.ok()) prepared = StoreRescueMap(files.mapName, files.map);
    if (!prepared.ok()) {
        host.ShowLastError(prepared.error().code);
        return std::nullopt;
    }
    files.image = std::move(image).value();
    return files;
}

// Runs the passes with the progress dialog: the bar, the second line, the pump and Cancel.
RescueResult RunWithProgress(CommandEnvironment& session, RescueSource& source, RescueFiles& files,
                             const RescueOptions& options) {
    RecoveryHost& host = session.host();
    CommandEnvironment::BusyScope busy(session);
    CommandEnvironment::ProgressScope progress(session);
    const Clock::time_point start = Clock::now();
    const std::uint64_t rescuedBefore = files.map.Bytes(AreaStatus::Finished);
    Clock::time_point lastDetail{};
    RescueMap& map = files.map;
    RescueJob job{*source.volume, source.sectorSize,   *files.image, map, options.retries, {},
                  nullptr,        options.saveInterval};
    job.saveMap = [&files]() -> Status {
        if (Status synced = files.image->Sync(); !synced.ok()) return synced;
        return StoreRescueMap(files.mapName, files.map);
    };
    WindowProgressRules rules;
    rules.position = RescuePosition;
    rules.everyStep = true;
    WindowProgress window(session, std::move(rules));
    // The second line (rescued, failed, where, rate) follows the clock, not the bar.
    ProgressBy shown([&](std::uint64_t done, std::uint64_t total) {
        const Clock::time_point now = Clock::now();
        if (now - lastDetail >= kDetailInterval) {
            lastDetail = now;
            const std::uint64_t rescued = map.Bytes(AreaStatus::Finished);
            const double seconds = std::chrono::duration<double>(now - start).count();
            const double rate = seconds > 0 ? static_cast<double>(rescued - rescuedBefore) / seconds : 0;
            window.Detail(FormatRescueProgress(rescued, map.FailedBytes(), map.currentPosition, rate));
        }
        return window.Step(done, total);
    });
    job.progress = &shown;
    RescueResult result = RunRescue(job);
    host.SetProgressDetail(u"");
    return result;
}

std::u16string MegabyteText(std::uint64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return Widen(text);
}

std::u16string ByteCountText(std::uint64_t bytes) {
    if (bytes >= 1'000'000) return MegabyteText(bytes);
    return Widen(std::to_string(bytes)) + (bytes == 1 ? u" byte" : u" bytes");
}

}  // namespace

int RescuePosition(std::uint64_t settled, std::uint64_t volumeSize) {
    if (volumeSize == 0) return 0;
    return ClampPosition(settled / volumeSize * 100 + (settled % volumeSize) * 100 / volumeSize);
}

std::u16string FormatRescueProgress(std::uint64_t rescued, std::uint64_t bad, std::uint64_t position,
                                    double bytesPerSecond) {
    char rate[48];
    std::snprintf(rate, sizeof rate, "%.1f MB/s", bytesPerSecond / 1e6);
    return u"Rescued " + MegabyteText(rescued) + u", bad " + ByteCountText(bad) + u"\nat " + MegabyteText(position) +
           u", " + Widen(rate);
}

std::optional<RescueSource> OpenRescueVolume(RecoveryHost& host, const std::string& volumePath,
                                             const RescueOptions& options) {
    auto source = options.openSource(volumePath);
    if (source.ok()) return std::move(source).value();
    if (!ShowNoSuchVolume(host, volumePath)) host.ShowLastError(source.error().code);
    return std::nullopt;
}

CommandOutcome OnCreateRescueImage(CommandEnvironment& session, const std::optional<std::string>& selectedDisk,
                                   const RescueOptions& options) {
    RecoveryHost& host = session.host();
    if (auto refused = session.Refusal({}, selectedDisk)) return *refused;
    const std::string volumePath = MakeVolumePath(*selectedDisk);
    std::optional<RescueSource> source = OpenRescueVolume(host, volumePath, options);
    if (!source) return CommandOutcome::Failed;
    auto folder = host.AskFolder(kSelectFolder);
    // An empty answer names no folder; building on it would put the image in "/".
    if (!folder || folder->empty()) return CommandOutcome::Cancelled;
    return CreateRescueImage(session, std::move(*source), volumePath, *folder, options);
}

CommandOutcome CreateRescueImage(CommandEnvironment& session, RescueSource source, const std::string& volumePath,
                                 const std::string& folder, const RescueOptions& options) {
    RecoveryHost& host = session.host();
    std::optional<RescueFiles> files = OpenRescueFiles(host, folder, volumePath, source.volume->Size());
    if (!files) return CommandOutcome::Failed;

    RescueResult result = RunWithProgress(session, source, *files, options);
    source.volume.reset();
    Status closed = files->image->Close();
    if (result.end == RescueEnd::Cancelled) return CommandOutcome::Cancelled;
    if (result.end == RescueEnd::Finished && !closed.ok()) result = {RescueEnd::Failed, closed.error().code};
    if (result.end == RescueEnd::Failed) {
        // Image and map stay: the map says what the image holds, and a resume goes on from it.
        host.ShowLastError(result.errorCode != 0 ? result.errorCode : EIO);
        return CommandOutcome::Failed;
    }
    const std::uint64_t unreadable = files->map.size() - files->map.Bytes(AreaStatus::Finished);
    host.ShowMessage(MessageForm::Product, FormatRescueSaved(files->imageName, unreadable));
    return CommandOutcome::Done;
}

}  // namespace kestrova
