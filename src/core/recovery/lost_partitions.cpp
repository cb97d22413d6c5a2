#include "recovery/lost_partitions.h"

#include <chrono>

#include "base/text.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "host/window_progress.h"
#include "recovery/session.h"
#include "volume/volume_name.h"

namespace kestrova {

CommandOutcome OnSearchLostPartitions(RecoverySession& session, const std::optional<std::string>& selectedDisk,
                                      LostVolumes& found, std::string& diskPath) {
    if (session.IsBusy()) return CommandOutcome::Refused;
    if (!selectedDisk) {
        session.host().ShowMessage(MessageForm::Error, messages::kSelectDisk);
        return CommandOutcome::Failed;
    }
    diskPath = ParseVolumeName(MakeVolumePath(*selectedDisk)).file;
    auto disk = session.openVolume(diskPath);
    if (!disk.ok()) {
        if (!ShowIfNotAVolume(session.host(), disk.error())) session.Report(disk.error().code, messages::kCantOpenDisk);
        return CommandOutcome::Failed;
    }
    // A damaged table is no guide to where the volumes lie: the whole disk is searched.
    auto table = ReadPartitionTable(**disk);
    RecoverySession::BusyScope busy(session);
    RecoverySession::ProgressScope progress(session);
    session.host().SetProgressDetail(u"Searching " + FromUtf8(diskPath) + u" for lost partitions");
    WindowProgressRules rules;
    // The bytes passed in hundredths of the disk (plus one byte, so that no size divides by zero).
    rules.position = [](std::uint64_t passed, std::uint64_t total) {
        return total == 0 ? 100 : static_cast<int>(passed / (total / 100 + 1));
    };
    // The pump runs about every 20 ms: often enough for Cancel, rarely enough to cost nothing.
    rules.pumpInterval = std::chrono::milliseconds(20);
    WindowProgress shown(session, std::move(rules));
    found = FindLostVolumes(**disk, table.ok() ? &table.value() : nullptr, LostSearchDepth::Thorough, &shown);
    return found.cancelled ? CommandOutcome::Cancelled : CommandOutcome::Done;
}

}  // namespace kestrova
