#include "ntfs/ntfs_file_data.h"

#include <algorithm>

#include "ntfs/ntfs_attribute_list.h"
#include "ntfs/ntfs_folders.h"
#include "ntfs/ntfs_layout.h"

namespace kestrova {

namespace {

// An attribute list longer than this is damage: a record holds a few hundred attributes at most.
constexpr std::size_t kMaxAttributeListBytes = std::size_t{1} << 20;
// No file needs more extension records than this; a list naming more is damage.
constexpr std::size_t kMaxExtensionRecords = 4096;
// A file carries a few named streams at most; a record or list naming more is damage, and each
// one listed would be a row.
constexpr std::size_t kMaxNamedStreams = 256;

bool IsUnnamedData(const NtfsAttribute& attribute) {
    return attribute.Type() == kAttrData && attribute.NameLength() == 0;
}

}  // namespace

std::optional<std::vector<PlacedRun>> MftRecordMap::MftRuns(const RecordRead& record0) {
    AttributeWalker walker(record0.record, record0.header.firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        if (!IsUnnamedData(*attribute) || !attribute->IsNonResident()) continue;
        std::vector<PlacedRun> runs;
        AppendPlacedRuns(attribute->RunList(), attribute->LowestVcn(), runs);
        if (runs.empty()) return std::nullopt;
        return runs;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> MftRecordMap::RecordOffset(std::uint64_t recordNumber) const {
    if (boot_.ClusterSize() == 0 || recordSize_ == 0 || recordNumber > UINT64_MAX / recordSize_) return std::nullopt;
    return extents_.VolumeOffset(recordNumber * recordSize_, boot_);
}

std::optional<std::uint64_t> MftRecordMap::RecordNumberAt(std::uint64_t volumeOffset) const {
    const std::uint64_t clusterSize = boot_.ClusterSize();
    if (clusterSize == 0 || recordSize_ == 0) return std::nullopt;
    for (const PlacedRun& placed : runs_) {
        auto start = ClusterByteOffset(boot_, placed.run.firstCluster);
        if (placed.run.sparse || !start.ok() || start.value() < 0) continue;
        const auto first = static_cast<std::uint64_t>(start.value());
        const std::uint64_t bytes = std::uint64_t{placed.run.length} * clusterSize;
        if (volumeOffset < first || volumeOffset - first >= bytes) continue;
        if (placed.firstVcn > UINT64_MAX / clusterSize) return std::nullopt;
        return (placed.firstVcn * clusterSize + (volumeOffset - first)) / recordSize_;
    }
    return std::nullopt;
}

std::optional<RecordRead> MftRecordMap::Read(std::uint64_t recordNumber, std::vector<std::uint8_t>& buffer) const {
    auto offset = RecordOffset(recordNumber);
    if (!offset) return std::nullopt;
    VolumeRecordSource source(volume_);
    RecordRead read = ReadFileRecord(source, *offset, boot_, /*requireSignature=*/true, buffer);
    if (read.kind != RecordReadKind::Record) return std::nullopt;
    return read;
}

std::uint64_t NtfsFileData::CoveredClusters(std::uint64_t count) const {
    std::uint64_t covered = 0;
    for (const PlacedRun& placed : runs) {
        if (covered >= count) break;
        if (placed.firstVcn > covered) break;  // a gap: what follows is not the file's next cluster
        covered = std::max(covered, placed.firstVcn + placed.run.length);
    }
    return std::min(covered, count);
}

bool NtfsFileRecords::IsWantedData(std::uint32_t type, std::uint8_t nameLength, ByteView name) const {
    // A stream's name must lie whole inside its attribute or list entry; the unnamed one's is empty.
    return type == kAttrData && name.size() == std::size_t{nameLength} * 2 && Utf16LeEquals(name, stream_);
}

void NtfsFileRecords::NoteStreamName(ByteView name) {
    // A name that does not lie inside its attribute or list entry names nothing a row can find.
    if (name.size() == 0 || streamNames_.size() >= kMaxNamedStreams) return;
    std::u16string text = Utf16LeText(name);
    if (std::find(streamNames_.begin(), streamNames_.end(), text) == streamNames_.end())
        streamNames_.push_back(std::move(text));
}

void NtfsFileRecords::TakeData(const NtfsAttribute& attribute) {
    if (!attribute.IsNonResident()) {
        // A resident value is the whole stream; it is never split over records.
        if (data_.found) return;
        auto value = attribute.ResidentValue();
        data_.found = data_.resident = true;
        if (!value) {
            data_.runsDamaged = true;
            return;
        }
        data_.residentValue = *value;
        data_.realSize = data_.initializedSize = value->size();
        return;
    }
    if (data_.resident) return;
    data_.found = true;
    if (attribute.LowestVcn() == 0) {
        data_.realSize = attribute.RealSize();
        data_.initializedSize = std::min(attribute.InitializedSize(), attribute.RealSize());
        data_.flags = attribute.Flags();
        data_.compressionUnitShift = attribute.CompressionUnitShift();
    }
    if (!AppendPlacedRuns(attribute.RunList(), attribute.LowestVcn(), data_.runs)) data_.runsDamaged = true;
}

void NtfsFileRecords::TakeAttributes(ByteView record, std::size_t firstAttributeOffset, bool takeNames) {
    AttributeWalker walker(record, firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        if (attribute->Type() == kAttrFileName && takeNames) {
            if (auto name = DecodeFileName(*attribute)) names_.push_back(*name);
        } else if (attribute->Type() == kAttrData) {
            if (attribute->NameLength() != 0) NoteStreamName(attribute->NameBytes());
            if (IsWantedData(kAttrData, attribute->NameLength(), attribute->NameBytes())) TakeData(*attribute);
        }
    }
}

void NtfsFileRecords::Gather(const RecordRead& base, std::uint64_t baseRecordNumber, const MftRecordMap* map,
                             Volume& volume, const NtfsBootSector& boot, std::u16string_view stream) {
    stream_ = stream;
    names_.clear();
    streamNames_.clear();
    data_ = NtfsFileData{};
    hasAttributeList_ = false;
    buffers_.clear();
    std::optional<NtfsAttribute> list;
    AttributeWalker walker(base.record, base.header.firstAttributeOffset);
    while (auto attribute = walker.Next())
        if (attribute->Type() == kAttrAttributeList && !list) list = attribute;
    TakeAttributes(base.record, base.header.firstAttributeOffset, /*takeNames=*/true);
    if (!list) {
        std::sort(data_.runs.begin(), data_.runs.end(),
                  [](const PlacedRun& a, const PlacedRun& b) { return a.firstVcn < b.firstVcn; });
        return;
    }
    hasAttributeList_ = true;
    ByteView listBytes;
    if (list->IsNonResident()) {
        auto read = ReadNonResidentValue(volume, boot, *list, kMaxAttributeListBytes);
        if (read.ok()) {
            listBuffer_ = std::move(read).value();
        } else {
            listBuffer_.clear();
            data_.runsDamaged = true;
        }
        listBytes = ByteView(listBuffer_);
    } else if (auto value = list->ResidentValue()) {
        listBytes = *value;
    }
    if (map != nullptr)
        GatherFromList(listBytes, baseRecordNumber, *map);
    else
        data_.runsDamaged = true;
    std::stable_sort(data_.runs.begin(), data_.runs.end(),
                     [](const PlacedRun& a, const PlacedRun& b) { return a.firstVcn < b.firstVcn; });
}

void NtfsFileRecords::GatherJoined(ByteView base, std::size_t firstAttributeOffset,
                                   const std::vector<RecordRead>& extensions, std::u16string_view stream) {
    stream_ = stream;
    names_.clear();
    streamNames_.clear();
    data_ = NtfsFileData{};
    hasAttributeList_ = false;
    buffers_.clear();
    TakeAttributes(base, firstAttributeOffset, /*takeNames=*/true);
    for (const RecordRead& extension : extensions)
        TakeAttributes(extension.record, extension.header.firstAttributeOffset, /*takeNames=*/true);
    std::stable_sort(data_.runs.begin(), data_.runs.end(),
                     [](const PlacedRun& a, const PlacedRun& b) { return a.firstVcn < b.firstVcn; });
}

void NtfsFileRecords::GatherFromList(ByteView list, std::uint64_t baseRecordNumber, const MftRecordMap& map) {
    // Each extension record is read once, however many of its attributes the list names.
    std::vector<std::uint64_t> taken{baseRecordNumber};
    AttributeListDecoder entries(list);
    while (auto entry = entries.Next()) {
        if (entry->type == kAttrData && entry->nameLength != 0) NoteStreamName(entry->name);
        const bool wanted = entry->type == kAttrFileName || IsWantedData(entry->type, entry->nameLength, entry->name);
        if (!wanted || std::find(taken.begin(), taken.end(), entry->recordNumber) != taken.end()) continue;
        if (taken.size() > kMaxExtensionRecords) break;
        taken.push_back(entry->recordNumber);
        std::vector<std::uint8_t> buffer;
        auto read = map.Read(entry->recordNumber, buffer);
        // The record must still be this file's: its sequence number is the list's, or one
        // higher once Windows freed it (never 0), and it names this base record.
        const bool usable = read && read->record.Has(0, ntfs_record::kBaseRecord + 8) &&
                            RecordNumberOf(read->record.Le64(ntfs_record::kBaseRecord)) == baseRecordNumber;
        const std::uint16_t sequence = usable ? read->record.Le16(ntfs_record::kSequenceNumber) : 0;
        if (!usable || sequence == 0 ||
            (sequence != entry->sequence && sequence != static_cast<std::uint16_t>(entry->sequence + 1))) {
            if (entry->type == kAttrData) data_.runsDamaged = true;
            continue;
        }
        const std::size_t firstAttribute = read->header.firstAttributeOffset;
        buffers_.push_back(std::move(buffer));
        // The views of the record now point into the buffer kept here (its bytes did not move).
        ByteView record(buffers_.back().data(), read->record.size());
        TakeAttributes(record, firstAttribute, /*takeNames=*/true);
    }
}

}  // namespace kestrova
