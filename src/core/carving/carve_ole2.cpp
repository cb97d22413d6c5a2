// Compound files (OLE2: DOC, XLS, PPT, MSG, MSI, Thumbs.db): a 512-byte header (its signature,
// version 3 with 512-byte sectors or 4 with 4096-byte ones), then sectors numbered from 0 after
// the header's own. The header names the first 109 sectors of the file allocation table (FAT)
// and the first sector of the DIFAT chain (offsets 0x44, 0x48), whose sectors name the rest;
// the FAT chains the directory, the mini FAT, the mini stream (the root entry's) and every
// stream too large for it. Sectors pass in order but the structure points backwards as well as
// forwards, so sectors that read as a table or as directory entries are held until the FAT says
// what they are. The file ends after the highest sector that a chain, a FAT sector or a DIFAT
// sector reaches: its whole length is what the structure accounts for, so a file after a
// fragment of this one is never taken in. A chain that leaves the FAT, steps on a sector already
// given out, or ends short of its stream's size is no compound file. The type comes from the
// names of the root storage's entries, and an installer from the root entry's class id.
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatOffset = 0x4C;
constexpr std::uint32_t kHeaderDifatEntries = 109;
// Special FAT entries; sector numbers are below them.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// The most sectors a FAT may describe: 4 GiB of 512-byte sectors, 32 GiB of 4096-byte ones.
constexpr std::uint64_t kMaxSectors = std::uint64_t{1} << 23;
// The most bytes of sectors held before the FAT or the directory names them.
constexpr std::size_t kMaxHeldBytes = std::size_t{4} << 20;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kMaxEntries = std::size_t{1} << 16;
// Directory entry fields.
constexpr std::size_t kEntryNameLength = 0x40;
constexpr std::size_t kEntryType = 0x42;
constexpr std::size_t kEntryColour = 0x43;
constexpr std::size_t kEntryLeft = 0x44;
constexpr std::size_t kEntryRight = 0x48;
constexpr std::size_t kEntryChild = 0x4C;
constexpr std::size_t kEntryClassId = 0x50;
constexpr std::size_t kEntryStart = 0x74;
constexpr std::size_t kEntrySize32 = 0x78;
constexpr std::uint8_t kTypeEmpty = 0;
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
// {000C1084-0000-0000-C000-000000000046}, the first three fields little-endian as stored.
constexpr std::uint8_t kInstallerClassId[16] = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// What the header says of the file's layout.
struct Ole2Layout {
    unsigned sectorShift = 9;
    std::uint32_t fatSectors = 0;
    std::uint32_t firstDirectory = 0;
    std::uint32_t miniCutoff = 4096;
    std::uint32_t firstMiniFat = kEndOfChain;
    std::uint32_t miniFatSectors = 0;
    std::uint32_t firstDifat = kEndOfChain;
    std::uint32_t difatSectors = 0;
    std::vector<std::uint32_t> headerFatSectors;

    std::size_t SectorSize() const { return std::size_t{1} << sectorShift; }
    std::uint32_t EntriesPerSector() const { return static_cast<std::uint32_t>(SectorSize() / 4); }
    // Sectors the FAT describes: no sector number reaches past them.
    std::uint64_t Capacity() const { return std::uint64_t{fatSectors} * EntriesPerSector(); }
};

bool IsSector(std::uint32_t value, std::uint64_t capacity) { return value <= kMaxRegularSector && value < capacity; }

// A sector that may be part of the FAT or the DIFAT: sector numbers within the FAT and special
// entries only, and not all zeros (no FAT chains every sector to sector 0).
bool LooksLikeTable(ByteView sector, std::uint64_t capacity) {
    bool nonZero = false;
    for (std::size_t at = 0; at + 4 <= sector.size(); at += 4) {
        const std::uint32_t value = sector.Le32(at);
        if (value < kDifatSector && !IsSector(value, capacity)) return false;
        nonZero = nonZero || value != 0;
    }
    return nonZero;
}

// A sector that may hold directory entries: each names a known type and a name of even length
// up to 64 bytes, and one is not empty.
bool LooksLikeDirectory(ByteView sector) {
    bool any = false;
    for (std::size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize) {
        const ByteView entry = sector.Sub(at, kEntrySize);
        const std::uint8_t type = entry.Le8(kEntryType);
        const std::uint16_t nameLength = entry.Le16(kEntryNameLength);
        if (type != kTypeEmpty && type != kTypeStorage && type != kTypeStream && type != kTypeRoot) return false;
        if (nameLength > 64 || nameLength % 2 != 0 || entry.Le8(kEntryColour) > 1) return false;
        any = any || type != kTypeEmpty;
    }
    return any;
}

std::optional<Ole2Layout> ReadLayout(ByteView header) {
    if (!header.Has(0, kHeaderSize) || !std::equal(std::begin(kSignature), std::end(kSignature), header.data()))
        return std::nullopt;
    const std::uint16_t major = header.Le16(0x1A);
    Ole2Layout layout;
    layout.sectorShift = header.Le16(0x1E);
    if (header.Le16(0x1C) != 0xFFFE || header.Le16(0x20) != 6) return std::nullopt;
    if (!(major == 3 && layout.sectorShift == 9) && !(major == 4 && layout.sectorShift == 12)) return std::nullopt;
    if (major == 3 && header.Le32(0x28) != 0) return std::nullopt;  // directory sector count: v4 only
    layout.fatSectors = header.Le32(0x2C);
    layout.firstDirectory = header.Le32(0x30);
    layout.miniCutoff = header.Le32(0x38);
    layout.firstMiniFat = header.Le32(0x3C);
    layout.miniFatSectors = header.Le32(0x40);
    layout.firstDifat = header.Le32(0x44);
    layout.difatSectors = header.Le32(0x48);
    const std::uint64_t capacity = layout.Capacity();
    if (layout.fatSectors == 0 || capacity > kMaxSectors || layout.miniCutoff != 4096) return std::nullopt;
    if (!IsSector(layout.firstDirectory, capacity)) return std::nullopt;
    // The DIFAT chain names what the header's 109 entries do not, each sector all but one entry.
    const std::uint64_t beyondHeader =
        layout.fatSectors > kHeaderDifatEntries ? layout.fatSectors - kHeaderDifatEntries : 0;
    const std::uint32_t perDifat = layout.EntriesPerSector() - 1;
    if (layout.difatSectors != (beyondHeader + perDifat - 1) / perDifat) return std::nullopt;
    if ((layout.difatSectors == 0) != (layout.firstDifat == kEndOfChain || layout.firstDifat == kFreeSector))
        return std::nullopt;
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
        const std::uint32_t value = header.Le32(kHeaderDifatOffset + 4 * std::size_t{i});
        if (i < layout.fatSectors) {
            if (!IsSector(value, capacity)) return std::nullopt;
            layout.headerFatSectors.push_back(value);
        } else if (value != kFreeSector) {
            return std::nullopt;
        }
    }
    return layout;
}

struct DirectoryEntry {
    std::string name;  // the UTF-16 name's units below 0x80, others as '?'
    std::uint8_t type = kTypeEmpty;
    std::uint32_t left = kNoEntry;
    std::uint32_t right = kNoEntry;
    std::uint32_t child = kNoEntry;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    bool installer = false;  // the class id of an installer database
};

DirectoryEntry ReadEntry(ByteView entry, bool version4) {
    DirectoryEntry read;
    read.type = entry.Le8(kEntryType);
    const std::size_t units = std::min<std::size_t>(entry.Le16(kEntryNameLength) / 2, 32);
    for (std::size_t i = 0; i + 1 < units; ++i) {  // the last unit is the terminating zero
        const std::uint16_t unit = entry.Le16(2 * i);
        read.name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    read.left = entry.Le32(kEntryLeft);
    read.right = entry.Le32(kEntryRight);
    read.child = entry.Le32(kEntryChild);
    read.start = entry.Le32(kEntryStart);
    // Version 3 writers may leave the high half of the size undefined.
    read.size = version4 ? entry.Le64(kEntrySize32) : entry.Le32(kEntrySize32);
    const ByteView classId = entry.Sub(kEntryClassId, sizeof kInstallerClassId);
    read.installer = classId.size() == sizeof kInstallerClassId &&
                     std::equal(std::begin(kInstallerClassId), std::end(kInstallerClassId), classId.data());
    return read;
}

class Ole2Candidate final : public StepCandidate {
public:
    explicit Ole2Candidate(Ole2Layout layout) : layout_(std::move(layout)), capacity_(layout_.Capacity()) {}
    std::string_view Extension() const override { return extension_; }
    bool HasProvenEnd() const override { return end_ != 0; }

private:
    enum class Role : std::uint8_t { Fat, Difat, Directory };
    struct Wanted {
        Role role;
        std::uint32_t slot;  // which FAT sector (in DIFAT order) or which directory sector
    };
    enum class State : std::uint8_t { Header, HeaderRest, Sectors, Tail };

    Step Begin() override { return Need(kHeaderSize); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Header:
                for (std::uint32_t slot = 0; slot < layout_.headerFatSectors.size(); ++slot)
                    Want(layout_.headerFatSectors[slot], {Role::Fat, slot});
                fatNamed_ = static_cast<std::uint32_t>(layout_.headerFatSectors.size());
                fatSectors_ = layout_.headerFatSectors;
                difatNext_ = layout_.firstDifat;
                if (layout_.difatSectors > 0) Want(layout_.firstDifat, {Role::Difat, 0});
                if (layout_.SectorSize() > kHeaderSize) {
                    state_ = State::HeaderRest;
                    return Pass(layout_.SectorSize() - kHeaderSize);
                }
                state_ = State::Sectors;
                return Need(layout_.SectorSize());
            case State::HeaderRest:
                state_ = State::Sectors;
                return Need(layout_.SectorSize());
            case State::Sectors:
                return Sector(bytes);
            case State::Tail:
                return End();
        }
        return Fail();
    }

    Step Sector(ByteView sector) {
        const std::uint32_t index = next_++;
        if (const auto wanted = wanted_.find(index); wanted != wanted_.end()) {
            ready_.push_back({wanted->second, std::vector<std::uint8_t>(sector.data(), sector.data() + sector.size())});
            wanted_.erase(wanted);
        } else if (held_.size() * layout_.SectorSize() < kMaxHeldBytes &&
                   (LooksLikeTable(sector, capacity_) || LooksLikeDirectory(sector))) {
            held_.emplace(index, std::vector<std::uint8_t>(sector.data(), sector.data() + sector.size()));
        }
        if (!Deliver()) return Fail();
        if (end_ == 0) return next_ >= capacity_ ? Fail() : Need(layout_.SectorSize());
        const std::uint64_t here = position();
        if (end_ < here) return Fail();
        state_ = State::Tail;
        return Pass(end_ - here);
    }

    // Asks for a sector in a role: one already passed must have been held.
    void Want(std::uint32_t index, Wanted role) {
        if (index < next_) {
            const auto held = held_.find(index);
            if (held == held_.end()) {
                broken_ = true;
                return;
            }
            ready_.push_back({role, held->second});
            return;
        }
        if (!wanted_.emplace(index, role).second) broken_ = true;  // one sector in two roles
    }

    // Takes in the sectors that have come, and what they lead to; false once the structure breaks.
    bool Deliver() {
        while (!ready_.empty() && !broken_) {
            const auto [role, bytes] = std::move(ready_.front());
            ready_.pop_front();
            const ByteView sector(bytes);
            switch (role.role) {
                case Role::Fat:
                    // Grown as its sectors come, so a header that claims a huge FAT costs
                    // nothing until those sectors are there.
                    fat_.resize(
                        std::max<std::size_t>(fat_.size(), std::size_t{role.slot + 1} * layout_.EntriesPerSector()),
                        kFreeSector);
                    for (std::uint32_t i = 0; i < layout_.EntriesPerSector(); ++i)
                        fat_[std::size_t{role.slot} * layout_.EntriesPerSector() + i] = sector.Le32(4 * std::size_t{i});
                    ++fatFilled_;
                    break;
                case Role::Difat:
                    TakeDifat(sector);
                    break;
                case Role::Directory:
                    directory_[role.slot] = bytes;
                    ++directoryFilled_;
                    break;
            }
            if (!broken_ && !directoryNamed_ && FatWhole()) NameDirectory();
            if (!broken_ && directoryNamed_ && directoryFilled_ == directory_.size()) Conclude();
        }
        return !broken_;
    }

    void TakeDifat(ByteView sector) {
        ++difatRead_;
        const std::uint32_t last = layout_.EntriesPerSector() - 1;
        for (std::uint32_t i = 0; i < last; ++i) {
            const std::uint32_t value = sector.Le32(4 * std::size_t{i});
            if (fatNamed_ == layout_.fatSectors) {
                if (value != kFreeSector) broken_ = true;
                continue;
            }
            if (!IsSector(value, capacity_)) {
                broken_ = true;
                return;
            }
            fatSectors_.push_back(value);
            Want(value, {Role::Fat, fatNamed_++});
        }
        const std::uint32_t following = sector.Le32(4 * std::size_t{last});
        difatChain_.push_back(difatNext_);
        if (difatRead_ == layout_.difatSectors) return;
        // The chain is as long as the header counts, so a loop in it runs out.
        if (!IsSector(following, capacity_)) {
            broken_ = true;
            return;
        }
        difatNext_ = following;
        Want(following, {Role::Difat, 0});
    }

    bool FatWhole() const {
        return difatRead_ == layout_.difatSectors && fatNamed_ == layout_.fatSectors &&
               fatFilled_ == layout_.fatSectors;
    }

    // Marks a sector as given out; false when a chain, a FAT or a DIFAT sector had it already.
    bool Use(std::uint32_t sector) {
        if (used_[sector]) return false;
        used_[sector] = true;
        highest_ = std::max(highest_, sector);
        return true;
    }

    // The chain from first through the FAT, marking its sectors; at least minimum sectors long.
    // Empty and broken_ set when it leaves the FAT or steps on a sector given out.
    std::vector<std::uint32_t> Chain(std::uint32_t first, std::uint64_t minimum) {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t at = first; at != kEndOfChain; at = fat_[at]) {
            if (!IsSector(at, fat_.size()) || !Use(at)) {
                broken_ = true;
                return {};
            }
            chain.push_back(at);
        }
        if (chain.size() < minimum) broken_ = true;
        return chain;
    }

    void NameDirectory() {
        directoryNamed_ = true;
        fat_.resize(capacity_, kFreeSector);
        used_.assign(capacity_, false);
        // FAT and DIFAT sectors are given out too, and the FAT says so.
        for (const auto& [index, marked] : FatAndDifatSectors()) {
            if (fat_[index] != marked || !Use(index)) {
                broken_ = true;
                return;
            }
        }
        const std::vector<std::uint32_t> chain = Chain(layout_.firstDirectory, 1);
        if (broken_) return;
        if (chain.size() * (layout_.SectorSize() / kEntrySize) > kMaxEntries) {
            broken_ = true;
            return;
        }
        directory_.assign(chain.size(), {});
        for (std::uint32_t slot = 0; slot < chain.size(); ++slot) Want(chain[slot], {Role::Directory, slot});
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> FatAndDifatSectors() const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sectors;
        for (std::uint32_t index : fatSectors_) sectors.emplace_back(index, kFatSector);
        for (std::uint32_t index : difatChain_) sectors.emplace_back(index, kDifatSector);
        return sectors;
    }

    void Conclude() {
        const bool version4 = layout_.sectorShift == 12;
        std::vector<DirectoryEntry> entries;
        for (const std::vector<std::uint8_t>& sector : directory_)
            for (std::size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize)
                entries.push_back(ReadEntry(ByteView(sector).Sub(at, kEntrySize), version4));
        if (entries.empty() || entries[0].type != kTypeRoot) {
            broken_ = true;
            return;
        }
        const std::uint64_t sectorSize = layout_.SectorSize();
        const auto sectorsOf = [sectorSize](std::uint64_t size) { return (size + sectorSize - 1) / sectorSize; };
        if (layout_.miniFatSectors > 0) Chain(layout_.firstMiniFat, layout_.miniFatSectors);
        if (entries[0].size > 0) Chain(entries[0].start, sectorsOf(entries[0].size));
        for (std::size_t i = 1; i < entries.size() && !broken_; ++i) {
            const DirectoryEntry& entry = entries[i];
            if (entry.type == kTypeStream && entry.size >= layout_.miniCutoff)
                Chain(entry.start, sectorsOf(entry.size));
        }
        if (broken_) return;
        extension_ = TypeOf(entries);
        end_ = (std::uint64_t{highest_} + 2) * sectorSize;
    }

    // The names of the root storage's own entries (its red-black tree, each entry once).
    static std::string_view TypeOf(const std::vector<DirectoryEntry>& entries) {
        if (entries[0].installer) return "MSI";
        std::vector<bool> seen(entries.size(), false);
        std::vector<std::uint32_t> pending{entries[0].child};
        std::string_view type = "OLE";
        while (!pending.empty()) {
            const std::uint32_t id = pending.back();
            pending.pop_back();
            if (id >= entries.size() || seen[id]) continue;
            seen[id] = true;
            const DirectoryEntry& entry = entries[id];
            pending.push_back(entry.left);
            pending.push_back(entry.right);
            const std::string_view name = entry.name;
            if (name == "WordDocument") return "DOC";
            if (name == "Workbook" || name == "Book") return "XLS";
            if (name == "PowerPoint Document") return "PPT";
            if (name.starts_with("__substg1.0_")) return "MSG";
            if (name == "Catalog") type = "DB";
        }
        return type;
    }

    Ole2Layout layout_;
    State state_ = State::Header;
    std::uint64_t capacity_;          // the sectors the FAT describes
    std::vector<std::uint32_t> fat_;  // the FAT as its sectors come, free where none has
    std::map<std::uint32_t, Wanted> wanted_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> held_;
    std::deque<std::pair<Wanted, std::vector<std::uint8_t>>> ready_;
    std::vector<std::uint32_t> fatSectors_;  // the FAT's sectors, in DIFAT order
    std::vector<std::uint32_t> difatChain_;  // the DIFAT's sectors
    std::vector<std::vector<std::uint8_t>> directory_;
    std::vector<bool> used_;
    std::uint32_t next_ = 0;  // the number of the next sector to pass
    std::uint32_t fatNamed_ = 0;
    std::uint32_t fatFilled_ = 0;
    std::uint32_t difatRead_ = 0;
    std::uint32_t difatNext_ = 0;
    std::size_t directoryFilled_ = 0;
    bool directoryNamed_ = false;
    bool broken_ = false;
    std::uint32_t highest_ = 0;
    std::uint64_t end_ = 0;
    std::string_view extension_ = "OLE";
};

class Ole2FormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        std::optional<Ole2Layout> layout = ReadLayout(sector);
        if (!layout) return nullptr;
        return std::make_unique<Ole2Candidate>(std::move(*layout));
    }
};

}  // namespace

const CarvedFormat& Ole2Format() {
    static const Ole2FormatImpl format;
    return format;
}

}  // namespace kestrova
