// The deleted-file scan: record 0 of the MFT gives the MFT's runs, and every record in those
// runs that is neither in use nor a directory and carries a name becomes a row.
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ntfs/ntfs_attribute_list.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_condition.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_folders.h"
#include "ntfs/ntfs_messages.h"
#include "ntfs/ntfs_mft_extents.h"
#include "ntfs/ntfs_mft_reader.h"
#include "ntfs/ntfs_record_summary.h"
#include "ntfs/ntfs_recovery.h"
#include "ntfs/ntfs_report.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_time.h"
#include "recovery/format_text.h"

namespace kestrova {

namespace {

using namespace ntfs_messages;

// Between two pumps at most this many records pass (besides a pump at every new progress
// position), so Cancel answers within a fraction of a block while pumping costs nothing.
constexpr std::uint64_t kPassesPerPump = 256;
// The block was read on the other core, so its bytes are not in this core's cache: the first
// bytes of the record this far ahead are asked for while the current one is looked at.
constexpr std::uint64_t kCacheAheadDistance = 8192;
constexpr std::size_t kCacheAheadBytes = 1024;

class MftScanner {
public:
    MftScanner(RecoverySession& session, Volume& volume, const NtfsBootSector& boot)
        : session_(session), volume_(volume), boot_(boot), reader_(volume), firstRow_(session.foundFiles().size()) {}

    // Scans the runs of record 0's data attribute and then those of the pieces of it that
    // its attribute list places in other records.
    void ScanMftData(const RecordRead& record0);
    // Reads every record of one run of the MFT, in order.
    void ScanMftRun(const DataRun& run);
    // Fills in the folder of every row this scan listed, once all directories have been seen.
    void ResolveFolders();

private:
    // Scans the runs of one piece of the MFT's data attribute, each with the list locked
    // against repainting, and notes where they lie.
    void ScanDataAttributeRuns(const NtfsAttribute& attribute);
    void ScanExtensionRecords(const NtfsAttribute& attributeList, std::size_t recordSize);
    void ScanExtensionRecord(const AttributeListEntry& entry, std::size_t recordSize);
    void ConsiderRecord(const RecordRead& read, std::uint64_t recordOffset);
    RowTime RowTimeOf(std::uint64_t filetime);
    // Notes what the folder paths and the condition need from any record: directories, and
    // the volume's cluster bitmap from record 6.
    void NoteSystemRecord(const RecordRead& read, std::uint64_t byteInRun);

    RecoverySession& session_;
    Volume& volume_;
    NtfsBootSector boot_;
    MftBlockReader reader_;
    std::vector<std::uint8_t> recordBuffer_;
    RecordSummary summary_;
    std::u16string name_;
    MftExtentMap extents_;
    // The last time converted and its row time: files deleted together share their change
    // time to the second, and each local-time conversion costs a time-zone lookup.
    std::optional<std::int64_t> lastSeconds_;
    RowTime lastRowTime_;
    std::uint64_t runVcn_ = 0;  // the MFT's cluster (VCN) at which the run being read starts
    std::optional<NtfsClusterBitmap> bitmap_;
    NtfsFolderMap folders_;
    std::size_t firstRow_ = 0;  // the first row this scan lists; its rows run to the end
};

RowTime MftScanner::RowTimeOf(std::uint64_t filetime) {
    const auto seconds = FiletimeToUnixSeconds(filetime);
    if (!seconds) return RowTime{};
    if (seconds != lastSeconds_) {
        lastRowTime_ = LocalRowTime(*seconds);
        lastSeconds_ = seconds;
    }
    return lastRowTime_;
}

void MftScanner::ScanMftRun(const DataRun& run) {
    if (!session_.IsProcessing()) return;
    // A run without an offset field is a hole; the MFT has none, and reading one would list the
    // records of the run before it a second time.
    if (run.sparse) return;
    RecoveryHost& host = session_.host();
    auto start = SeekToCluster(volume_, boot_, run.firstCluster);
    if (!start.ok()) {
        session_.Report(start.error().code, kCantSetFilePointer);
        return;
    }
    host.SetProgressPos(0);
    if (run.length == 0) return;

    const std::uint64_t clusterSize = boot_.ClusterSize();
    const std::uint64_t begin = static_cast<std::uint64_t>(start.value());
    const std::uint64_t end = begin + std::uint64_t{run.length} * clusterSize;
    reader_.BeginRun(end);
    int lastPosition = 0;
    std::uint64_t passes = 0;
    for (std::uint64_t offset = begin; offset < end;) {
        // The share of this run read so far, counted in whole clusters.
        const int position = static_cast<int>((offset - begin) / clusterSize * 100 / run.length);
        const bool moved = position != lastPosition;
        if (moved) {
            host.SetProgressPos(position);
            lastPosition = position;
        }
        const bool pump = moved || passes % kPassesPerPump == 0;
        ++passes;
        if (pump) {
            host.PumpMessages();
            if (!session_.IsProcessing()) return;
        }
        reader_.CacheAhead(offset + kCacheAheadDistance, kCacheAheadBytes);
        const RecordRead read = ReadFileRecord(reader_, offset, boot_, /*requireSignature=*/true, recordBuffer_);
        switch (read.kind) {
            case RecordReadKind::FirstReadFailed:
            case RecordReadKind::RestReadFailed:
                ReportUnreadRecord(session_, read);
                return;
            case RecordReadKind::NotARecord:
            case RecordReadKind::Damaged:
                offset += read.firstRead;  // on by one sector
                break;
            case RecordReadKind::Record:
                if (read.header.recordFlags == 0) ConsiderRecord(read, offset);
                NoteSystemRecord(read, offset - begin);
                offset += read.Consumed();
                break;
        }
    }
}

void MftScanner::ConsiderRecord(const RecordRead& read, std::uint64_t recordOffset) {
    SummarizeRecord(read.record, read.header.firstAttributeOffset, summary_);
    const FileNameValue* listed = summary_.ListedName();
    if (listed == nullptr) return;
    name_.clear();
    listed->AppendName(name_);
    const std::u16string& filter = session_.filter();
    if (!filter.empty() && name_.find(filter) == std::u16string::npos) return;

    FoundFile file;
    file.name = name_;
    file.size = summary_.size;
    file.fileSystem = FileSystemKind::Ntfs;
    file.position = file.entryPosition = static_cast<std::int64_t>(recordOffset);
    if (summary_.times) {
        file.time = RowTimeOf(summary_.times->recordChange);
        if (auto seconds = FiletimeToUnixSeconds(summary_.times->dataChange)) {
            file.unixTime = *seconds;
            file.hasUnixTime = true;
        }
    }
    if (const FileNameValue* longName = summary_.LongNameForAlias()) file.longName = longName->Name();
    if (bitmap_)
        file.conditionPercent =
            NtfsConditionPercent(read.record, read.header.firstAttributeOffset, boot_.ClusterSize(), *bitmap_);
    file.parentReference = listed->parentReference;
    session_.ListFile(std::move(file));
}

void MftScanner::NoteSystemRecord(const RecordRead& read, std::uint64_t byteInRun) {
    // Extension records (a base record reference at offset 32) carry no folder of their own.
    if (read.record.Le64(32) != 0 || read.header.RecordSize() == 0) return;
    const std::uint64_t recordNumber = (runVcn_ * boot_.ClusterSize() + byteInRun) / read.header.RecordSize();
    if ((read.header.recordFlags & kRecordIsDirectory) != 0)
        folders_.NoteDirectory(recordNumber, read.record, read.header.firstAttributeOffset,
                               (read.header.recordFlags & kRecordInUse) != 0);
    else if (recordNumber == kNtfsBitmapRecord && !bitmap_)
        bitmap_ = LoadNtfsClusterBitmap(volume_, boot_, read.record, read.header.firstAttributeOffset);
}

void MftScanner::ResolveFolders() {
    FoundFileIndex& rows = session_.foundFiles();
    // Many rows share a folder; each folder's path is put together once.
    std::unordered_map<std::uint64_t, std::u16string> paths;
    for (std::size_t row = firstRow_; row < rows.size(); ++row) {
        const std::uint64_t parent = rows[row].parentReference;
        auto [path, added] = paths.try_emplace(parent);
        if (added) path->second = folders_.PathOf(parent);
        rows[row].folder = path->second;
    }
    if (rows.size() > firstRow_) session_.host().FoundFilesUpdated();
}

// The runs of every non-resident data attribute of record 0 are scanned; a resident one has
// no runs and is passed over.
void MftScanner::ScanMftData(const RecordRead& record0) {
    RecoveryHost& host = session_.host();
    std::optional<NtfsAttribute> attributeList;
    AttributeWalker walker(record0.record, record0.header.firstAttributeOffset);
    while (session_.IsProcessing()) {
        auto attribute = walker.Next();
        if (!attribute) break;
        host.PumpMessages();
        if (attribute->Type() == kAttrAttributeList && !attributeList) attributeList = attribute;
        if (attribute->Type() == kAttrData && attribute->IsNonResident()) ScanDataAttributeRuns(*attribute);
    }
    if (attributeList && session_.IsProcessing()) ScanExtensionRecords(*attributeList, record0.header.RecordSize());
}

void MftScanner::ScanDataAttributeRuns(const NtfsAttribute& attribute) {
    RecoveryHost& host = session_.host();
    std::uint64_t vcn = attribute.LowestVcn();
    RunListDecoder runs(attribute.RunList());
    while (auto run = runs.Next()) {
        extents_.Add(vcn, *run);
        runVcn_ = vcn;
        vcn += run->length;
        host.LockFileList(true);
        ScanMftRun(*run);
        host.LockFileList(false);
    }
    // The MFT may go on beyond a damaged run list; say that its records were not all read.
    if (runs.damaged()) session_.Report(EUCLEAN, kCantReadMft);
}

// An MFT too fragmented for record 0 keeps the rest of its run list in extension records; the
// attribute list names them. Without them every record in those runs would be missed.
void MftScanner::ScanExtensionRecords(const NtfsAttribute& attributeList, std::size_t recordSize) {
    constexpr std::size_t kMaxAttributeListBytes = 1 << 20;
    std::vector<std::uint8_t> nonResidentList;
    ByteView list;
    if (attributeList.IsNonResident()) {
        auto read = ReadNonResidentValue(volume_, boot_, attributeList, kMaxAttributeListBytes);
        if (!read.ok()) {
            session_.Report(read.error().code, kCantReadMft);
            return;
        }
        nonResidentList = std::move(read).value();
        list = ByteView(nonResidentList);
    } else if (auto value = attributeList.ResidentValue()) {
        list = *value;
    } else {
        session_.Report(EUCLEAN, kCantReadMft);
        return;
    }
    if (recordSize == 0) return;
    AttributeListDecoder entries(list);
    while (session_.IsProcessing()) {
        auto entry = entries.Next();
        if (!entry) break;
        // Pieces of the unnamed data attribute held elsewhere, each scanned once.
        if (entry->type != kAttrData || entry->nameLength != 0 || entry->recordNumber == 0) continue;
        if (extents_.Holds(entry->startingVcn)) continue;
        session_.host().PumpMessages();
        ScanExtensionRecord(*entry, recordSize);
    }
}

void MftScanner::ScanExtensionRecord(const AttributeListEntry& entry, std::size_t recordSize) {
    auto offset = extents_.VolumeOffset(entry.recordNumber * recordSize, boot_);
    if (!offset) {  // the record lies in a part of the MFT that no known run holds
        session_.Report(EUCLEAN, kCantReadMft);
        return;
    }
    VolumeRecordSource source(volume_);
    std::vector<std::uint8_t> buffer;
    const RecordRead read = ReadFileRecord(source, *offset, boot_, /*requireSignature=*/true, buffer);
    if (ReportUnreadRecord(session_, read)) return;
    AttributeWalker walker(read.record, read.header.firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        if (attribute->Type() == kAttrData && attribute->NameLength() == 0 && attribute->IsNonResident() &&
            attribute->LowestVcn() == entry.startingVcn) {
            ScanDataAttributeRuns(*attribute);
            return;
        }
    }
    session_.Report(EUCLEAN, kCantReadMft);  // the list names a piece the record does not hold
}

}  // namespace

CommandOutcome ScanNtfsVolume(RecoverySession& session, Volume& volume, ByteView bootSector) {
    auto boot = ParseNtfsBootSector(bootSector);
    if (!boot) {
        session.host().ShowMessage(MessageForm::Error, kUnsupported);
        return CommandOutcome::Failed;
    }
    Result<std::int64_t> mftPosition = SystemError(EINVAL, "the MFT's cluster lies beyond any volume");
    if (boot->mftStartCluster <= static_cast<std::uint64_t>(INT64_MAX))
        mftPosition = SeekToCluster(volume, *boot, static_cast<std::int64_t>(boot->mftStartCluster));
    if (!mftPosition.ok()) {
        session.Report(mftPosition.error().code, kCantSetFilePointer);
        return CommandOutcome::Failed;
    }
    VolumeRecordSource source(volume);
    std::vector<std::uint8_t> record0Buffer;
    const RecordRead record0 = ReadFileRecord(source, static_cast<std::uint64_t>(mftPosition.value()), *boot,
                                              /*requireSignature=*/false, record0Buffer);
    if (ReportUnreadRecord(session, record0)) return CommandOutcome::Failed;
    {
        RecoverySession::ProgressScope progress(session);
        session.BeginListing();
        MftScanner scanner(session, volume, *boot);
        scanner.ScanMftData(record0);
        scanner.ResolveFolders();
    }
    session.ShowCountMessage();
    return CommandOutcome::Done;
}

}  // namespace kestrova
