// The file records of an NTFS volume that a reformat replaced. A quick format writes a new,
// small MFT over the start of the old one; the old records after it keep their names, parents
// and runs, and lie in clusters the new $Bitmap marks free. The deep scan's read of the free
// space passes every 512-byte boundary here; a record found there becomes a row under
// "/(previous file system)/" once the whole space has been read (a file's folders and extension
// records may lie after it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_file_record.h"
#include "rows/found_file.h"
#include "volume/volume.h"

namespace kestrova {

// The folder every row of a previous file system is listed under.
inline constexpr char16_t kPreviousFileSystemFolder[] = u"/(previous file system)";
// Records 0 to 23 of any NTFS volume are its own metadata ($MFT, $Bitmap, the root, ...).
constexpr std::uint64_t kFirstUserRecord = 24;

// Where the record's own number lies (NTFS 3.1 records, whose update sequence array starts at
// 0x30 or later): without it an extension record cannot be joined to its base.
constexpr std::size_t kRecordNumberOffset = 44;

// Checks the candidate record at the start of bytes and returns its header when it is one: the
// "FILE" signature, an update sequence whose count gives a record size equal to the bytes
// allocated (offset 28) and no larger than bytes holds, a record number field, and check
// values that hold at the end of every 512-byte stride (a torn record fails them). fixed then
// holds the record with its fix-ups applied.
std::optional<FileRecordHeader> CheckPreviousRecord(ByteView bytes, std::vector<std::uint8_t>& fixed);

// Reads the record at offset of the volume again (the scan does so for its rows, the restore for
// its copy); it must still pass CheckPreviousRecord. record then views buffer.
std::optional<RecordRead> ReadPreviousRecord(Volume& volume, std::uint64_t offset, std::uint64_t recordSize,
                                             std::vector<std::uint8_t>& buffer);

// Where one record found lies and what joins it to its file and folders; its attributes are
// read again, through the MFT scan's gathering, when the rows are made.
struct PreviousRecord {
    std::uint64_t offset = 0;  // volume byte offset
    std::uint64_t number = 0;
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::uint32_t recordSize = 0;
    std::uint64_t baseReference = 0;  // 0 in a base record
    // A folder's long name and its parent, for the paths of the files in it.
    std::u16string name;
    std::uint64_t parentReference = 0;
    // A base record's first cluster of unnamed data (its run at VCN 0), so that no carved row
    // repeats the file.
    std::optional<std::uint64_t> firstDataCluster;
};

class PreviousRecordFinder {
public:
    // The next bytes of the free space, in volume order; bytes that continue the last ones
    // without a gap complete a record that began there.
    void Feed(std::uint64_t offset, ByteView bytes);

    std::size_t recordsFound() const { return records_.size(); }
    const std::vector<PreviousRecord>& records() const { return records_; }

    // Looks at what was carried from the last bytes once no more follow.
    void Finish() { Feed(UINT64_MAX, ByteView()); }

    // How many of count clusters from first on the current volume uses now (so an old file's
    // bytes there are overwritten): asked once for each run, never cluster by cluster.
    using ClustersInUse = std::function<std::uint64_t(std::uint64_t first, std::uint64_t count)>;
    // The current volume: its cluster size and clusters, which bound every old file's runs, and
    // the volume the records are read from again.
    struct CurrentVolume {
        std::uint64_t clusterSize = 0;
        std::uint64_t clusters = 0;
        ClustersInUse inUse;
        Volume* volume = nullptr;
    };
    // The rows, as the MFT scan makes them from its records: each base record with a name and
    // unnamed data, its extension records joined, then a row for each of its named streams; the
    // folder path as far as its folders' records were found, the bytes in unreadable ranges and
    // the condition. A file whose runs leave the volume is listed as damaged, its condition
    // counted as far as they stay on it.
    std::vector<FoundFile> Rows(const CurrentVolume& volume, std::u16string_view filter) const;

private:
    // Checks the 512-byte boundaries of bytes (at volume offset offset) from first on; a record
    // that runs past the end of bytes is left for the next feed (returns where the first such
    // boundary lies, bytes.size() when none).
    std::size_t FindRecords(std::uint64_t offset, ByteView bytes, std::size_t first);
    void Take(std::uint64_t offset, ByteView record, const FileRecordHeader& header);
    std::u16string FolderPathOf(std::uint64_t parentReference) const;
    // The offsets of the extension records found that belong to base, in volume order.
    std::vector<std::uint64_t> ExtensionsOf(const PreviousRecord& base,
                                            const std::unordered_multimap<std::uint64_t, std::size_t>& byBase) const;

    std::vector<PreviousRecord> records_;
    // (record number << 16 | sequence): a copy of a record already found (an old mirror) is
    // taken once.
    std::unordered_map<std::uint64_t, std::size_t> seen_;
    std::unordered_map<std::uint64_t, std::size_t> folders_;  // record number to index, directories
    std::vector<std::uint8_t> fixed_;
    std::vector<std::uint8_t> carry_;  // the end of the last bytes, from a record not yet whole
    std::uint64_t carryOffset_ = 0;
};

}  // namespace kestrova
