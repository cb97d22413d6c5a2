// The found-file index: every listed row with where its file lies, kept per row so that two
// rows with the same name each restore their own file.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "rows/compact_row.h"
#include "rows/found_file.h"
#include "rows/row_texts.h"
#include "rows/row_view.h"

namespace kestrova {

// The found-file index: the location of every listed row, in row order. Cleared with the rows.
//
// The readers list FoundFiles; the index keeps each as a 48-byte CompactRow, its names in one
// arena and its folder once per folder, so a scan of millions of rows holds little more than the
// rows' fixed fields. Rows are read as RowViews, whose texts view the index; Copy() gives a row
// that outlives it (for another thread, or a restore). Rows live in large chunks that never move,
// so growing the index copies no listed row.
class FoundFileIndex {
public:
    FoundFileIndex() = default;
    ~FoundFileIndex() { Clear(); }
    FoundFileIndex(const FoundFileIndex& other) { *this = other; }
    FoundFileIndex& operator=(const FoundFileIndex& other);

    void Clear();
    void Add(const RowView& file);
    void Add(const FoundFile& file) { Add(RowView(file)); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    RowView operator[](std::size_t row) const;
    FoundFile Copy(std::size_t row) const { return (*this)[row].Copy(); }
    // The folder table's entry of a row's folder (the rows of one folder share it), the table's
    // size and an entry's path: a sort by folder orders the folders once, not once per row.
    std::uint32_t FolderEntry(std::size_t row) const { return At(row).folder; }
    std::size_t FolderEntries() const { return folders_.size(); }
    std::u16string_view FolderPath(std::uint32_t entry) const { return folders_.Path(entry); }
    // Puts file in the row's place.
    void Set(std::size_t row, const FoundFile& file);
    // Calls update on a copy of every row in order and keeps what it made of it.
    void UpdateEach(const std::function<void(FoundFile&)>& update);

    // Rows in order, for range-for.
    class Iterator {
    public:
        Iterator(const FoundFileIndex& index, std::size_t row) : index_(&index), row_(row) {}
        RowView operator*() const { return (*index_)[row_]; }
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
    static constexpr std::size_t kRowsPerChunk = kChunkBytes / sizeof(CompactRow);

private:
    // What a row's compact fields can't hold. Its fields replace the compact ones.
    struct WideRow {
        std::int64_t position = 0;
        LocalTime time;
        bool hasUnixTime = false;
        FileSystemKind fileSystem = FileSystemKind::Ntfs;
        RestoreShortfall shortfall = RestoreShortfall::None;
        bool ownText = false;  // the names are here, too long for the arena
        std::u16string name, longName;
        RowExtras extras;
    };

    CompactRow& At(std::size_t row) { return chunks_[row / kRowsPerChunk][row % kRowsPerChunk]; }
    const CompactRow& At(std::size_t row) const { return chunks_[row / kRowsPerChunk][row % kRowsPerChunk]; }
    // Fills compact from file; hadText: compact already holds a row's names, kept when they are
    // file's.
    void Store(CompactRow& compact, const RowView& file, bool hadText);
    bool SameText(const CompactRow& compact, const WideRow* wide, const RowView& file) const;
    // inArena: the arena's names at compact.text are file's already; fits: NameArena::Fits.
    void StoreText(CompactRow& compact, WideRow* wide, const RowView& file, bool inArena, bool fits);
    static void StoreWide(WideRow& wide, const RowView& file);

    std::vector<CompactRow*> chunks_;  // each holds kRowsPerChunk rows' room; the last is partly used
    std::size_t size_ = 0;
    NameArena names_;
    FolderTable folders_;
    std::deque<WideRow> wide_;  // a deque: views of its texts and extras stay valid as it grows
};

}  // namespace kestrova
