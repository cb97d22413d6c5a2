// The 32-byte FAT32 directory entry and the name under which a deleted one is listed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "fat32/dos_date_time.h"
#include "rows/found_file.h"

namespace kestrova {

constexpr std::size_t kFat32DirEntrySize = 32;

struct Fat32DirEntry {
    static constexpr std::uint8_t kEndMarker = 0x00;    // first byte: no entries follow
    static constexpr std::uint8_t kDeletedMark = 0xE5;  // first byte: the entry was deleted
    static constexpr std::uint8_t kEscapedE5 = 0x05;    // first byte: stands for a first character 0xE5
    static constexpr std::uint8_t kVolumeLabel = 0x08;  // also set in every long-name entry (0x0F)
    static constexpr std::uint8_t kDirectory = 0x10;
    static constexpr std::uint8_t kLongName = 0x0F;

    std::array<std::uint8_t, 8> baseName{};   // offset 0, padded with spaces
    std::array<std::uint8_t, 3> extension{};  // offset 8, padded with spaces
    std::uint8_t attributes = 0;              // offset 11
    // offset 12: Windows NT's case flags for a name without long-name entries; the 8.3 name is
    // stored upper-case and shown with its base (bit 3) or extension (bit 4) in lower case.
    std::uint8_t caseFlags = 0;
    static constexpr std::uint8_t kLowerCaseBase = 0x08;
    static constexpr std::uint8_t kLowerCaseExtension = 0x10;
    std::uint16_t firstClusterHigh = 0;  // offset 20
    std::uint16_t lastWriteTime = 0;     // offset 22: hours 15-11, minutes 10-5, seconds/2 4-0
    std::uint16_t lastWriteDate = 0;     // offset 24: years since 1980 15-9, month 8-5, day 4-0
    std::uint16_t firstClusterLow = 0;   // offset 26
    std::uint32_t fileSize = 0;          // offset 28

    std::uint32_t FirstCluster() const { return std::uint32_t{firstClusterHigh} << 16 | firstClusterLow; }
    bool IsEndMarker() const { return baseName[0] == kEndMarker; }
    bool IsDeleted() const { return baseName[0] == kDeletedMark; }
    bool IsDirectory() const { return (attributes & kDirectory) != 0; }
    bool IsLabelOrLongName() const { return (attributes & kVolumeLabel) != 0; }
    // "." and "..", the first two entries of every subdirectory.
    bool IsDotEntry() const { return baseName[0] == '.'; }
    // The last-write date and time, decoded by DecodeDosDateTime (no time zone).
    DosDateTime LastWrite() const { return {lastWriteDate, lastWriteTime}; }
};

// Decodes the entry at the start of bytes; bytes shorter than an entry read as zeros.
Fat32DirEntry DecodeFat32DirEntry(ByteView bytes);

// Removes the spaces at the end of text.
void TrimTrailingSpaces(std::string& text);

// The 8.3 name as its bytes: "?" for a deleted entry's lost first character, 0xE5 for 0x05,
// the base name's trailing spaces cut, "." and the three extension bytes as they stand (their
// own trailing spaces kept) when the extension's first byte is not a space. Ends at a zero byte.
std::string Fat32ShortName(const Fat32DirEntry& entry);

// The name under which an entry is listed: the short name widened byte for byte (no code page),
// with "\" after a directory's; nothing for a deleted directory.
std::optional<std::u16string> Fat32DisplayName(const Fat32DirEntry& entry);

// The 8.3 name as Windows shows a file that has no long name: the base name's and the
// extension's trailing spaces cut, "." between them only when there is an extension, and the
// case flags of offset 12 applied to the letters A to Z; "?" for a deleted entry's lost first
// character, 0xE5 for 0x05. Bytes are widened byte for byte, as the listed name is.
std::u16string Fat32WindowsShortName(const Fat32DirEntry& entry);

// The test that a subdirectory's entry is one: a directory records no size, and every entry
// written by a file system carries a date. (A time of 0 is midnight, a valid time.)
bool IsPlausibleSubdirectoryEntry(const Fat32DirEntry& entry);

// Whether a deleted short entry could be a file's (or a folder's): characters allowed in 8.3
// names after the lost first one, a first cluster below clusterLimit (or 0 with size 0), a size
// no larger than the volume, and a last-write date and time that a clock can show. Anything else
// is a slot that held something other than an entry; it is no row.
bool CouldBeDeletedEntry(const Fat32DirEntry& entry, std::uint32_t clusterLimit, std::uint64_t volumeSize);

// A "." or ".." entry: that name padded with spaces, with the directory bit set.
bool IsDotEntryNamed(const Fat32DirEntry& entry, std::string_view name);

// An entry that a file system could have written, live or deleted: a long-name entry (whose
// first-cluster field is always 0), or a short entry with no unknown attribute bits (0xC0), a
// name of upper-case 8.3 characters, a plausible date and, for a directory, no size. Used to
// tell more entries of a deleted folder from the data of a file that took the cluster.
bool IsWellFormedEntry(const Fat32DirEntry& entry);

}  // namespace kestrova
