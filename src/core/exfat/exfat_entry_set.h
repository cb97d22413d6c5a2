// exFAT directory entries: the entry set that describes one file or folder (a File entry, its
// Stream Extension and File Name entries), the allocation bitmap's entry, and the walk over a
// directory's 32-byte entries. exFAT folders have no "." or ".." entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "rows/found_file.h"

namespace kestrova {

constexpr std::size_t kExfatEntrySize = 32;

// Entry types (byte 0). Bit 7 is the in-use bit: deleting a file clears it in every entry of
// the set and changes nothing else, so 0x85 0xC0 0xC1 become 0x05 0x40 0x41.
struct ExfatEntryType {
    static constexpr std::uint8_t kEndOfDirectory = 0x00;  // no entries follow
    static constexpr std::uint8_t kInUse = 0x80;
    static constexpr std::uint8_t kAllocationBitmap = 0x81;
    static constexpr std::uint8_t kUpcaseTable = 0x82;
    static constexpr std::uint8_t kVolumeLabel = 0x83;
    static constexpr std::uint8_t kFile = 0x85;
    static constexpr std::uint8_t kStreamExtension = 0xC0;
    static constexpr std::uint8_t kFileName = 0xC1;
};

// A set has a File entry and 2 to 18 secondaries: a Stream Extension and 1 to 17 File Name
// entries of 15 UTF-16 units each (names of up to 255 units), perhaps vendor entries after.
constexpr std::uint8_t kExfatMinSecondaryCount = 2;
constexpr std::uint8_t kExfatMaxSecondaryCount = 18;
constexpr std::size_t kExfatNameUnitsPerEntry = 15;
constexpr std::uint16_t kExfatDirectoryAttribute = 0x0010;

// A timestamp as an entry records it: the local time of the writer's clock, with a second
// count refined by the 10 ms field, and the moment in UTC when the entry says its UTC offset.
struct ExfatTimestamp {
    RowTime local;                                 // the recorded local time, fields as stored
    std::optional<std::int16_t> utcOffsetMinutes;  // east of UTC; nothing when not valid
    std::optional<std::int64_t> utcUnixTime;       // Unix seconds; nothing without a valid offset
};

// timestamp: the 32-bit field (the FAT date in bits 31-16, the FAT time in bits 15-0);
// tenMilliseconds: 0..199 added to the two-second count; utcOffset: bit 7 valid, bits 6-0 a
// signed count of 15-minute steps east of UTC.
ExfatTimestamp DecodeExfatTimestamp(std::uint32_t timestamp, std::uint8_t tenMilliseconds, std::uint8_t utcOffset);

// A decoded set. Its checksum and structure hold; its lengths and first cluster are as stored,
// checked against the heap by whoever reads the data (a damaged set may even give a valid
// length above its data length).
struct ExfatEntrySet {
    bool deleted = false;               // the in-use bits were clear
    std::uint8_t secondaryCount = 0;    // File entry offset 1
    std::uint16_t setChecksum = 0;      // File entry offset 2
    std::uint16_t attributes = 0;       // File entry offset 4: 0x10 directory
    ExfatTimestamp modified;            // File entry offsets 12, 21 and 23
    std::uint8_t secondaryFlags = 0;    // Stream Extension offset 1: bit 1 NoFatChain
    std::uint8_t nameLength = 0;        // Stream Extension offset 3: UTF-16 units
    std::uint64_t validDataLength = 0;  // Stream Extension offset 8: bytes written; zeros after
    std::uint32_t firstCluster = 0;     // Stream Extension offset 20: 0 when nothing is allocated
    std::uint64_t dataLength = 0;       // Stream Extension offset 24
    std::u16string name;                // the whole name: exFAT keeps no short name

    std::size_t entryCount() const { return std::size_t{secondaryCount} + 1; }
    bool IsDirectory() const { return (attributes & kExfatDirectoryAttribute) != 0; }
    // The clusters are contiguous from the first one and the FAT does not describe them.
    bool NoFatChain() const { return (secondaryFlags & 0x02) != 0; }
};

// Why a run of entries that starts with a File entry is not a usable set.
enum class ExfatSetProblem : std::uint8_t {
    None,
    NotAFileEntry,             // the first entry is no File entry, live or deleted
    SecondaryCountOutOfRange,  // outside 2..18, or too small for the name entries it needs
    SetPastEnd,                // the set runs past the bytes given (the directory's end)
    NoStreamExtension,         // the second entry is no Stream Extension of the same in-use state
    BadNameLength,             // a name length of 0
    NameLongerThanEntries,     // the name length needs more File Name entries than the set has
    NameEntryMissing,          // an entry where the name continues is no File Name entry
    ChecksumMismatch,          // the set checksum does not hold
};

struct ExfatEntrySetDecoding {
    ExfatSetProblem problem = ExfatSetProblem::None;
    ExfatEntrySet set;  // filled when problem is None
    bool ok() const { return problem == ExfatSetProblem::None; }
};

// Decodes the entry set that starts at the first byte of entries. A deleted set is read with
// the in-use bit put back on each entry type, as it was when its checksum was computed.
ExfatEntrySetDecoding DecodeExfatEntrySet(ByteView entries);

// The 16-bit set checksum over the set's entries (entryCount x 32 bytes), skipping bytes 2-3 of
// the first; with restoreInUse, each entry's type byte is summed with bit 7 set.
std::uint16_t ExfatSetChecksum(ByteView set, bool restoreInUse);

// The allocation bitmap's entry (0x81) in the root directory.
struct ExfatBitmapEntry {
    std::uint8_t flags = 0;          // offset 1: bit 0 names the second bitmap of a two-FAT volume
    std::uint32_t firstCluster = 0;  // offset 20
    std::uint64_t dataLength = 0;    // offset 24: bytes, one bit per cluster from cluster 2
};
ExfatBitmapEntry DecodeExfatBitmapEntry(ByteView entry);

// One thing found while stepping through a directory.
struct ExfatDirectoryItem {
    enum class Kind : std::uint8_t { FileSet, BrokenSet, AllocationBitmap };
    Kind kind = Kind::FileSet;
    std::size_t offset = 0;          // byte offset of the item's first entry in the directory
    ExfatEntrySetDecoding decoding;  // FileSet: the set; BrokenSet: the problem
    ExfatBitmapEntry bitmap;         // AllocationBitmap only
};

// Steps through a directory's bytes (its clusters one after another) from the first entry to
// the end-of-directory entry or the end of the bytes. Live and deleted sets are handed out
// whole and stepped over; a broken set is reported and only its File entry is stepped over, so
// a live set that overwrote part of it is still found. Up-case table and volume label entries,
// unused entries and the stray secondaries of broken sets are passed over in silence. Every
// step moves forward, so the walk ends after at most one step per entry.
class ExfatDirectoryReader {
public:
    explicit ExfatDirectoryReader(ByteView directory) : directory_(directory) {}
    std::optional<ExfatDirectoryItem> Next();

private:
    ByteView directory_;
    std::size_t offset_ = 0;
    bool ended_ = false;
};

}  // namespace kestrova
