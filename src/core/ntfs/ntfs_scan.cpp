// The deleted-file scan: record 0 of the MFT gives the MFT's runs, and every record in those
// runs that is neither in use nor a directory and carries a name becomes a row, followed by a
// row for each of its named data streams.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format_text.h"
#include "ntfs/ntfs_attribute_list.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_condition.h"
#include "ntfs/ntfs_file_data.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_folders.h"
#include "ntfs/ntfs_free_space.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_mft_extents.h"
#include "ntfs/ntfs_mft_reader.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs/ntfs_record_summary.h"
#include "ntfs/ntfs_record_zero.h"
#include "ntfs/ntfs_report.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_time.h"
#include "ntfs/ntfs_unreadable.h"
#include "volume/boot_sector.h"

namespace kestrova {

namespace {

// Between two pumps at most this many records pass (besides a pump at every new progress
// position), so Cancel answers within a fraction of a block while pumping costs nothing.
constexpr std::uint64_t kPassesPerPump = 256;
// The block was read on the other core, so its bytes are not in this core's cache: the first
// bytes of the record this far ahead are asked for while the current one is looked at.
constexpr std::uint64_t kCacheAheadDistance = 8192;
constexpr std::size_t kCacheAheadBytes = 1024;

class MftScanner {
public:
    // listed: a deep scan's note of the clusters of every row listed; null for the plain scan,
    // which gathers nothing more.
    MftScanner(ScanSink& sink, Volume& volume, const NtfsBootSector& boot, std::u16string_view filter,
               const MftRecordMap& map, NtfsListedClusters* listed)
        : sink_(sink), volume_(volume), boot_(boot), reader_(volume), filter_(filter), map_(map), listed_(listed) {}

    // Scans the runs of record 0's data attribute and then those of the pieces of it that
    // its attribute list places in other records.
    void ScanMftData(const RecordRead& record0);
    // Reads every record of the part of one run of the MFT that no earlier run held, in order.
    void ScanMftRun(const DataRun& run);
    // Reads the records of a run, cut to the clusters no earlier run of the MFT named: a damaged
    // record 0 that repeats or overlaps runs must not list its records again.
    void ScanNewPartsOfRun(std::uint64_t vcn, const DataRun& run);
    // Fills in the folder of every row this scan listed, once all directories have been seen.
    void ResolveFolders();
    // The volume's $Bitmap as record 6 gave it, given up to the deep scan's free-space pass.
    std::optional<NtfsClusterBitmap> TakeBitmap() { return std::move(bitmap_); }

private:
    // What a row's condition is counted on: the runs are bounded by the volume's clusters.
    NtfsConditionVolume ConditionVolume() const {
        return {boot_.ClusterSize(), boot_.ClustersOn(volume_.Size()), bitmap_ ? &*bitmap_ : nullptr};
    }
    // Scans the runs of one piece of the MFT's data attribute, each with the list locked
    // against repainting, and notes where they lie.
    void ScanDataAttributeRuns(const NtfsAttribute& attribute);
    void ScanExtensionRecords(const NtfsAttribute& attributeList, std::size_t recordSize);
    void ScanExtensionRecord(const AttributeListEntry& entry, std::size_t recordSize);
    void ConsiderRecord(const RecordRead& read, std::uint64_t recordOffset, std::uint64_t byteInRun);
    // Lists the record's unnamed data stream as file's row (its names, times and folder set);
    // file is moved into the sink: a row passed by value would cost a move per record.
    void ListUnnamedData(const RecordRead& read, FoundFile& file);
    // Lists each named data stream of the record as a row of its own ("file.ext:stream") after
    // the file's row, with its own size and condition.
    void ListNamedStreams(const RecordRead& read, std::uint64_t recordNumber, const FoundFile& fileRow);
    std::uint64_t RecordNumberAt(const RecordRead& read, std::uint64_t byteInRun) const {
        return (runVcn_ * boot_.ClusterSize() + byteInRun) / read.header.RecordSize();
    }
    RowTime RowTimeOf(std::uint64_t filetime);
    // Notes what the folder paths and the condition need from any record: directories, and
    // the volume's cluster bitmap from record 6.
    void NoteSystemRecord(const RecordRead& read, std::uint64_t byteInRun);
    // A deep scan notes where a listed row's data lie, so that the free-space pass neither
    // reads them nor carves them again.
    void NoteListedData(const NtfsFileData& data);

    // A problem that ends the part of the MFT being read; the scan goes on with the next.
    void Report(const ReadProblem& problem) { sink_.Report(problem); }

    ScanSink& sink_;
    Volume& volume_;
    NtfsBootSector boot_;
    MftBlockReader reader_;
    std::u16string filter_;
    const MftRecordMap& map_;
    NtfsFileRecords spread_;      // a file whose base record holds an attribute list
    NtfsFileRecords streamData_;  // one named stream of a file
    std::vector<std::pair<std::int64_t, std::int64_t>> scannedClusters_;  // [first, end) of runs read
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
    bool listedAny_ = false;
    NtfsListedClusters* listed_;
    NtfsFileRecords listedData_;  // a deep scan's gathering of one listed row's runs
};

void MftScanner::NoteListedData(const NtfsFileData& data) {
    const std::uint64_t clusterSize = boot_.ClusterSize();
    bool first = true;
    for (const PlacedRun& placed : data.runs) {
        auto start = ClusterByteOffset(boot_, placed.run.firstCluster);
        if (placed.run.sparse || !start.ok() || start.value() < 0) {
            first = false;
            continue;
        }
        const auto offset = static_cast<std::uint64_t>(start.value());
        if (first && placed.firstVcn == 0) listed_->starts.push_back(offset);
        first = false;
        listed_->ranges.push_back(OffsetRange{offset, offset + std::uint64_t{placed.run.length} * clusterSize});
    }
}

RowTime MftScanner::RowTimeOf(std::uint64_t filetime) {
    const auto seconds = FiletimeToUnixSeconds(filetime);
    if (!seconds) return RowTime{};
    if (seconds != lastSeconds_) {
        lastRowTime_ = LocalTimeOf(*seconds);
        lastSeconds_ = seconds;
    }
    return lastRowTime_;
}

void MftScanner::ScanMftRun(const DataRun& run) {
    if (!sink_.KeepGoing()) return;
    // A run without an offset field is a hole; the MFT has none, and reading one would list the
    // records of the run before it a second time.
    if (run.sparse) return;
    // A volume cut short (a truncated image) holds only the records before its end; the scan's
    // note has said so, and each run is read as far as it goes.
    const bool cutShort = boot_.LongerThan(volume_.Size());
    if (cutShort) {
        auto offset = ClusterByteOffset(boot_, run.firstCluster);
        if (!offset.ok() || static_cast<std::uint64_t>(offset.value()) >= volume_.Size()) return;
    }
    auto start = SeekToCluster(volume_, boot_, run.firstCluster);
    if (!start.ok()) {
        Report(IoProblem(start.error().code, 0, ProblemSubject::Position));
        return;
    }
    sink_.SetProgress(0);
    if (run.length == 0) return;

    const std::uint64_t clusterSize = boot_.ClusterSize();
    const std::uint64_t begin = static_cast<std::uint64_t>(start.value());
    std::uint64_t end = begin + std::uint64_t{run.length} * clusterSize;
    if (cutShort && end > volume_.Size() && map_.recordSize() != 0)
        end = begin + (volume_.Size() - begin) / map_.recordSize() * map_.recordSize();
    reader_.BeginRun(end);
    int lastPosition = 0;
    std::uint64_t passes = 0;
    for (std::uint64_t offset = begin; offset < end;) {
        // The share of this run read so far, counted in whole clusters.
        const int position = static_cast<int>((offset - begin) / clusterSize * 100 / run.length);
        const bool moved = position != lastPosition;
        if (moved) {
            sink_.SetProgress(position);
            lastPosition = position;
        }
        const bool pump = moved || passes % kPassesPerPump == 0;
        ++passes;
        if (pump && !sink_.KeepGoing()) return;
        reader_.CacheAhead(offset + kCacheAheadDistance, kCacheAheadBytes);
        const RecordRead read = ReadFileRecord(reader_, offset, boot_, /*requireSignature=*/true, recordBuffer_);
        switch (read.kind) {
            case RecordReadKind::FirstReadFailed:
            case RecordReadKind::RestReadFailed:
                sink_.Report(*UnreadRecordProblem(read, offset));
                return;
            case RecordReadKind::NotARecord:
            case RecordReadKind::Damaged:
                offset += read.firstRead;  // on by one sector
                break;
            case RecordReadKind::Record:
                if (read.header.recordFlags == 0) ConsiderRecord(read, offset, offset - begin);
                NoteSystemRecord(read, offset - begin);
                offset += read.Consumed();
                break;
        }
    }
}

void MftScanner::ConsiderRecord(const RecordRead& read, std::uint64_t recordOffset, std::uint64_t byteInRun) {
    // An extension record holds part of its base record's file and is never a row of its own.
    if (read.record.Le64(ntfs_record::kBaseRecord) != 0 || read.header.RecordSize() == 0) return;
    SummarizeRecord(read.record, read.header.firstAttributeOffset, summary_);
    // Only a record with an attribute list costs the reads of the records it names.
    if (summary_.hasAttributeList) {
        spread_.Gather(read, RecordNumberAt(read, byteInRun), &map_, volume_, boot_);
        summary_.names = spread_.names();
        summary_.size = spread_.data().realSize;
    }
    const FileNameValue* listed = summary_.ListedName();
    if (listed == nullptr) return;
    name_.clear();
    listed->AppendName(name_);
    // Named streams are rare: only a record that has one pays for its rows.
    const bool hasStreams = summary_.hasNamedData || (summary_.hasAttributeList && !spread_.streamNames().empty());
    const bool nameMatches = filter_.empty() || name_.find(filter_) != std::u16string::npos;
    if (!nameMatches && !hasStreams) return;

    FoundFile file;
    file.name = name_;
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
    file.parentReference = listed->parentReference;
    if (!hasStreams) {
        ListUnnamedData(read, file);
        return;
    }
    // The stream rows share the file's names, times and folder, and follow its row.
    const FoundFile streamBase = file;
    if (nameMatches) ListUnnamedData(read, file);
    ListNamedStreams(read, RecordNumberAt(read, byteInRun), streamBase);
}

void MftScanner::ListUnnamedData(const RecordRead& read, FoundFile& file) {
    file.size = summary_.size;
    const NtfsConditionVolume on = ConditionVolume();
    NtfsCondition condition;
    if (!volume_.unreadable().empty()) {
        // A rescued image: the runs are gathered to find the data's unreadable bytes.
        NtfsFileRecords single;
        if (!summary_.hasAttributeList) single.Gather(read, UINT64_MAX, nullptr, volume_, boot_);
        const NtfsFileData& data = summary_.hasAttributeList ? spread_.data() : single.data();
        file.extras.SetUnreadable(NtfsUnreadableBytes(volume_, data, boot_.ClusterSize()));
        condition = NtfsConditionOf(data, on, file.Unreadable());
    } else {
        condition = summary_.hasAttributeList ? NtfsConditionOf(spread_.data(), on)
                                              : NtfsConditionOf(read.record, read.header.firstAttributeOffset, on);
    }
    file.conditionPercent = condition.percent;
    file.shortfall = condition.shortfall;
    if (listed_ != nullptr) {
        if (!summary_.hasAttributeList) listedData_.Gather(read, UINT64_MAX, nullptr, volume_, boot_);
        NoteListedData(summary_.hasAttributeList ? spread_.data() : listedData_.data());
    }
    sink_.AddRow(std::move(file));
    listedAny_ = true;
}

void MftScanner::ListNamedStreams(const RecordRead& read, std::uint64_t recordNumber, const FoundFile& fileRow) {
    // A file spread over records names its streams in its attribute list; any other holds them all.
    if (!summary_.hasAttributeList) streamData_.Gather(read, UINT64_MAX, nullptr, volume_, boot_);
    const std::vector<std::u16string> streams =
        summary_.hasAttributeList ? spread_.streamNames() : streamData_.streamNames();
    const NtfsConditionVolume on = ConditionVolume();
    for (const std::u16string& stream : streams) {
        std::u16string name = name_ + u":" + stream;
        if (!filter_.empty() && name.find(filter_) == std::u16string::npos) continue;
        FoundFile row = fileRow;
        row.name = name;
        if (!row.longName.empty()) row.longName += u":" + stream;
        streamData_.Gather(read, recordNumber, &map_, volume_, boot_, stream);
        const NtfsFileData& data = streamData_.data();
        row.size = data.realSize;
        if (!volume_.unreadable().empty())
            row.extras.SetUnreadable(NtfsUnreadableBytes(volume_, data, boot_.ClusterSize()));
        const NtfsCondition condition = NtfsConditionOf(data, on, row.Unreadable());
        row.conditionPercent = condition.percent;
        row.shortfall = condition.shortfall;
        if (listed_ != nullptr) NoteListedData(data);
        row.extras.SetLocator(NamedStreamLocator{stream});
        sink_.AddRow(std::move(row));
        listedAny_ = true;
    }
}

void MftScanner::NoteSystemRecord(const RecordRead& read, std::uint64_t byteInRun) {
    // Extension records (a base record reference at offset 32) carry no folder of their own.
    if (read.record.Le64(ntfs_record::kBaseRecord) != 0 || read.header.RecordSize() == 0) return;
    const std::uint64_t recordNumber = RecordNumberAt(read, byteInRun);
    if ((read.header.recordFlags & kRecordIsDirectory) != 0)
        folders_.NoteDirectory(recordNumber, read.record, read.header.firstAttributeOffset,
                               (read.header.recordFlags & kRecordInUse) != 0);
    else if (recordNumber == kNtfsBitmapRecord && !bitmap_)
        bitmap_ = LoadNtfsClusterBitmap(volume_, boot_, read.record, read.header.firstAttributeOffset);
}

void MftScanner::ResolveFolders() {
    if (!listedAny_) return;
    // Many rows share a folder; each folder's path is put together once.
    std::unordered_map<std::uint64_t, std::u16string> paths;
    sink_.UpdateRows([&](FoundFile& row) {
        auto [path, added] = paths.try_emplace(row.parentReference);
        if (added) path->second = folders_.PathOf(row.parentReference);
        row.folder = path->second;
    });
}

// The runs of every non-resident data attribute of record 0 are scanned; a resident one has
// no runs and is passed over.
void MftScanner::ScanMftData(const RecordRead& record0) {
    std::optional<NtfsAttribute> attributeList;
    AttributeWalker walker(record0.record, record0.header.firstAttributeOffset);
    while (sink_.KeepGoing()) {
        auto attribute = walker.Next();
        if (!attribute) break;
        if (attribute->Type() == kAttrAttributeList && !attributeList) attributeList = attribute;
        if (attribute->Type() == kAttrData && attribute->IsNonResident()) ScanDataAttributeRuns(*attribute);
    }
    if (attributeList && sink_.KeepGoing()) ScanExtensionRecords(*attributeList, record0.header.RecordSize());
}

void MftScanner::ScanNewPartsOfRun(std::uint64_t vcn, const DataRun& run) {
    if (run.sparse || run.length == 0) {
        runVcn_ = vcn;
        ScanMftRun(run);
        return;
    }
    // The run's clusters minus those of earlier runs, in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> parts{{run.firstCluster, run.firstCluster + run.length}};
    for (const auto& [first, end] : scannedClusters_) {
        std::vector<std::pair<std::int64_t, std::int64_t>> left;
        for (const auto& [partFirst, partEnd] : parts) {
            if (end <= partFirst || first >= partEnd) {
                left.emplace_back(partFirst, partEnd);
                continue;
            }
            if (partFirst < first) left.emplace_back(partFirst, first);
            if (end < partEnd) left.emplace_back(end, partEnd);
        }
        parts = std::move(left);
    }
    scannedClusters_.emplace_back(run.firstCluster, run.firstCluster + run.length);
    for (const auto& [first, end] : parts) {
        runVcn_ = vcn + static_cast<std::uint64_t>(first - run.firstCluster);
        ScanMftRun(DataRun{first, static_cast<std::uint32_t>(end - first), false});
    }
}

void MftScanner::ScanDataAttributeRuns(const NtfsAttribute& attribute) {
    std::uint64_t vcn = attribute.LowestVcn();
    RunListDecoder runs(attribute.RunList());
    while (auto run = runs.Next()) {
        extents_.Add(vcn, *run);
        ScanNewPartsOfRun(vcn, *run);
        vcn += run->length;
    }
    // The MFT may go on beyond a damaged run list; say that its records were not all read.
    if (runs.damaged()) Report(DamageProblem(ProblemSubject::Mft, 0));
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
            Report(IoProblem(read.error().code, 0, ProblemSubject::Mft));
            return;
        }
        nonResidentList = std::move(read).value();
        list = ByteView(nonResidentList);
    } else if (auto value = attributeList.ResidentValue()) {
        list = *value;
    } else {
        Report(DamageProblem(ProblemSubject::Mft, 0));
        return;
    }
    if (recordSize == 0) return;
    AttributeListDecoder entries(list);
    while (sink_.KeepGoing()) {
        auto entry = entries.Next();
        if (!entry) break;
        // Pieces of the unnamed data attribute held elsewhere, each scanned once.
        if (entry->type != kAttrData || entry->nameLength != 0 || entry->recordNumber == 0) continue;
        if (extents_.Holds(entry->startingVcn)) continue;
        ScanExtensionRecord(*entry, recordSize);
    }
}

void MftScanner::ScanExtensionRecord(const AttributeListEntry& entry, std::size_t recordSize) {
    auto offset = extents_.VolumeOffset(entry.recordNumber * recordSize, boot_);
    if (!offset) {  // the record lies in a part of the MFT that no known run holds
        Report(DamageProblem(ProblemSubject::Mft, 0));
        return;
    }
    VolumeRecordSource source(volume_);
    std::vector<std::uint8_t> buffer;
    const RecordRead read = ReadFileRecord(source, *offset, boot_, /*requireSignature=*/true, buffer);
    if (auto problem = UnreadRecordProblem(read, *offset)) {
        sink_.Report(*problem);
        return;
    }
    AttributeWalker walker(read.record, read.header.firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        if (attribute->Type() == kAttrData && attribute->NameLength() == 0 && attribute->IsNonResident() &&
            attribute->LowestVcn() == entry.startingVcn) {
            ScanDataAttributeRuns(*attribute);
            return;
        }
    }
    Report(DamageProblem(ProblemSubject::Mft, *offset));  // the list names a piece the record does not hold
}

}  // namespace

bool NtfsReader::Probe(ByteView head) const { return ClassifyBootSector(head).Accepts(FileSystemKind::Ntfs); }

bool NtfsReader::StructuresHold(Volume& volume, ByteView bootSector) const {
    auto boot = ParseNtfsBootSector(bootSector);
    return boot && LoadMftRecordZero(volume, bootSector, *boot).ok();
}

namespace {

// The MFT scan, for the plain scan (listed null) and the deep one; the deep one also gets the
// volume's $Bitmap back.
ReadOutcome ScanMft(Volume& volume, ByteView bootSector, const NtfsBootSector& boot, std::u16string_view filter,
                    ScanSink& sink, NtfsListedClusters* listed, std::optional<NtfsClusterBitmap>* bitmap) {
    if (boot.LongerThan(volume.Size())) sink.Note(VolumeNote::VolumeCutShort);
    auto record0 = LoadMftRecordZero(volume, bootSector, boot);
    if (!record0.ok()) {
        sink.Report(record0.error());
        return ReadOutcome::Failed;
    }
    const MftRecordZero& zero = **record0;
    if (zero.fromMirror) sink.Note(VolumeNote::MftMirror);
    const MftRecordMap map(volume, boot, zero.runs, zero.read.header.RecordSize());
    sink.BeginListing();
    MftScanner scanner(sink, volume, boot, filter, map, listed);
    scanner.ScanMftData(zero.read);
    scanner.ResolveFolders();
    if (bitmap != nullptr) *bitmap = scanner.TakeBitmap();
    return ReadOutcome::Done;
}

}  // namespace

FileSystemReader::OpenResult NtfsReader::Open(Volume& volume, ByteView head) const {
    auto boot = ParseNtfsBootSector(head);
    if (!boot) return NotThisFileSystemProblem();
    return std::unique_ptr<OpenedFileSystem>(std::make_unique<OpenedNtfs>(volume, head, *boot));
}

ReadOutcome OpenedNtfs::Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const {
    if (depth == ScanDepth::Normal) return ScanMft(volume(), head_, boot_, filter, sink, nullptr, nullptr);
    NtfsListedClusters listed;
    std::optional<NtfsClusterBitmap> bitmap;
    const ReadOutcome outcome = ScanMft(volume(), head_, boot_, filter, sink, &listed, &bitmap);
    if (outcome != ReadOutcome::Done || !sink.KeepGoing()) return outcome;
    // Without the current $Bitmap no cluster is known to be free: nothing more is read.
    if (!bitmap) return outcome;
    return ReadNtfsFreeSpace(volume(), boot_, std::move(*bitmap), std::move(listed), filter, sink);
}

}  // namespace kestrova
