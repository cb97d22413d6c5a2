// The found-file index: every listed row with where its file lies, kept per row so that two
// rows with the same name each restore their own file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rows/found_file.h"

namespace kestrova {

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
