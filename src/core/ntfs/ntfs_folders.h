// Folder paths of deleted NTFS files. Each file-name attribute names its folder by a file
// reference (value offset 0: the folder's record number in 48 bits, the record's sequence
// number in the top 16). The scan notes every directory record it passes, live or deleted,
// so the paths are put together after the scan from memory that grows with the number of
// directories, not of files.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/bytes.h"

namespace kestrova {

// The root folder's record number, which names itself as its parent.
constexpr std::uint64_t kNtfsRootRecord = 5;
// The start of a path whose folders could not all be followed: a folder record that no
// longer exists, that now holds something else (another sequence number) or that leads
// round in a loop.
inline constexpr char16_t kUnknownFolder[] = u"<unknown>";

struct NtfsFolderRecord {
    std::uint64_t parentReference = 0;
    std::u16string name;
    std::uint16_t sequence = 0;  // the record's own sequence number (header offset 16)
    bool inUse = false;
};

class NtfsFolderMap {
public:
    // Notes a directory record: its long name (a Win32 or POSIX name before a DOS alias) and
    // its parent. Records without a name are passed over.
    void NoteDirectory(std::uint64_t recordNumber, ByteView record, std::size_t firstAttributeOffset, bool inUse);
    void Note(std::uint64_t recordNumber, NtfsFolderRecord folder) { folders_[recordNumber] = std::move(folder); }

    // The path of the folder that a file reference names: "/" for the root, "/docs/2024", or
    // "<unknown>/alpha/beta" when the chain breaks above "alpha".
    std::u16string PathOf(std::uint64_t folderReference) const;

    std::size_t size() const { return folders_.size(); }

    // No real tree comes near this depth; a crafted chain stops here.
    static constexpr unsigned kMaxDepth = 1024;

private:
    std::unordered_map<std::uint64_t, NtfsFolderRecord> folders_;
};

// The record number and the sequence number of a file reference.
constexpr std::uint64_t RecordNumberOf(std::uint64_t reference) { return reference & 0xFFFFFFFFFFFFULL; }
constexpr std::uint16_t SequenceOf(std::uint64_t reference) { return static_cast<std::uint16_t>(reference >> 48); }

}  // namespace kestrova
