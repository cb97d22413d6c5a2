// One row of the recovered-file list and where its file lies, kept per row so that two rows
// with the same name each restore their own file.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace kestrova {

// A broken-down local time as a row shows it; valid is false when the scan found no time.
struct RowTime {
    std::int32_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool valid = false;
};

enum class FileSystemKind : std::uint8_t { Ntfs, Fat32 };

struct FoundFile {
    std::u16string name;  // the listed name, exactly as column 0 shows it
    std::uint64_t size = 0;
    RowTime time;
    FileSystemKind fileSystem = FileSystemKind::Ntfs;
    // The position that the scan stores for the name: NTFS the record's byte offset, FAT32 the
    // byte position of the directory cluster in which the entry was met.
    std::int64_t position = 0;
    // The exact place of the file's record or entry: NTFS the record offset again, FAT32 the
    // byte position of the 32-byte directory entry itself.
    std::int64_t entryPosition = 0;
    // Modification time as Unix seconds, for restores that keep it; valid with hasUnixTime.
    std::int64_t unixTime = 0;
    bool hasUnixTime = false;
    std::u16string folder;    // the folder the file was in, "" when not known
    std::u16string longName;  // the long name when the listed name is a short alias
    std::int8_t conditionPercent = -1;  // share of the data still free on the volume, -1 unknown
};

// The found-file index: the location of every listed row, in row order. Cleared with the rows.
class FoundFileIndex {
public:
    void Clear() { rows_.clear(); }
    void Add(FoundFile file) { rows_.push_back(std::move(file)); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const FoundFile& operator[](std::size_t row) const { return rows_[row]; }
    FoundFile& operator[](std::size_t row) { return rows_[row]; }
    const std::deque<FoundFile>& rows() const { return rows_; }

private:
    // A deque: a million rows grow it without ever moving the rows already listed, so adding
    // a row never stalls the scan (a vector would copy every row at each doubling).
    std::deque<FoundFile> rows_;
};

}  // namespace kestrova
