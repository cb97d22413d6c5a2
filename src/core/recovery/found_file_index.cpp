/*
 * Stores rows in raw chunks: Add constructs each row in the next free slot, and Clear destroys the
 * rows before it frees their memory.
 */
#include "recovery/found_file_index.h"

#include <cstdlib>
#include <new>

#include "base/huge_pages.h"

namespace kestrova {

namespace {

FoundFile* AllocateChunk() {
    void* memory = AllocateHugePageHinted(FoundFileIndex::kChunkBytes);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<FoundFile*>(memory);
}

}  // namespace

void FoundFileIndex::Add(FoundFile file) {
    const std::size_t slot = size_ % kRowsPerChunk;
    // The second test reuses a chunk that an earlier Add allocated but left empty because
    // constructing the row threw.
    if (slot == 0 && size_ / kRowsPerChunk == chunks_.size()) {
        chunks_.reserve(chunks_.size() + 1);  // a failure here leaves no chunk unowned
        chunks_.push_back(AllocateChunk());
    }
    new (chunks_[size_ / kRowsPerChunk] + slot) FoundFile(std::move(file));
    ++size_;
}

FoundFileIndex& FoundFileIndex::operator=(const FoundFileIndex& other) {
    if (this == &other) return *this;
    Clear();
    for (const FoundFile& file : other) Add(file);
    return *this;
}

void FoundFileIndex::Clear() {
    // Rows made by placement new need their destructors called by hand; free alone would leak
    // their strings.
    for (std::size_t row = 0; row < size_; ++row) (*this)[row].~FoundFile();
    for (FoundFile* chunk : chunks_) std::free(chunk);
    chunks_.clear();
    size_ = 0;
}

}  // namespace kestrova
