#include "ntfs/ntfs_previous_records.h"

#include <algorithm>

#include "base/text.h"
#include "ntfs/ntfs_folders.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_record_summary.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_time.h"

namespace kestrova {

namespace {

constexpr std::size_t kStride = kUpdateSequenceStride;

std::uint64_t SeenKey(std::uint64_t number, std::uint16_t sequence) { return number << 16 | sequence; }

// Whether the folder record is still the one a reference names: the same sequence number, or,
// for a folder deleted before the format, the next one (freeing a record raises it, skipping 0).
// A reference with sequence 0 checks nothing.
bool StillTheFolder(const PreviousRecord& folder, std::uint16_t wanted) {
    if (wanted == 0 || folder.sequence == wanted) return true;
    if ((folder.flags & kRecordInUse) != 0) return false;
    return folder.sequence == static_cast<std::uint16_t>(wanted == 0xFFFF ? 1 : wanted + 1);
}

// The clusters of VCNs [0, clusters) along the runs, bounded by the volume, and of those the
// ones lost: in use now, or past the volume's end; a hole holds none. covered: the VCNs the
// runs give before a gap, or before their clusters outnumber the volume's.
struct ClusterCount {
    std::uint64_t total = 0;
    std::uint64_t lost = 0;
    std::uint64_t covered = 0;
    bool damaged = false;
};

ClusterCount CountClusters(const std::vector<PlacedRun>& runs, std::uint64_t clusters,
                           const PreviousRecordFinder::CurrentVolume& volume) {
    ClusterCount count;
    VolumeRunBounds bounds(volume.clusters);
    for (const PlacedRun& placed : runs) {
        if (count.covered >= clusters || placed.firstVcn > count.covered || bounds.exhausted()) break;
        const std::uint64_t skip = count.covered - placed.firstVcn;
        if (skip >= placed.run.length) continue;
        const auto admitted =
            bounds.Admit(placed.run, skip, std::min<std::uint64_t>(placed.run.length - skip, clusters - count.covered));
        count.covered += admitted.Total();
        if (placed.run.sparse) continue;
        count.total += admitted.Total();
        count.lost += admitted.pastVolume;
        if (admitted.onVolume > 0)
            count.lost += volume.inUse(static_cast<std::uint64_t>(placed.run.firstCluster) + skip, admitted.onVolume);
    }
    count.damaged = bounds.damaged();
    return count;
}

}  // namespace

std::optional<FileRecordHeader> CheckPreviousRecord(ByteView bytes, std::vector<std::uint8_t>& fixed) {
    if (!bytes.Equals(ntfs_record::kSignature, "FILE", 4)) return std::nullopt;
    const FileRecordHeader header = ReadFileRecordHeader(bytes);
    const std::size_t size = header.RecordSize();
    if (size == 0 || size > kMaxFileRecordSize || size > bytes.size()) return std::nullopt;
    if (bytes.Le32(ntfs_record::kAllocatedSize) != size) return std::nullopt;
    if (header.usaOffset < kRecordNumberOffset + 4 || header.usaOffset % 2 != 0 ||
        std::size_t{header.usaOffset} + 2 * std::size_t{header.usaCount} > size)
        return std::nullopt;
    if (header.firstAttributeOffset >= size || bytes.Le32(ntfs_record::kUsedSize) > size) return std::nullopt;
    // Each stride ends with the sequence's check value until the fix-ups put the words back.
    const std::uint16_t check = bytes.Le16(header.usaOffset);
    for (std::size_t stride = 1; stride < header.usaCount; ++stride)
        if (bytes.Le16(stride * kStride - 2) != check) return std::nullopt;
    fixed.assign(bytes.data(), bytes.data() + size);
    ApplyFixups(std::span<std::uint8_t>(fixed), header);
    return header;
}

void PreviousRecordFinder::Feed(std::uint64_t offset, ByteView bytes) {
    if (!carry_.empty()) {
        // A record that began at the end of the last bytes: completed only by bytes that follow
        // them directly; after a gap its rest is not in the free space.
        if (carryOffset_ + carry_.size() == offset) {
            const std::size_t carried = carry_.size();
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
            for (std::size_t at = 0; at + kStride <= carried.size(); at += kStride)
                if (auto header = CheckPreviousRecord(carried.From(at), fixed_))
                    Take(carryOffset_ + at, ByteView(fixed_), *header);
            carry_.clear();
        }
    }
    const std::size_t left = FindRecords(offset, bytes, 0);
    if (left < bytes.size()) {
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
    // A file with many attributes may keep its name in an extension record too.
    {
        RecordSummary summary;
        SummarizeRecord(record, header.firstAttributeOffset, summary);
        if (const FileNameValue* listed = summary.ListedName()) {
            found.name = listed->Name();
            found.parentReference = listed->parentReference;
            if (const FileNameValue* longName = summary.LongNameForAlias()) found.longName = longName->Name();
        }
        found.times = summary.times;
    }
    AttributeWalker walker(record, header.firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        if (attribute->Type() != kAttrData || attribute->NameLength() != 0) continue;
        found.hasData = true;
        if (!attribute->IsNonResident()) {
            found.resident = found.sizeKnown = true;
            found.size = attribute->ValueLength();
            continue;
        }
        if (attribute->LowestVcn() == 0) {
            found.sizeKnown = true;
            found.size = attribute->RealSize();
        }
        AppendPlacedRuns(attribute->RunList(), attribute->LowestVcn(), found.runs);
    }
    if ((found.flags & kRecordIsDirectory) != 0 && !found.name.empty() && found.baseReference == 0)
        folders_.try_emplace(number, records_.size());
    records_.push_back(std::move(found));
}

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

std::vector<FoundFile> PreviousRecordFinder::Rows(const CurrentVolume& volume, std::u16string_view filter) const {
    const std::uint64_t clusterSize = volume.clusterSize;
    // Extension records by their base record's number.
    std::unordered_multimap<std::uint64_t, std::size_t> extensions;
    for (std::size_t index = 0; index < records_.size(); ++index)
        if (records_[index].baseReference != 0)
            extensions.emplace(RecordNumberOf(records_[index].baseReference), index);

    std::vector<FoundFile> rows;
    std::unordered_map<std::uint64_t, std::u16string> paths;  // many files share a folder
    for (const PreviousRecord& base : records_) {
        if (base.baseReference != 0 || (base.flags & kRecordIsDirectory) != 0) continue;
        const PreviousRecord* named = base.name.empty() ? nullptr : &base;
        PreviousRecordLocator locator;
        locator.clusterSize = clusterSize;
        locator.recordSize = base.recordSize;
        std::vector<PlacedRun> runs = base.runs;
        bool hasData = base.hasData;
        bool sizeKnown = base.sizeKnown;
        std::uint64_t size = base.size;
        auto [first, last] = extensions.equal_range(base.number);
        for (auto joined = first; joined != last; ++joined) {
            const PreviousRecord& extension = records_[joined->second];
            const std::uint16_t wanted = SequenceOf(extension.baseReference);
            if (wanted != 0 && wanted != base.sequence) continue;
            locator.extensionRecords.push_back(extension.offset);
            if (named == nullptr && !extension.name.empty()) named = &extension;
            hasData = hasData || extension.hasData;
            if (!sizeKnown && extension.sizeKnown) {
                sizeKnown = true;
                size = extension.size;
            }
            runs.insert(runs.end(), extension.runs.begin(), extension.runs.end());
        }
        if (!hasData || named == nullptr) continue;
        if (!filter.empty() && named->name.find(filter) == std::u16string::npos) continue;
        std::sort(locator.extensionRecords.begin(), locator.extensionRecords.end());
        std::stable_sort(runs.begin(), runs.end(),
                         [](const PlacedRun& a, const PlacedRun& b) { return a.firstVcn < b.firstVcn; });

        FoundFile row;
        row.name = RowText(named->name);
        row.longName = named->longName;
        row.fileSystem = FileSystemKind::Ntfs;
        row.position = row.entryPosition = static_cast<std::int64_t>(base.offset);
        row.parentReference = named->parentReference;
        row.size = size;
        auto [path, added] = paths.try_emplace(named->parentReference);
        if (added) path->second = FolderPathOf(named->parentReference);
        row.folder = path->second;
        if (base.times) {
            if (auto seconds = FiletimeToUnixSeconds(base.times->recordChange)) row.time = LocalTimeOf(*seconds);
            if (auto seconds = FiletimeToUnixSeconds(base.times->dataChange)) {
                row.unixTime = *seconds;
                row.hasUnixTime = true;
            }
        }
        // Clusters the current volume uses now hold its bytes, not the old file's.
        if (base.resident || size == 0 || clusterSize == 0) {
            row.conditionPercent = 100;
        } else {
            const std::uint64_t clusters = size / clusterSize + (size % clusterSize != 0);
            const ClusterCount count = CountClusters(runs, clusters, volume);
            std::uint64_t percent = count.total == 0 ? 100 : (count.total - count.lost) * 100 / count.total;
            if (count.damaged) {
                percent = percent * count.covered / clusters;
                row.shortfall = RestoreShortfall::RunsLeaveVolume;
            }
            row.conditionPercent = static_cast<std::int8_t>(percent);
        }
        row.extras.SetLocator(std::move(locator));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kestrova
