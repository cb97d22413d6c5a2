// Hand-made NTFS structures for tests: file records with real update sequences, attributes,
// run lists and a small volume (boot sector, MFT) around them, for the damage no tool makes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "volume/boot_sector.h"
#include "volume/memory_volume.h"

namespace kestrova::testing {

using Bytes = std::vector<std::uint8_t>;

// FILETIME of a Unix time.
std::uint64_t Filetime(std::int64_t unixSeconds);

Bytes StandardInformationValue(std::uint64_t recordChange, std::uint64_t dataChange = 0);
Bytes FileNameValue(const std::u16string& name, std::uint8_t nameSpace = 1, std::uint64_t parent = 5);
// An attribute with a resident value (offset 24, or after the attribute's name).
Bytes ResidentAttribute(std::uint32_t type, const Bytes& value, const std::u16string& name = u"");
// A non-resident attribute whose run list starts at offset 64 (or after the name).
Bytes NonResidentAttribute(std::uint32_t type, std::uint64_t realSize, const Bytes& runList,
                           const std::u16string& name = u"");

// Encodes runs given as (first cluster, length); a first cluster of -1 marks a hole (no offset
// field). Each field takes the fewest bytes that hold it. The list ends with a 0 byte.
struct TestRun {
    std::int64_t firstCluster;
    std::uint64_t length;
};
Bytes EncodeRuns(const std::vector<TestRun>& runs);

// A file record of recordSize bytes (a multiple of 512) with these attributes and the end
// marker; every 512-byte stride ends in the update sequence number, its real last word kept in
// the update sequence array, as NTFS writes it.
Bytes FileRecordBytes(std::uint16_t flags, const std::vector<Bytes>& attributes, std::size_t recordSize = 1024);

// A deleted file's record: standard information, one file name, the data attribute.
Bytes DeletedFileRecord(const std::u16string& name, const Bytes& dataAttribute, std::int64_t unixTime = 1291047639,
                        std::uint16_t flags = 0);

// A small NTFS volume in memory: boot sector, and an MFT at mftCluster of mftRecords records of
// recordSize bytes, described by record 0's data attribute in one run.
class TestNtfsVolume {
public:
    TestNtfsVolume(std::uint16_t bytesPerSector = 512, std::uint8_t sectorsPerCluster = 8,
                   std::size_t recordSize = 1024, std::size_t mftRecords = 16, std::size_t volumeBytes = 1 << 20);

    std::uint64_t ClusterSize() const { return std::uint64_t{bytesPerSector} * sectorsPerCluster; }
    std::uint64_t MftOffset() const { return mftCluster * ClusterSize(); }
    std::uint64_t RecordOffset(std::size_t index) const { return MftOffset() + index * recordSize; }

    void PutRecord(std::size_t index, const Bytes& record);
    // Replaces record 0 by one whose data attribute holds these runs.
    void SetMftRuns(const std::vector<TestRun>& runs, std::uint64_t realSize = 0);
    void PutBytes(std::uint64_t offset, const Bytes& bytes);
    // Fills a cluster with a byte pattern that names the cluster, and returns those bytes.
    Bytes FillCluster(std::uint64_t cluster);

    BootSectorBytes BootSector() const;
    // The volume's bytes with the boot sector in its first 512.
    MemoryVolume Volume() const;

    std::uint16_t bytesPerSector;
    std::uint8_t sectorsPerCluster;
    std::size_t recordSize;
    std::size_t mftRecords;
    std::uint64_t mftCluster = 4;
    Bytes bytes;
};

}  // namespace kestrova::testing
