// Hand-made FAT32 volumes for the cases no formatter produces (loops, bad cluster numbers,
// impossible geometry, failing reads), and a harness that runs the session's commands on an
// in-memory volume or on a fixture image with the recording window layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "recovery/session.h"
#include "support/recording_host.h"
#include "volume/backup_boot_sector.h"
#include "volume/fd_volume.h"
#include "volume/memory_volume.h"

namespace kestrova::testing {

// Times as FAT stores them: 2010-11-29 16:20:38.
constexpr std::uint16_t kCraftedDate = (30 << 9) | (11 << 5) | 29;
constexpr std::uint16_t kCraftedTime = (16 << 11) | (20 << 5) | 19;

struct CraftedEntry {
    std::string name;  // 11 bytes: 8 base + 3 extension, space padded
    std::uint8_t attributes = 0x20;
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;
    std::uint16_t time = kCraftedTime;
    std::uint16_t date = kCraftedDate;
};

inline CraftedEntry FileEntry(std::string name, std::uint32_t cluster, std::uint32_t size) {
    return CraftedEntry{std::move(name), 0x20, cluster, size};
}
inline CraftedEntry DirEntry(std::string name, std::uint32_t cluster) {
    return CraftedEntry{std::move(name), 0x10, cluster, 0};
}
// The name with the deleted mark in its first byte.
inline std::string Deleted(std::string name) {
    name[0] = static_cast<char>(0xE5);
    return name;
}

class CraftedFat32 {
public:
    struct Layout {
        std::uint16_t bytesPerSector = 512;
        std::uint8_t sectorsPerCluster = 1;
        std::uint32_t clusters = 64;
        std::uint16_t reservedSectors = 4;
        std::uint8_t numberOfFats = 2;
        std::uint32_t rootCluster = 2;
        std::string oemName = "MSWIN4.1";
    };

    explicit CraftedFat32(Layout layout) : layout_(std::move(layout)) {
        const std::uint64_t bytesPerSector = layout_.bytesPerSector;
        sectorsPerFat_ = static_cast<std::uint32_t>(((layout_.clusters + 2) * 4 + bytesPerSector - 1) / bytesPerSector);
        bytes.assign(DataStart() + std::uint64_t{layout_.clusters} * ClusterSize(), 0);
        bytes[0] = 0xEB;
        bytes[1] = 0x58;
        bytes[2] = 0x90;
        for (std::size_t i = 0; i < 8; ++i) bytes[3 + i] = static_cast<std::uint8_t>(layout_.oemName[i]);
        StoreLe(bytes, 11, layout_.bytesPerSector, 2);
        StoreLe(bytes, 13, layout_.sectorsPerCluster, 1);
        StoreLe(bytes, 14, layout_.reservedSectors, 2);
        StoreLe(bytes, 16, layout_.numberOfFats, 1);
        StoreLe(bytes, 32, bytes.size() / bytesPerSector, 4);
        StoreLe(bytes, 36, sectorsPerFat_, 4);
        StoreLe(bytes, 44, layout_.rootCluster, 4);
        // The type label every FAT32 formatter writes; messages name the file system by it.
        for (std::size_t i = 0; i < 8; ++i) bytes[82 + i] = static_cast<std::uint8_t>("FAT32   "[i]);
        StoreLe(bytes, 510, 0xAA55, 2);
        SetFat(0, 0x0FFFFFF8);
        SetFat(1, 0x0FFFFFFF);
        SetFat(layout_.rootCluster, 0x0FFFFFFF);
    }
    CraftedFat32() : CraftedFat32(Layout{}) {}

    std::vector<std::uint8_t> bytes;

    std::uint32_t ClusterSize() const { return std::uint32_t{layout_.bytesPerSector} * layout_.sectorsPerCluster; }
    std::uint32_t EntriesPerCluster() const { return ClusterSize() / 32; }
    std::uint64_t FatPosition() const { return std::uint64_t{layout_.reservedSectors} * layout_.bytesPerSector; }
    std::uint64_t DataStart() const {
        return (layout_.reservedSectors + std::uint64_t{layout_.numberOfFats} * sectorsPerFat_) *
               layout_.bytesPerSector;
    }
    std::uint64_t ClusterPosition(std::uint32_t cluster) const {
        return DataStart() + std::uint64_t{cluster - 2} * ClusterSize();
    }
    std::uint64_t EntryPosition(std::uint32_t cluster, std::size_t index) const {
        return ClusterPosition(cluster) + index * 32;
    }

    // Entry n of the first FAT copy.
    void SetFat(std::uint32_t cluster, std::uint32_t value) { StoreLe(bytes, FatPosition() + 4 * cluster, value, 4); }
    // A chain of clusters, ended with an end-of-chain mark.
    void Chain(std::initializer_list<std::uint32_t> clusters) {
        std::vector<std::uint32_t> list(clusters);
        for (std::size_t i = 0; i < list.size(); ++i) SetFat(list[i], i + 1 < list.size() ? list[i + 1] : 0x0FFFFFFF);
    }

    void Put(std::uint32_t cluster, std::size_t index, const CraftedEntry& entry) {
        std::size_t at = static_cast<std::size_t>(EntryPosition(cluster, index));
        for (std::size_t i = 0; i < 11; ++i) bytes[at + i] = static_cast<std::uint8_t>(entry.name[i]);
        bytes[at + 11] = entry.attributes;
        StoreLe(bytes, at + 20, entry.firstCluster >> 16, 2);
        StoreLe(bytes, at + 22, entry.time, 2);
        StoreLe(bytes, at + 24, entry.date, 2);
        StoreLe(bytes, at + 26, entry.firstCluster & 0xFFFF, 2);
        StoreLe(bytes, at + 28, entry.size, 4);
    }
    // "." and ".." at the start of a subdirectory's cluster.
    void PutDots(std::uint32_t cluster, std::uint32_t parent) {
        Put(cluster, 0, DirEntry(".          ", cluster));
        Put(cluster, 1, DirEntry("..         ", parent));
    }
    // size bytes of a pattern that names the cluster, from the cluster's first byte on.
    std::vector<std::uint8_t> FillData(std::uint32_t cluster, std::size_t size) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(cluster * 7 + i * 13 + i / 251);
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(ClusterPosition(cluster)));
        return data;
    }

    ByteView BootSector() const { return ByteView(bytes.data(), 512); }

private:
    Layout layout_;
    std::uint32_t sectorsPerFat_ = 0;
};

// A Volume that reads through another one, so a test keeps the MemoryVolume (its faults and its
// read count) while the session owns what openVolume returns.
class BorrowedVolume final : public Volume {
public:
    explicit BorrowedVolume(Volume& volume) : volume_(volume) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        return volume_.ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return volume_.Size(); }

private:
    Volume& volume_;
};

class BorrowedOutput final : public OutputSink {
public:
    explicit BorrowedOutput(OutputSink& output) : output_(output) {}
    Status Write(std::span<const std::uint8_t> bytes) override { return output_.Write(bytes); }

private:
    OutputSink& output_;
};

// The session and the recording window layer around one volume; a restore's file (the Save
// dialog's answer) is written to memory, a batch's files into their folder.
class Fat32Harness {
public:
    // A hand-made volume in memory.
    explicit Fat32Harness(std::vector<std::uint8_t> bytes) : memory(std::move(bytes)) {
        session.openVolume = [this](const std::string&) -> Result<std::unique_ptr<Volume>> {
            return std::unique_ptr<Volume>(std::make_unique<BorrowedVolume>(memory));
        };
        session.createOutput = [this](const OutputRequest& request) -> Result<std::unique_ptr<OutputSink>> {
            if (request.createNew) return CreateOutputFile(request);
            return std::unique_ptr<OutputSink>(std::make_unique<BorrowedOutput>(output));
        };
        host.saveReply = "restored";
    }
    // A fixture image, opened from its file as a device would be.
    explicit Fat32Harness(const std::filesystem::path& image) : Fat32Harness(std::vector<std::uint8_t>{}) {
        session.openVolume = [](const std::string& path) -> Result<std::unique_ptr<Volume>> {
            auto volume = FdVolume::Open(path);
            if (!volume.ok()) return volume.error();
            return std::unique_ptr<Volume>(std::move(volume).value());
        };
        disk = image.string();
    }

    RecordingHost host;
    RecoverySession session{host};
    MemoryVolume memory;
    MemoryOutput output;
    std::size_t outputCapacity = SIZE_MAX;
    std::string disk = "crafted";

    CommandOutcome Scan() { return session.OnScanDisk(disk); }
    CommandOutcome DeepScan() { return session.OnDeepScanDisk(disk); }
    CommandOutcome Find(std::u16string text) { return session.OnFindFile(std::move(text), disk); }
    // Restores row (0-based) into a fresh memory output of outputCapacity bytes; the calls
    // recorded start with the restore's own.
    CommandOutcome Restore(std::size_t row) {
        output = MemoryOutput(outputCapacity);
        host.calls.clear();
        return session.OnRestoreFile(row, disk);
    }
    // The rows' names in order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const std::string& row : host.rows) names.push_back(row.substr(0, row.find('|')));
        return names;
    }
};

// The reads a scan of a volume without a usable boot sector costs before it is refused: the
// head, and the places where the backup copies of a boot sector lie.
inline std::size_t HeadAndBackupReads(const std::vector<std::uint8_t>& volume) {
    MemoryVolume probe(volume);
    (void)ReadBackupBootSectors(probe);
    return 1 + probe.readCount();
}

}  // namespace kestrova::testing
