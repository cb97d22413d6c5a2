#include "volume/lost_volume_search.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "volume/backup_boot_sector.h"
#include "volume/file_system_signature.h"
#include "volume/range_volume.h"

namespace kestrova {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
// Where partitioning tools start volumes: 1 MiB (today's tools), a track of 63 sectors and a
// cylinder of 255 x 63 sectors (the tools of the CHS era).
constexpr std::uint64_t kTrack = 63 * kSector;
constexpr std::uint64_t kCylinder = 16065 * kSector;
constexpr std::uint64_t kBoundaries[] = {kMebibyte, kTrack, kCylinder};
// The stretch at the start of each gap whose boundaries the quick search reads.
constexpr std::uint64_t kQuickStretch = 16 * kMebibyte;
constexpr std::size_t kThoroughReadSize = kMebibyte;
constexpr std::size_t kSignatureOffset = 510;  // 0x55, 0xAA ends every boot sector and its copies

// The first multiple of unit at or after value; nothing past the 64-bit end.
std::optional<std::uint64_t> NextMultiple(std::uint64_t value, std::uint64_t unit) {
    const std::uint64_t rest = value % unit;
    if (rest == 0) return value;
    if (value > UINT64_MAX - (unit - rest)) return std::nullopt;
    return value + (unit - rest);
}

bool HasBootSignature(ByteView sector) {
    return sector.Le8(kSignatureOffset) == 0x55 && sector.Le8(kSignatureOffset + 1) == 0xAA;
}

class Searcher {
public:
    Searcher(Volume& disk, const std::vector<DiskStretch>& gaps, const VolumeConfirmer& confirm)
        : disk_(disk), gaps_(gaps), confirm_(confirm) {}

    // Reads the place for a volume's own boot sector, then for the copies just after it.
    bool ProbeStart(std::uint64_t start) {
        if (start >= disk_.Size() || found_.count(start) != 0 || InsideFound(start)) return false;
        RangeVolume range(disk_, start, disk_.Size() - start);
        auto head = ReadVolumeHead(range);
        if (head.ok() && head->size() >= kBootSectorSize && Take(start, *head, BootSectorCopy::Primary)) return true;
        for (const VolumeHead& copy : ReadLeadingBackupBootSectors(range))
            if (Take(start, copy.bytes, BootSectorCopy::Backup)) return true;
        return false;
    }

    // A boot sector (or a copy) read at position: the volume it begins, or the one whose backup
    // it is.
    void ConsiderSector(std::uint64_t position) {
        if (found_.count(position) != 0 || InsideFound(position)) return;
        std::vector<std::uint8_t> head(kVolumeHeadSize);
        auto read = disk_.ReadAt(position, head);
        if (!read.ok() || read.value() < kBootSectorSize) return;
        head.resize(read.value());
        const FileSystemKind kind = ClassifyBootSector(head).kind;
        if (kind == FileSystemKind::None || Take(position, head, BootSectorCopy::Primary)) return;
        const auto start = StartOfBackupAt(head, kind, position);
        if (!start || found_.count(*start) != 0 || !InGap(*start)) return;
        if (!BootRegionHolds(disk_, position, head, kind)) return;
        Take(*start, head, BootSectorCopy::Backup);
    }

    // The start a backup boot sector kept in a volume's last sector (NTFS's), found in the last
    // sector before end, points to.
    std::optional<std::uint64_t> StartBefore(std::uint64_t end) {
        for (const FileSystemSignature* signature : FileSystemSignatures())
            if (signature->startBeforeEnd != nullptr)
                if (auto start = signature->startBeforeEnd(disk_, end)) return start;
        return std::nullopt;
    }

    bool InGap(std::uint64_t offset) const {
        return std::any_of(gaps_.begin(), gaps_.end(),
                           [offset](const DiskStretch& gap) { return offset >= gap.start && offset < gap.end; });
    }
    // The end of the found volume that holds offset (its start included); nothing when none does.
    std::optional<std::uint64_t> EndOfFoundAt(std::uint64_t offset) const {
        auto after = found_.upper_bound(offset);
        if (after == found_.begin()) return std::nullopt;
        const FoundVolume& volume = std::prev(after)->second;
        if (offset - volume.start < volume.size) return volume.start + volume.size;
        return std::nullopt;
    }
    const FoundVolume* At(std::uint64_t start) const {
        auto found = found_.find(start);
        return found == found_.end() ? nullptr : &found->second;
    }
    std::vector<FoundVolume> Found() const {
        std::vector<FoundVolume> volumes;
        for (const auto& [start, volume] : found_) volumes.push_back(volume);
        return volumes;
    }

private:
    // Strictly inside a found volume: a volume stored in a file on it is none of the disk's.
    bool InsideFound(std::uint64_t offset) const {
        auto end = EndOfFoundAt(offset);
        return end && found_.count(offset) == 0;
    }

    bool Take(std::uint64_t start, ByteView head, BootSectorCopy copy) {
        const FileSystemKind kind = ClassifyBootSector(head).kind;
        const std::uint64_t size = DescribedVolumeSize(head, kind);
        if (kind == FileSystemKind::None || size == 0 || !confirm_(disk_, start, head)) return false;
        found_[start] = FoundVolume{start, size, kind, copy};
        return true;
    }

    Volume& disk_;
    const std::vector<DiskStretch>& gaps_;
    const VolumeConfirmer& confirm_;
    std::map<std::uint64_t, FoundVolume> found_;
};

// The places the quick search reads first in a gap: its start, and the boundaries of its first
// 16 MiB.
void AddGapStarts(const DiskStretch& gap, std::set<std::uint64_t>& places) {
    places.insert(gap.start);
    const std::uint64_t stretchEnd = gap.end - gap.start > kQuickStretch ? gap.start + kQuickStretch : gap.end;
    for (std::uint64_t unit : kBoundaries)
        for (auto place = NextMultiple(gap.start, unit); place && *place < stretchEnd; place = *place + unit)
            places.insert(*place);
}

// After a volume: its end's next sector and the next boundaries of each kind.
void AddPlacesAfter(std::uint64_t end, std::set<std::uint64_t>& places) {
    places.insert(end);
    for (std::uint64_t unit : kBoundaries)
        if (auto place = NextMultiple(end, unit)) places.insert(*place);
}

}  // namespace

std::vector<DiskStretch> GapsBetween(std::vector<DiskStretch> used, std::uint64_t diskSize) {
    std::sort(used.begin(), used.end(), [](const DiskStretch& a, const DiskStretch& b) { return a.start < b.start; });
    std::vector<DiskStretch> gaps;
    std::uint64_t from = 0;
    for (const DiskStretch& stretch : used) {
        if (stretch.start > from) gaps.push_back({from, std::min(stretch.start, diskSize)});
        from = std::max(from, stretch.end);
        if (from >= diskSize) break;
    }
    if (from < diskSize) gaps.push_back({from, diskSize});
    gaps.erase(std::remove_if(gaps.begin(), gaps.end(), [](const DiskStretch& gap) { return gap.start >= gap.end; }),
               gaps.end());
    return gaps;
}

std::vector<FoundVolume> QuickSearchLostVolumes(Volume& disk, const std::vector<DiskStretch>& gaps,
                                                const VolumeConfirmer& confirm) {
    Searcher searcher(disk, gaps, confirm);
    std::set<std::uint64_t> places;
    for (const DiskStretch& gap : gaps) {
        AddGapStarts(gap, places);
        if (auto start = searcher.StartBefore(gap.end); start && searcher.InGap(*start)) places.insert(*start);
    }
    // In start order; the places after a volume join the ones still to read.
    while (!places.empty()) {
        const std::uint64_t place = *places.begin();
        places.erase(places.begin());
        if (!searcher.InGap(place) || !searcher.ProbeStart(place)) continue;
        const FoundVolume* volume = searcher.At(place);
        if (volume->size <= UINT64_MAX - place) AddPlacesAfter(place + volume->size, places);
    }
    return searcher.Found();
}

std::vector<FoundVolume> ThoroughSearchLostVolumes(Volume& disk, const std::vector<DiskStretch>& gaps,
                                                   const VolumeConfirmer& confirm, Progress* progress,
                                                   bool& cancelled) {
    cancelled = false;
    Searcher searcher(disk, gaps, confirm);
    std::vector<std::uint8_t> block(kThoroughReadSize);
    for (const DiskStretch& gap : gaps) {
        std::uint64_t offset = gap.start;
        while (offset < gap.end) {
            if (progress != nullptr && !progress->Step(offset, disk.Size())) {
                cancelled = true;
                return searcher.Found();
            }
            if (auto end = searcher.EndOfFoundAt(offset)) {  // a volume found is passed over whole
                offset = *end;
                continue;
            }
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), gap.end - offset));
            auto read = disk.ReadAt(offset, std::span(block.data(), length));
            // An unreadable stretch holds nothing to find; the search goes on after it.
            const std::size_t got = read.ok() ? read.value() : 0;
            std::uint64_t next = offset + length;
            for (std::size_t at = 0; at + kBootSectorSize <= got; at += kSector) {
                if (!HasBootSignature(ByteView(block.data() + at, kBootSectorSize))) continue;
                searcher.ConsiderSector(offset + at);
                // The volume holds this sector: the reading goes on at its end.
                if (auto end = searcher.EndOfFoundAt(offset + at)) {
                    next = *end;
                    break;
                }
            }
            offset = next;
        }
    }
    if (progress != nullptr) progress->Step(disk.Size(), disk.Size());
    return searcher.Found();
}

}  // namespace kestrova
