/*
 * Runs one scan of a FAT32 volume for a session. The boot sector yields the geometry, the geometry
 * locates the table, and the directory walk uses both while it lists through the session. Each
 * step needs the one before it, so a failure on the way is reported and ends the scan before any
 * listing begins.
 */
#include "fat32/fat32_recovery.h"

#include "base/text.h"
#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_table.h"
#include "fat32/fat32_walk.h"

namespace kestrova {

namespace {

constexpr char16_t kCantSetFilePointer[] = u"Can't set file pointer";

// The FAT32 scan compares names upper-case: only a to z change, every other character stays.
void UpperCaseFilter(std::u16string& filter) {
    for (char16_t& unit : filter)
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
}

}  // namespace

Result<Fat32Geometry> Fat32GeometryOf(RecoverySession& session, const Volume& volume, ByteView bootSector) {
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(bootSector), volume.Size());
    if (!geometry.ok()) session.host().ShowMessage(MessageForm::Error, Widen(geometry.error().context));
    return geometry;
}

CommandOutcome ScanFat32Volume(RecoverySession& session, Volume& volume, ByteView bootSector) {
    // Changes the session's own filter in place, so it stays upper-case after the scan.
    if (!session.filter().empty()) UpperCaseFilter(session.filter());
    auto geometry = Fat32GeometryOf(session, volume, bootSector);
    if (!geometry.ok()) return CommandOutcome::Failed;

    // The table belongs to this scan alone and is released when the scan returns.
    auto table = LoadFat32Table(volume, *geometry);
    if (!table.ok()) {
        if (IsSeekFailure(table.error()))
            session.Report(table.error().code, kCantSetFilePointer);
        else
            session.host().ShowLastError(table.error().code);
        return CommandOutcome::Failed;
    }
    // A root cluster that cannot be reached ends the scan here, before the listing is begun.
    if (auto moved = volume.Seek(static_cast<std::int64_t>(geometry->ClusterPosition(geometry->rootCluster)));
        !moved.ok()) {
        session.Report(moved.error().code, kCantSetFilePointer);
        return CommandOutcome::Failed;
    }

    bool rootRead = false;
    bool cancelled = false;
    {
        // The block ends the walk and the progress scope before the count message; the cancel
        // state is read while both still exist.
        RecoverySession::ProgressScope progress(session);
        session.BeginListing();
        Fat32DirectoryWalk walk(session, volume, *geometry, *table);
        rootRead = walk.WalkRoot();
        cancelled = !session.IsProcessing();
    }
    session.ShowCountMessage();
    // An unread root counts as Failed even when the user also cancelled.
    if (!rootRead) return CommandOutcome::Failed;
    return cancelled ? CommandOutcome::Cancelled : CommandOutcome::Done;
}

}  // namespace kestrova
