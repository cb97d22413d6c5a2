#include "ntfs/ntfs_previous_records.h"

#include <algorithm>

#include "base/text.h"
#include "ntfs/ntfs_condition.h"
#include "ntfs/ntfs_file_data.h"
#include "ntfs/ntfs_folders.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_record_summary.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_time.h"
#include "ntfs/ntfs_unreadable.h"

namespace kestrova {

namespace {

constexpr std::size_t kStride = kUpdateSequenceStride;

// The number is read as 32 bits, so the shift loses none of it: record 30 with sequence 2 gives 30
// * 65536 + 2 = 1966082.
std::uint64_t SeenKey(std::uint64_t number, std::uint16_t sequence) { return number << 16 | sequence; }

// Whether the folder record is still the one a reference names: the same sequence number, or,
// for a folder deleted before the format, the next one (freeing a record raises it, skipping 0).
// A reference with sequence 0 checks nothing.
bool StillTheFolder(const PreviousRecord& folder, std::uint16_t wanted) {
    if (wanted == 0 || folder.sequence == wanted) return true;
    if ((folder.flags & kRecordInUse) != 0) return false;
    // A freed folder referenced with sequence 5 is accepted at 6, and one referenced with 0xFFFF
    // at 1.
    return folder.sequence == static_cast<std::uint16_t>(wanted == 0xFFFF ? 1 : wanted + 1);
}

// The count of the free space read, as the condition code asks for free clusters.
class ClustersLeftFree final : public NtfsFreeClusters {
public:
    explicit ClustersLeftFree(const PreviousRecordFinder::ClustersInUse& inUse) : inUse_(inUse) {}
    std::uint64_t CountFree(std::uint64_t first, std::uint64_t count) const override {
        return count - std::min(count, inUse_(first, count));
    }

private:
    const PreviousRecordFinder::ClustersInUse& inUse_;
};

// The cluster at which the record's unnamed data starts, from the first run of its piece at VCN 0.
std::optional<std::uint64_t> FirstDataCluster(ByteView record, std::size_t firstAttributeOffset) {
    AttributeWalker walker(record, firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        if (attribute->Type() != kAttrData || attribute->NameLength() != 0) continue;
        if (!attribute->IsNonResident() || attribute->LowestVcn() != 0) return std::nullopt;
        RunListDecoder runs(attribute->RunList());
        auto first = runs.Next();
        if (!first || first->sparse || first->firstCluster < 0) return std::nullopt;
        return static_cast<std::uint64_t>(first->firstCluster);
    }
    return std::nullopt;
}

}  // namespace

// fixed is written only after the last check has passed; a refused candidate leaves it as it was.
std::optional<FileRecordHeader> CheckPreviousRecord(ByteView bytes, std::vector<std::uint8_t>& fixed) {
    if (!bytes.Equals(ntfs_record::kSignature, "FILE", 4)) return std::nullopt;
    const FileRecordHeader header = ReadFileRecordHeader(bytes);
    const std::size_t size = header.RecordSize();
    if (size == 0 || size > kMaxFileRecordSize || size > bytes.size()) return std::nullopt;
    if (bytes.Le32(ntfs_record::kAllocatedSize) != size) return std::nullopt;
    // The array has to start behind the four-byte record number at 44, so at 48 or later, and end
    // inside the record.
    if (header.usaOffset < kRecordNumberOffset + 4 || header.usaOffset % 2 != 0 ||
        std::size_t{header.usaOffset} + 2 * std::size_t{header.usaCount} > size)
        return std::nullopt;
    if (header.firstAttributeOffset >= size || bytes.Le32(ntfs_record::kUsedSize) > size) return std::nullopt;
    // Each stride ends with the sequence's check value until the fix-ups put the words back.
    const std::uint16_t check = bytes.Le16(header.usaOffset);
    // A record of 1024 bytes has a count of 3: the check value itself and two saved words, so the
    // words at 510 and 1022 are compared.
    for (std::size_t stride = 1; stride < header.usaCount; ++stride)
        if (bytes.Le16(stride * kStride - 2) != check) return std::nullopt;
    // The fix-ups go into a copy, since bytes is only a view of the caller's data, and they come
    // last because they overwrite the check values compared above.
    fixed.assign(bytes.data(), bytes.data() + size);
    ApplyFixups(std::span<std::uint8_t>(fixed), header);
    return header;
}

// Finish calls this with no bytes at an offset that does not continue the carried ones, which
// sends carry_ through the gap branch and empties it.
void PreviousRecordFinder::Feed(std::uint64_t offset, ByteView bytes) {
    if (!carry_.empty()) {
        // A record that began at the end of the last bytes: completed only by bytes that follow
        // them directly; after a gap its rest is not in the free space.
        if (carryOffset_ + carry_.size() == offset) {
            // Taken before the insert, which makes carry_ longer: the loop below looks only at
            // boundaries in the carried part, as FindRecords covers those of the new bytes.
            const std::size_t carried = carry_.size();
            // kMaxFileRecordSize more bytes are enough for a record that begins in the carried
            // part, as a larger one is refused.
            carry_.insert(carry_.end(), bytes.data(), bytes.data() + std::min(bytes.size(), kMaxFileRecordSize));
            std::vector<std::uint8_t> joined = std::move(carry_);
            carry_.clear();
            const ByteView all(joined);
            for (std::size_t at = 0; at < carried; at += kStride)
                if (auto header = CheckPreviousRecord(all.From(at), fixed_))
                    Take(carryOffset_ + at, ByteView(fixed_), *header);
        } else {
            // The records that lie whole in what was carried are still looked at.
            const ByteView carried(carry_);
            // The first carried candidate claims more bytes than there are, but a later boundary
            // can still hold a whole record: with 2048 bytes carried, one of 1024 bytes may start
            // at 1024.
            for (std::size_t at = 0; at + kStride <= carried.size(); at += kStride)
                if (auto header = CheckPreviousRecord(carried.From(at), fixed_))
                    Take(carryOffset_ + at, ByteView(fixed_), *header);
            carry_.clear();
        }
    }
    const std::size_t left = FindRecords(offset, bytes, 0);
    if (left < bytes.size()) {
        // The boundaries after left have not been looked at either, so everything from there to
        // the end is carried.
        carry_.assign(bytes.data() + left, bytes.data() + bytes.size());
        carryOffset_ = offset + left;
    }
}

std::size_t PreviousRecordFinder::FindRecords(std::uint64_t offset, ByteView bytes, std::size_t first) {
    for (std::size_t at = first; at + kStride <= bytes.size(); at += kStride) {
        // The signature alone costs one compare per boundary; most boundaries end here.
        if (!bytes.Equals(at, "FILE", 4)) continue;
        const ByteView candidate = bytes.From(at);
        const FileRecordHeader header = ReadFileRecordHeader(candidate);
        // Decided before the full check, which would refuse a record cut off by the end of bytes.
        // A size above the maximum is not waited for; it falls through and is refused.
        if (header.RecordSize() > candidate.size() && header.RecordSize() <= kMaxFileRecordSize)
            return at;  // its end is in the next bytes
        if (auto checked = CheckPreviousRecord(candidate, fixed_)) Take(offset + at, ByteView(fixed_), *checked);
    }
    return bytes.size();
}

void PreviousRecordFinder::Take(std::uint64_t offset, ByteView record, const FileRecordHeader& header) {
    const std::uint64_t number = record.Le32(kRecordNumberOffset);
    if (number < kFirstUserRecord) return;
    const std::uint16_t sequence = record.Le16(ntfs_record::kSequenceNumber);
    if (!seen_.try_emplace(SeenKey(number, sequence), records_.size()).second) return;

    PreviousRecord found;
    found.offset = offset;
    found.number = number;
    found.sequence = sequence;
    found.flags = header.recordFlags;
    found.recordSize = static_cast<std::uint32_t>(header.RecordSize());
    found.baseReference = record.Le64(ntfs_record::kBaseRecord);
    if ((found.flags & kRecordIsDirectory) != 0) {
        RecordSummary summary;
        SummarizeRecord(record, header.firstAttributeOffset, summary);
        if (const FileNameValue* listed = summary.ListedName()) {
            found.name = listed->Name();
            found.parentReference = listed->parentReference;
        }
        if (!found.name.empty() && found.baseReference == 0) folders_.try_emplace(number, records_.size());
    } else if (found.baseReference == 0) {
        found.firstDataCluster = FirstDataCluster(record, header.firstAttributeOffset);
    }
    records_.push_back(std::move(found));
}

// Climbs from the parent reference to the root, collecting names from the inside out, then writes
// them in reverse.
std::u16string PreviousRecordFinder::FolderPathOf(std::uint64_t parentReference) const {
    std::vector<const std::u16string*> names;  // from the file's folder up
    std::vector<std::uint64_t> visited;
    std::uint64_t reference = parentReference;
    std::optional<std::uint64_t> missing;
    for (unsigned depth = 0;; ++depth) {
        const std::uint64_t number = RecordNumberOf(reference);
        if (number == kNtfsRootRecord) break;
        auto folder = folders_.find(number);
        const bool loops = std::find(visited.begin(), visited.end(), number) != visited.end();
        if (depth >= NtfsFolderMap::kMaxDepth || loops || folder == folders_.end() ||
            !StillTheFolder(records_[folder->second], SequenceOf(reference))) {
            // Names collected so far are kept below the folder that stopped the climb: for b in a,
            // whose parent 40 was not found, the path ends in "/(folder 40)/a/b".
            missing = number;
            break;
        }
        visited.push_back(number);
        const PreviousRecord& record = records_[folder->second];
        names.push_back(&record.name);
        reference = record.parentReference;
    }
    std::u16string path = kPreviousFileSystemFolder;
    if (missing) path += u"/(folder " + Widen(std::to_string(*missing)) + u")";
    for (auto name = names.rbegin(); name != names.rend(); ++name) path += u"/" + **name;
    return path;
}

std::vector<std::uint64_t> PreviousRecordFinder::ExtensionsOf(
    const PreviousRecord& base, const std::unordered_multimap<std::uint64_t, std::size_t>& byBase) const {
    std::vector<std::uint64_t> offsets;
    auto [first, last] = byBase.equal_range(base.number);
    for (auto joined = first; joined != last; ++joined) {
        const PreviousRecord& extension = records_[joined->second];
        const std::uint16_t wanted = SequenceOf(extension.baseReference);
        if (wanted == 0 || wanted == base.sequence) offsets.push_back(extension.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

namespace {

// The records are read again in volume order, and most lie side by side in the old MFT: one
// read of a window holds many of them.
class RecordWindow {
public:
    explicit RecordWindow(Volume& volume) : volume_(volume) {}

    // Reads the record at offset again into buffer, through CheckPreviousRecord.
    std::optional<RecordRead> Read(std::uint64_t offset, std::uint64_t recordSize, std::vector<std::uint8_t>& buffer) {
        if (recordSize == 0 || recordSize > kMaxFileRecordSize) return std::nullopt;
        if (offset < start_ || offset - start_ > bytes_.size() || bytes_.size() - (offset - start_) < recordSize)
            Fill(offset, recordSize);
        if (offset < start_ || offset - start_ > bytes_.size() || bytes_.size() - (offset - start_) < recordSize)
            return std::nullopt;
        const ByteView raw = ByteView(bytes_).Sub(static_cast<std::size_t>(offset - start_), recordSize);
        auto header = CheckPreviousRecord(raw, buffer);
        if (!header) return std::nullopt;
        RecordRead record;
        record.kind = RecordReadKind::Record;
        record.header = *header;
        record.record = ByteView(buffer);
        return record;
    }

private:
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    void Fill(std::uint64_t offset, std::uint64_t recordSize) {
        const std::uint64_t left = offset < volume_.Size() ? volume_.Size() - offset : 0;
        bytes_.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(kWindowBytes, recordSize), left)));
        start_ = offset;
        auto read = volume_.ReadAt(offset, std::span<std::uint8_t>(bytes_));
        // A window that meets an unreadable stretch falls back to the record alone.
        if (read.ok() && read.value() == bytes_.size()) return;
        bytes_.resize(static_cast<std::size_t>(std::min(recordSize, left)));
        read = volume_.ReadAt(offset, std::span<std::uint8_t>(bytes_));
        if (!read.ok() || read.value() != bytes_.size()) bytes_.clear();
    }

    Volume& volume_;
    std::uint64_t start_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// A file of the previous file system read again: its base record and the extension records
// joined to it, each in a buffer of its own (the gathered views point into them).
struct PreviousFileRecords {
    std::vector<std::uint8_t> baseBuffer;
    std::optional<RecordRead> base;
    std::vector<std::vector<std::uint8_t>> extensionBuffers;
    std::vector<RecordRead> extensions;

    bool Read(RecordWindow& window, const PreviousRecord& record, const std::vector<std::uint64_t>& extensionOffsets) {
        base = window.Read(record.offset, record.recordSize, baseBuffer);
        if (!base) return false;
        extensionBuffers.resize(extensionOffsets.size());
        extensions.clear();
        // One that can no longer be read leaves its runs out, and the condition says so.
        for (std::size_t index = 0; index < extensionOffsets.size(); ++index)
            if (auto read = window.Read(extensionOffsets[index], record.recordSize, extensionBuffers[index]))
                extensions.push_back(*read);
        return true;
    }
};

// The row's bytes in unreadable ranges and its condition, as the MFT scan counts them.
void SetCondition(FoundFile& row, const NtfsFileData& data, Volume& volume, const NtfsConditionVolume& on) {
    row.size = data.realSize;
    if (!volume.unreadable().empty()) row.extras.SetUnreadable(NtfsUnreadableBytes(volume, data, on.clusterSize));
    const NtfsCondition condition = NtfsConditionOf(data, on, row.Unreadable());
    row.conditionPercent = condition.percent;
    row.shortfall = condition.shortfall;
}

}  // namespace

std::vector<FoundFile> PreviousRecordFinder::Rows(const CurrentVolume& volume, std::u16string_view filter) const {
    std::vector<FoundFile> rows;
    if (volume.volume == nullptr) return rows;
    // Clusters the current volume uses now hold its bytes, not the old file's.
    const ClustersLeftFree leftFree(volume.inUse);
    const NtfsConditionVolume on{volume.clusterSize, volume.clusters, &leftFree};
    // Extension records by their base record's number.
    std::unordered_multimap<std::uint64_t, std::size_t> extensions;
    for (std::size_t index = 0; index < records_.size(); ++index)
        if (records_[index].baseReference != 0)
            extensions.emplace(RecordNumberOf(records_[index].baseReference), index);

    std::unordered_map<std::uint64_t, std::u16string> paths;  // many files share a folder
    RecordWindow window(*volume.volume);
    PreviousFileRecords read;
    NtfsFileRecords gathered;
    RecordSummary summary;
    for (const PreviousRecord& base : records_) {
        if (base.baseReference != 0 || (base.flags & kRecordIsDirectory) != 0) continue;
        PreviousRecordLocator locator;
        locator.clusterSize = volume.clusterSize;
        locator.recordSize = base.recordSize;
        locator.extensionRecords = ExtensionsOf(base, extensions);
        if (!read.Read(window, base, locator.extensionRecords)) continue;
        const ByteView record = read.base->record;
        const std::size_t firstAttribute = read.base->header.firstAttributeOffset;
        gathered.GatherJoined(record, firstAttribute, read.extensions);
        // A file with many attributes may keep its name in an extension record.
        SummarizeRecord(record, firstAttribute, summary);
        summary.names = gathered.names();
        const FileNameValue* listed = summary.ListedName();
        if (listed == nullptr) continue;
        const std::u16string name = listed->Name();
        const std::vector<std::u16string> streams = gathered.streamNames();
        const bool nameMatches = filter.empty() || name.find(filter) != std::u16string::npos;
        if (!gathered.data().found || !nameMatches) {
            if (streams.empty()) continue;
        }

        FoundFile row;
        row.name = RowText(name);
        if (const FileNameValue* longName = summary.LongNameForAlias()) row.longName = longName->Name();
        row.fileSystem = FileSystemKind::Ntfs;
        row.position = row.entryPosition = static_cast<std::int64_t>(base.offset);
        row.parentReference = listed->parentReference;
        auto [path, added] = paths.try_emplace(listed->parentReference);
        if (added) path->second = FolderPathOf(listed->parentReference);
        row.folder = path->second;
        if (summary.times) {
            if (auto seconds = FiletimeToUnixSeconds(summary.times->recordChange)) row.time = LocalTimeOf(*seconds);
            if (auto seconds = FiletimeToUnixSeconds(summary.times->dataChange)) {
                row.unixTime = *seconds;
                row.hasUnixTime = true;
            }
        }
        // The stream rows share the file's names, times and folder, and follow its row.
        const FoundFile streamBase = row;
        if (gathered.data().found && nameMatches) {
            SetCondition(row, gathered.data(), *volume.volume, on);
            row.extras.SetLocator(locator);
            rows.push_back(std::move(row));
        }
        for (const std::u16string& stream : streams) {
            std::u16string streamName = name + u":" + stream;
            if (!filter.empty() && streamName.find(filter) == std::u16string::npos) continue;
            gathered.GatherJoined(record, firstAttribute, read.extensions, stream);
            if (!gathered.data().found) continue;
            FoundFile streamRow = streamBase;
            streamRow.name = RowText(streamName);
            if (!streamRow.longName.empty()) streamRow.longName += u":" + stream;
            SetCondition(streamRow, gathered.data(), *volume.volume, on);
            PreviousRecordLocator streamLocator = locator;
            streamLocator.stream = stream;
            streamRow.extras.SetLocator(std::move(streamLocator));
            rows.push_back(std::move(streamRow));
        }
    }
    return rows;
}

std::optional<RecordRead> ReadPreviousRecord(Volume& volume, std::uint64_t offset, std::uint64_t recordSize,
                                             std::vector<std::uint8_t>& buffer) {
    if (recordSize == 0 || recordSize > kMaxFileRecordSize) return std::nullopt;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(recordSize));
    auto read = volume.ReadAt(offset, std::span<std::uint8_t>(raw));
    if (!read.ok() || read.value() != raw.size()) return std::nullopt;
    auto header = CheckPreviousRecord(ByteView(raw), buffer);
    if (!header) return std::nullopt;
    RecordRead record;
    record.kind = RecordReadKind::Record;
    record.header = *header;
    record.record = ByteView(buffer);
    return record;
}

}  // namespace kestrova
