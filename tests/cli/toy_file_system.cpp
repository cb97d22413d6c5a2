/*
 * Builds small volumes of an invented file system and teaches the program to read them, through a
 * signature that recognizes the boot sector and a reader that lists and lays out files.
 * MakeToyVolume writes the same offsets that the signature and EntryAt read, so a change to the
 * layout has to be made on both sides. Registration comes first, since Probe goes through the
 * classifier. A scan then records where each deleted entry lies, and Layout returns to that place
 * to find the file's bytes. A counter of openings, shared by the whole process, lets tests see how
 * often a volume is opened.
 */
#include "cli/toy_file_system.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "recovery/file_system_dispatch.h"
#include "volume/boot_sector.h"
#include "volume/file_system_signature.h"

namespace kestrova::testing {

namespace {

// Eight characters, the two spaces included. The comparisons and copies use sizeof minus 1 to
// leave out the closing zero.
constexpr char kToyName[] = "KTOYFS  ";
constexpr std::size_t kOemName = 3;
constexpr std::size_t kTotalSectors = 40;
constexpr char kDirectoryMagic[] = "TOYDIR01";
// 20 bytes of name, 4 of first sector, 4 of size and the deleted flag at 28; the last three bytes
// are unused. The magic takes the first slot of the directory, so 512 / 32 - 1 = 15 entries fit.
constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kNameLength = 20;
constexpr std::uint64_t kFirstDataSector = 8;

// Serves as both accepts and claims in the signature: the name alone decides.
bool Accepts(ByteView sector) { return sector.Equals(kOemName, kToyName, sizeof kToyName - 1); }

std::uint64_t DescribedSize(ByteView sector) { return std::uint64_t{sector.Le32(kTotalSectors)} * kToySector; }

std::vector<std::uint64_t> BackupOffsets(std::uint64_t) { return {kToyBackupSector * kToySector}; }

bool BackupFits(Volume&, std::uint64_t, ByteView) { return true; }

// The reverse of BackupOffsets: a copy found at byte 1049600 belongs to a volume that starts 1024
// bytes earlier, at 1048576. A position below 1024 has no such start, and the unsigned subtraction
// would wrap around to a huge one.
std::optional<std::uint64_t> StartOfBackupAt(ByteView, std::uint64_t position) {
    if (position < kToyBackupSector * kToySector) return std::nullopt;
    return position - kToyBackupSector * kToySector;
}

const FileSystemSignature& ToySignature() {
    // Built on the first call and kept until the program ends, so the reference stays valid after
    // registration.
    static const FileSystemSignature signature{
        .kind = kToyKind,
        .name = "TOYFS",
        .accepts = Accepts,
        .claims = Accepts,
        .describedSize = DescribedSize,
        .backupOffsets = BackupOffsets,
        .backupFits = BackupFits,
        .backupLeads = true,
        .startOfBackupAt = StartOfBackupAt,
    };
    return signature;
}

struct ToyEntry {
    std::string name;
    std::uint32_t firstSector = 0;
    std::uint32_t size = 0;
    bool deleted = false;
};

// An empty result stands for every failure: a read error, a short read or a missing magic.
// StructuresHold, Scan and Layout all test for just that.
std::vector<std::uint8_t> ReadDirectory(Volume& volume) {
    std::vector<std::uint8_t> sector(kToySector);
    auto read = volume.ReadAt(kToySector, sector);
    if (!read.ok() || read.value() != sector.size()) return {};
    if (!ByteView(sector).Equals(0, kDirectoryMagic, sizeof kDirectoryMagic - 1)) return {};
    return sector;
}

// The caller makes sure that all 32 bytes from at on lie inside the directory. A name of the full
// 20 bytes has no closing zero, so the length limit ends it.
ToyEntry EntryAt(ByteView directory, std::size_t at) {
    ToyEntry entry;
    std::size_t length = 0;
    while (length < kNameLength && directory.Le8(at + length) != 0) ++length;
    entry.name.assign(reinterpret_cast<const char*>(directory.Sub(at, length).data()), length);
    entry.firstSector = directory.Le32(at + kNameLength);
    entry.size = directory.Le32(at + kNameLength + 4);
    entry.deleted = directory.Le8(at + kNameLength + 8) != 0;
    return entry;
}

// The toy's head describes nothing beyond its name: opened, it reads its directory at every scan
// and layout.
class OpenedToy final : public OpenedFileSystem {
public:
    explicit OpenedToy(Volume& volume) : OpenedFileSystem(volume) {}

    ReadOutcome Scan(std::u16string_view filter, ScanDepth, ScanSink& sink) const override {
        const std::vector<std::uint8_t> directory = ReadDirectory(volume());
        if (directory.empty()) {
            ReadProblem problem;
            problem.kind = ProblemKind::Damage;
            sink.Report(problem);
            return ReadOutcome::Failed;
        }
        // Comes before the first row, and only once the directory has been read; a failed scan
        // reports its problem without starting a listing.
        sink.BeginListing();
        for (std::size_t at = kEntrySize; at + kEntrySize <= directory.size(); at += kEntrySize) {
            const ToyEntry entry = EntryAt(directory, at);
            if (entry.name.empty()) break;
            const std::u16string name = Widen(entry.name);
            // The comparison is case-sensitive, and an empty filter matches every name.
            if (!entry.deleted || name.find(filter) == std::u16string::npos) continue;
            FoundFile file;
            file.name = name;
            file.folder.assign(1, u'/');
            file.size = entry.size;
            file.position = static_cast<std::int64_t>(kToySector);
            // The link between a row and its entry: Layout takes the sector offset off again to
            // find the slot. The first entry lies at 512 + 32 = 544.
            file.entryPosition = static_cast<std::int64_t>(kToySector + at);
            file.fileSystem = kToyKind;
            file.conditionPercent = 100;
            sink.AddRow(std::move(file));
        }
        return ReadOutcome::Done;
    }

    // Reads the directory afresh and compares the name in the slot with the row's. A volume
    // changed since the scan thus gives a problem instead of another file's bytes.
    LayoutResult Layout(const FoundFile& file) const override {
        const std::vector<std::uint8_t> directory = ReadDirectory(volume());
        const auto at = static_cast<std::size_t>(file.entryPosition) - kToySector;
        if (directory.empty() || at + kEntrySize > directory.size() ||
            Widen(EntryAt(directory, at).name) != file.name.view()) {
            ReadProblem problem;
            problem.kind = ProblemKind::EntryChanged;
            return problem;
        }
        const ToyEntry entry = EntryAt(directory, at);
        FileLayout layout;
        // First sector 8 becomes byte 4096. The length is the exact size, so the unused rest of
        // the last sector is not restored.
        layout.AddData(entry.firstSector * kToySector, entry.size);
        layout.realSize = entry.size;
        return layout;
    }
};

std::size_t openings = 0;

class ToyReader final : public FileSystemReader {
public:
    FileSystemKind Kind() const override { return kToyKind; }
    // Depends on the registered signature: the classifier has to know the toy before this can be
    // true.
    bool Probe(ByteView head) const override { return ClassifyBootSector(head).Accepts(kToyKind); }
    bool StructuresHold(Volume& volume, ByteView) const override { return !ReadDirectory(volume).empty(); }
    OpenResult Open(Volume& volume, ByteView) const override {
        ++openings;
        return std::unique_ptr<OpenedFileSystem>(std::make_unique<OpenedToy>(volume));
    }
};

void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (unsigned index = 0; index < 4; ++index) bytes[at + index] = static_cast<std::uint8_t>(value >> (8 * index));
}

}  // namespace

std::size_t ToyOpenings() { return openings; }

void RegisterToyFileSystem() {
    // Static like the signature, so each call hands over the same two objects, and both outlive
    // the tests that use them.
    static const ToyReader reader;
    RegisterFileSystem(ToySignature(), reader);
}

// Callers keep to 15 files, the slots of the one directory sector, and choose sectors large enough
// for all the contents; the copies below are not bounded by the volume's size.
std::vector<std::uint8_t> MakeToyVolume(std::uint32_t sectors, const std::vector<ToyFile>& files) {
    std::vector<std::uint8_t> volume(sectors * kToySector);
    std::memcpy(&volume[kOemName], kToyName, sizeof kToyName - 1);
    PutLe32(volume, kTotalSectors, sectors);
    volume[510] = 0x55;
    volume[511] = 0xAA;
    // Must follow the four writes above, so that the backup carries the name, the size and the end
    // mark too.
    std::copy_n(volume.begin(), kToySector, volume.begin() + kToyBackupSector * kToySector);
    std::memcpy(&volume[kToySector], kDirectoryMagic, sizeof kDirectoryMagic - 1);
    std::uint64_t nextSector = kFirstDataSector;
    std::size_t at = kToySector + kEntrySize;
    for (const ToyFile& file : files) {
        // A longer name is cut at 20 bytes. A shorter one is ended by the zeros the volume was
        // filled with, and those also end the list after the last entry.
        std::memcpy(&volume[at], file.name.data(), std::min(file.name.size(), kNameLength));
        PutLe32(volume, at + kNameLength, static_cast<std::uint32_t>(nextSector));
        PutLe32(volume, at + kNameLength + 4, static_cast<std::uint32_t>(file.bytes.size()));
        volume[at + kNameLength + 8] = file.deleted ? 1 : 0;
        std::copy(file.bytes.begin(), file.bytes.end(),
                  volume.begin() + static_cast<std::ptrdiff_t>(nextSector * kToySector));
        // Rounds up to whole sectors: 700 bytes give (700 + 511) / 512 = 2, so the file after one
        // at sector 8 starts at sector 10.
        nextSector += (file.bytes.size() + kToySector - 1) / kToySector;
        at += kEntrySize;
    }
    return volume;
}

}  // namespace kestrova::testing
