// A file's names and unnamed data stream, gathered from its base record and, when that holds
// an attribute list, from the extension records the list names. Full, long-used volumes
// spread a fragmented file's run list (and sometimes its names) over several records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_compression_units.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_mft_extents.h"
#include "volume/volume.h"

namespace kestrova {

// $DATA attribute flags (header offset 12).
constexpr std::uint16_t kDataCompressed = 0x0001;
constexpr std::uint16_t kDataEncrypted = 0x4000;

// The MFT's own runs (record 0's unnamed data), so that a record named by number can be read.
class MftRecordMap {
public:
    MftRecordMap(Volume& volume, const NtfsBootSector& boot, std::vector<PlacedRun> runs, std::size_t recordSize)
        : volume_(volume), boot_(boot), runs_(std::move(runs)), recordSize_(recordSize) {
        for (const PlacedRun& placed : runs_) extents_.Add(placed.firstVcn, placed.run);
    }
    // Record 0's unnamed data runs; nothing when it has none.
    static std::optional<std::vector<PlacedRun>> MftRuns(const RecordRead& record0);

    // The byte offset on the volume of record n; nothing when no run holds it.
    std::optional<std::uint64_t> RecordOffset(std::uint64_t recordNumber) const;
    // The number of the record that starts at this byte offset of the volume; nothing when no
    // run holds it.
    std::optional<std::uint64_t> RecordNumberAt(std::uint64_t volumeOffset) const;
    // Reads record n (signature required) into buffer.
    std::optional<RecordRead> Read(std::uint64_t recordNumber, std::vector<std::uint8_t>& buffer) const;
    std::size_t recordSize() const { return recordSize_; }

private:
    Volume& volume_;
    NtfsBootSector boot_;
    std::vector<PlacedRun> runs_;
    MftExtentMap extents_;  // the same runs, for a record's byte offset
    std::size_t recordSize_;
};

// One data stream (the unnamed one, or a named one) as its pieces describe it; the sizes and
// flags come from the piece that starts at VCN 0.
struct NtfsFileData {
    bool found = false;  // the record set holds the stream's $DATA
    bool resident = false;
    ByteView residentValue;  // a view into the record that holds it
    std::uint64_t realSize = 0;
    std::uint64_t initializedSize = 0;
    std::uint16_t flags = 0;
    std::uint8_t compressionUnitShift = 0;
    std::vector<PlacedRun> runs;  // every piece's runs, in VCN order
    bool runsDamaged = false;     // a run list ended in damage, or a piece could not be read

    bool Encrypted() const { return (flags & kDataEncrypted) != 0; }
    bool Compressed() const { return (flags & kDataCompressed) != 0 && compressionUnitShift != 0; }
    // The clusters from VCN 0 on that the runs cover without a gap, up to count.
    std::uint64_t CoveredClusters(std::uint64_t count) const;
};

// The records that make up one file.
class NtfsFileRecords {
public:
    // Gathers the names and one data stream (the unnamed one when stream is empty) of the file
    // whose base record is base. Records named by its attribute list are read through map (when
    // there is one) and used only when their sequence number is the list's or one higher
    // (Windows raises it when it frees the record) and they name this base record.
    void Gather(const RecordRead& base, std::uint64_t baseRecordNumber, const MftRecordMap* map, Volume& volume,
                const NtfsBootSector& boot, std::u16string_view stream = {});

    // Gathers the names and one data stream (the unnamed one when stream is empty) from a base
    // record and extension records found without an MFT to look them up in (a previous file
    // system's): the attribute list is not followed, each record given is taken whole. The views
    // point into the records, which must outlive this.
    void GatherJoined(ByteView base, std::size_t firstAttributeOffset, const std::vector<RecordRead>& extensions,
                      std::u16string_view stream = {});

    const std::vector<FileNameValue>& names() const { return names_; }
    const NtfsFileData& data() const { return data_; }
    bool hasAttributeList() const { return hasAttributeList_; }
    // The names of the file's named data streams, in the order the base record and its
    // attribute list give them, each once.
    const std::vector<std::u16string>& streamNames() const { return streamNames_; }

private:
    bool IsWantedData(std::uint32_t type, std::uint8_t nameLength, ByteView name) const;
    void NoteStreamName(ByteView name);
    void TakeAttributes(ByteView record, std::size_t firstAttributeOffset, bool takeNames);
    void TakeData(const NtfsAttribute& attribute);
    void GatherFromList(ByteView list, std::uint64_t baseRecordNumber, const MftRecordMap& map);

    std::u16string stream_;
    std::vector<FileNameValue> names_;
    std::vector<std::u16string> streamNames_;
    NtfsFileData data_;
    bool hasAttributeList_ = false;
    std::vector<std::vector<std::uint8_t>> buffers_;  // the extension records the views point into
    std::vector<std::uint8_t> listBuffer_;
};

}  // namespace kestrova
