// One row of the recovered-file list and where its file lies, kept per row so that two rows
// with the same name each restore their own file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/row_text.h"

namespace kestrova {

// A broken-down local time as a row shows it; valid is false when the scan found no time.
struct RowTime {
    std::int32_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool valid = false;
};

enum class FileSystemKind : std::uint8_t { Ntfs, Fat32 };

struct FoundFile {
    RowText name;             // the listed name, exactly as column 0 shows it
    std::u16string longName;  // the long name when the listed name is a short alias
    std::u16string folder;    // the folder the file was in, "" when not known
    std::uint64_t size = 0;
    // The position that the scan stores for the name: NTFS the record's byte offset, FAT32 the
    // byte position of the directory cluster in which the entry was met.
    std::int64_t position = 0;
    // The exact place of the file's record or entry: NTFS the record offset again, FAT32 the
    // byte position of the 32-byte directory entry itself.
    std::int64_t entryPosition = 0;
    // Modification time as Unix seconds, for restores that keep it; valid with hasUnixTime.
    std::int64_t unixTime = 0;
    // NTFS: the file reference of the folder the listed name names; the scan turns it into
    // folder once every directory record has been seen.
    std::uint64_t parentReference = 0;
    // The small fields share the last word: a million rows are a million of these.
    RowTime time;
    FileSystemKind fileSystem = FileSystemKind::Ntfs;
    bool hasUnixTime = false;
    std::int8_t conditionPercent = -1;  // share of the data still free on the volume, -1 unknown
};

// The found-file index: the location of every listed row, in row order. Cleared with the rows.
//
// Rows live in large chunks that never move: a million rows grow the index without copying
// the rows already listed, and without a memory allocation (and a page fault) for every few
// rows. Each chunk is 2 MiB, aligned so the kernel may back it with one huge page.
class FoundFileIndex {
public:
    FoundFileIndex() = default;
    ~FoundFileIndex() { Clear(); }
    FoundFileIndex(const FoundFileIndex& other) { *this = other; }
    FoundFileIndex& operator=(const FoundFileIndex& other);

    void Clear();
    void Add(FoundFile file);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const FoundFile& operator[](std::size_t row) const { return chunks_[row / kRowsPerChunk][row % kRowsPerChunk]; }
    FoundFile& operator[](std::size_t row) { return chunks_[row / kRowsPerChunk][row % kRowsPerChunk]; }

    // Rows in order, for range-for.
    class Iterator {
    public:
        Iterator(const FoundFileIndex& index, std::size_t row) : index_(&index), row_(row) {}
        const FoundFile& operator*() const { return (*index_)[row_]; }
        const FoundFile* operator->() const { return &(*index_)[row_]; }
        Iterator& operator++() {
            ++row_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return row_ == other.row_; }

    private:
        const FoundFileIndex* index_;
        std::size_t row_;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size_); }

    static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;  // one huge page
    static constexpr std::size_t kRowsPerChunk = kChunkBytes / sizeof(FoundFile);

private:
    std::vector<FoundFile*> chunks_;  // each holds kRowsPerChunk rows' room; the last is partly used
    std::size_t size_ = 0;
};

}  // namespace kestrova
