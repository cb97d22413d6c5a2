/*
 * Builds NTFS structures as little-endian bytes, each layer wrapping the one before: a value goes
 * into an attribute, attributes go into a file record, and records go into the byte image of
 * TestNtfsVolume. The free functions return fresh buffers and share no state, so a test can change
 * bytes between two steps. FileRecordBytes protects the strides as its last step, after everything
 * else is in place. The volume keeps its image without a boot sector; Volume() adds one to a copy,
 * made from the fields as they then stand.
 */
#include "ntfs_test_volume.h"

#include "ntfs/ntfs_layout.h"

#include "base/bytes.h"

namespace kestrova::testing {

namespace {

void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    // Growing first lets a caller write past the current end; a gap is filled with zeros.
    if (bytes.size() < offset + width) bytes.resize(offset + width);
    StoreLe(bytes, offset, value, width);
}

void PutName(Bytes& bytes, std::size_t offset, const std::u16string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) Put(bytes, offset + 2 * i, name[i], 2);
}

// Rounds up to a multiple of 8: 30 becomes 37 / 8 * 8 = 32, and 32 stays 32.
std::size_t Align8(std::size_t value) { return (value + 7) / 8 * 8; }

// The width of the shortest two's-complement field that holds value.
std::size_t FieldWidth(std::int64_t value) {
    // Stops at 7 because a bound of 1 << 63 would overflow. 127 takes one byte, but 128 takes two,
    // since a lone 0x80 would read back as -128.
    for (std::size_t width = 1; width < 8; ++width) {
        std::int64_t low = -(std::int64_t{1} << (8 * width - 1)), high = (std::int64_t{1} << (8 * width - 1)) - 1;
        if (value >= low && value <= high) return width;
    }
    return 8;
}

}  // namespace

std::uint64_t Filetime(std::int64_t unixSeconds) {
    // FILETIME counts 100 ns ticks from 1601, which is 11644473600 seconds before Unix time 0.
    return static_cast<std::uint64_t>((unixSeconds + 11644473600) * 10000000);
}

Bytes StandardInformationValue(std::uint64_t recordChange, std::uint64_t dataChange) {
    Bytes value(72, 0);
    Put(value, 0, dataChange, 8);  // creation
    Put(value, 8, dataChange, 8);
    Put(value, 16, recordChange, 8);
    Put(value, 24, dataChange, 8);  // last access
    return value;
}

Bytes FileNameValue(const std::u16string& name, std::uint8_t nameSpace, std::uint64_t parent) {
    Bytes value(66 + 2 * name.size(), 0);
    Put(value, 0, parent, 8);
    // The length counts UTF-16 units, not bytes, and has one byte, so a name can have at most 255
    // units.
    value[64] = static_cast<std::uint8_t>(name.size());
    value[65] = nameSpace;
    PutName(value, 66, name);
    return value;
}

Bytes ResidentAttribute(std::uint32_t type, const Bytes& value, const std::u16string& name) {
    // The name sits between header and value. A name of 3 units ends at 24 + 6 = 30, so the value
    // starts at 32.
    const std::size_t nameOffset = 24, valueOffset = Align8(nameOffset + 2 * name.size());
    Bytes attribute(Align8(valueOffset + value.size()), 0);
    Put(attribute, 0, type, 4);
    // This length includes the padding, since a reader steps by it to the next attribute; the one
    // at 16 counts the value alone.
    Put(attribute, 4, attribute.size(), 4);
    attribute[8] = 0;
    attribute[9] = static_cast<std::uint8_t>(name.size());
    Put(attribute, 10, name.empty() ? 0 : nameOffset, 2);
    Put(attribute, 16, value.size(), 4);
    Put(attribute, 20, valueOffset, 2);
    PutName(attribute, nameOffset, name);
    std::copy(value.begin(), value.end(), attribute.begin() + static_cast<std::ptrdiff_t>(valueOffset));
    return attribute;
}

Bytes NonResidentAttribute(std::uint32_t type, std::uint64_t realSize, const Bytes& runList,
                           const std::u16string& name) {
    const std::size_t nameOffset = 64, runsOffset = Align8(nameOffset + 2 * name.size());
    // Fields not written below stay 0, the lowest VCN among them, so the run list maps the stream
    // from its first cluster.
    Bytes attribute(Align8(runsOffset + runList.size()), 0);
    using namespace ntfs_attr;
    Put(attribute, kType, type, 4);
    Put(attribute, kLength, attribute.size(), 4);
    attribute[kNonResident] = 1;
    attribute[kNameLength] = static_cast<std::uint8_t>(name.size());
    Put(attribute, kNameOffset, name.empty() ? 0 : nameOffset, 2);
    Put(attribute, kRunListOffset, runsOffset, 2);
    Put(attribute, kAllocatedSize, realSize, 8);  // not read
    Put(attribute, kRealSize, realSize, 8);
    Put(attribute, kInitializedSize, realSize, 8);
    PutName(attribute, nameOffset, name);
    std::copy(runList.begin(), runList.end(), attribute.begin() + static_cast<std::ptrdiff_t>(runsOffset));
    return attribute;
}

Bytes EncodeRuns(const std::vector<TestRun>& runs) {
    Bytes list;
    // Offsets are signed steps from the last run that has one. {100, 10}, {-1, 6}, {90, 5} gives
    // 11 0A 64, 01 06, 11 05 F6, 00 in hex: the hole leaves previous at 100, so the last step is
    // -10.
    std::int64_t previous = 0;
    for (const TestRun& run : runs) {
        std::size_t lengthWidth = FieldWidth(static_cast<std::int64_t>(run.length));
        std::size_t offsetWidth = 0;
        std::int64_t delta = 0;
        if (run.firstCluster >= 0) {
            delta = run.firstCluster - previous;
            offsetWidth = FieldWidth(delta);
            previous = run.firstCluster;
        }
        list.push_back(static_cast<std::uint8_t>(lengthWidth | (offsetWidth << 4)));
        for (std::size_t i = 0; i < lengthWidth; ++i) list.push_back(static_cast<std::uint8_t>(run.length >> (8 * i)));
        for (std::size_t i = 0; i < offsetWidth; ++i)
            list.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
    }
    list.push_back(0);
    return list;
}

Bytes FileRecordBytes(std::uint16_t flags, const std::vector<Bytes>& attributes, std::size_t recordSize) {
    const std::size_t strides = recordSize / 512;
    // One entry for the sequence number and one for each stride. A 1024-byte record has 3 entries,
    // which end at 54, so its first attribute starts at 56.
    const std::uint16_t usaCount = static_cast<std::uint16_t>(strides + 1);
    const std::size_t usaOffset = 48, firstAttribute = Align8(usaOffset + 2 * usaCount);
    Bytes record(recordSize, 0);
    record[0] = 'F', record[1] = 'I', record[2] = 'L', record[3] = 'E';
    Put(record, 4, usaOffset, 2);
    Put(record, 6, usaCount, 2);
    Put(record, 20, firstAttribute, 2);
    Put(record, 22, flags, 2);
    std::size_t position = firstAttribute;
    for (const Bytes& attribute : attributes) {
        // This copy does not grow the record, so the attributes must fit before recordSize.
        std::copy(attribute.begin(), attribute.end(), record.begin() + static_cast<std::ptrdiff_t>(position));
        position += attribute.size();
    }
    Put(record, position, 0xFFFFFFFF, 4);
    Put(record, 24, position + 8, 4);
    Put(record, 28, recordSize, 4);
    record.resize(recordSize);
    // Protect every stride: keep its last word in the array, end it with the sequence number.
    const std::uint16_t sequenceNumber = 0x0007;
    // Must follow all other writes, as the loop saves what then lies at each stride end: bytes 510
    // and 1022 of a 1024-byte record.
    Put(record, usaOffset, sequenceNumber, 2);
    for (std::size_t i = 1; i <= strides; ++i) {
        record[usaOffset + 2 * i] = record[i * 512 - 2];
        record[usaOffset + 2 * i + 1] = record[i * 512 - 1];
        Put(record, i * 512 - 2, sequenceNumber, 2);
    }
    return record;
}

Bytes DeletedFileRecord(const std::u16string& name, const Bytes& dataAttribute, std::int64_t unixTime,
                        std::uint16_t flags) {
    // The two times differ by 60 seconds, so a test can tell which stamp a reader took.
    return FileRecordBytes(
        flags, {ResidentAttribute(0x10, StandardInformationValue(Filetime(unixTime), Filetime(unixTime - 60))),
                ResidentAttribute(0x30, FileNameValue(name)), dataAttribute});
}

TestNtfsVolume::TestNtfsVolume(std::uint16_t bytesPerSectorIn, std::uint8_t sectorsPerClusterIn,
                               std::size_t recordSizeIn, std::size_t mftRecordsIn, std::size_t volumeBytes)
    : bytesPerSector(bytesPerSectorIn),
      sectorsPerCluster(sectorsPerClusterIn),
      recordSize(recordSizeIn),
      mftRecords(mftRecordsIn),
      bytes(volumeBytes, 0) {
    const std::uint64_t mftBytes = mftRecords * recordSize;
    // Rounds up to whole clusters: 16 records of 1024 bytes fill 4 clusters of 4096. Changing
    // mftCluster later moves RecordOffset and the boot sector's pointer, but not the record
    // written here.
    SetMftRuns({{static_cast<std::int64_t>(mftCluster), (mftBytes + ClusterSize() - 1) / ClusterSize()}}, mftBytes);
}

// Takes the MFT as one unbroken stretch from mftCluster, whatever runs record 0 holds; records in
// scattered runs need PutBytes.
void TestNtfsVolume::PutRecord(std::size_t index, const Bytes& record) { PutBytes(RecordOffset(index), record); }

void TestNtfsVolume::SetMftRuns(const std::vector<TestRun>& runs, std::uint64_t realSize) {
    PutRecord(0, FileRecordBytes(0x0001,
                                 {ResidentAttribute(0x10, StandardInformationValue(Filetime(1291047639))),
                                  ResidentAttribute(0x30, FileNameValue(u"$MFT", 3)),
                                  NonResidentAttribute(0x80, realSize, EncodeRuns(runs))},
                                 recordSize));
}

void TestNtfsVolume::PutBytes(std::uint64_t offset, const Bytes& data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes TestNtfsVolume::FillCluster(std::uint64_t cluster) {
    Bytes data(ClusterSize());
    // i / 251 keeps the pattern from repeating every 256 bytes. The sum is cut to a byte, so
    // clusters 256 apart look alike.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(cluster * 31 + i * 7 + i / 251);
    PutBytes(cluster * ClusterSize(), data);
    return data;
}

MemoryVolume TestNtfsVolume::Volume() const {
    // The copy leaves bytes as the test set it; anything put in the first 512 bytes is covered by
    // the boot sector.
    Bytes copy = bytes;
    BootSectorBytes sector = BootSector();
    std::copy(sector.begin(), sector.end(), copy.begin());
    return MemoryVolume(std::move(copy));
}

BootSectorBytes TestNtfsVolume::BootSector() const {
    BootSectorBytes sector{};
    const char oem[] = "NTFS    ";
    for (std::size_t i = 0; i < 8; ++i) sector[3 + i] = static_cast<std::uint8_t>(oem[i]);
    StoreLe(sector, 11, bytesPerSector, 2);
    sector[13] = sectorsPerCluster;
    StoreLe(sector, 48, mftCluster, 8);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

}  // namespace kestrova::testing
