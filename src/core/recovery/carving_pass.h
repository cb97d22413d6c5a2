// The deep scan's carving: the unclaimed space a reader's deep scan reads (or a whole volume no
// reader reads) streams through the carver, and each file it recognises becomes a row, unless
// a listed row's data already start where it does or the Find filter leaves it out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "carving/carver.h"
#include "rows/file_system_reader.h"

namespace kestrova {

class CarvingPass {
public:
    struct Context {
        FileSystemKind fileSystem = FileSystemKind::None;
        std::u16string filter;  // the Find text in the form the names are compared with; empty: all
        // The volume offsets at which listed rows' data start; asked once, at the first file found.
        std::function<std::vector<std::uint64_t>()> listedStarts;
        std::function<void(FoundFile)> list;
    };

    explicit CarvingPass(Context context);
    // The next extent of unclaimed space, in volume order.
    void Read(const FreeExtent& extent) { carver_.Feed(extent.offset, ByteView(extent.bytes)); }
    // Starts of listed rows' data that the reader gathered itself; with them the listed rows
    // are never laid out again.
    void AddListedStarts(const std::vector<std::uint64_t>& starts) {
        if (!listedStarts_) listedStarts_.emplace();
        listedStarts_->insert(starts.begin(), starts.end());
    }
    // The pass has ended (or was cancelled): what the carver still holds is told.
    void Finish() { carver_.Finish(); }

private:
    void Found(const CarvedFile& file);

    Context context_;
    std::optional<std::unordered_set<std::uint64_t>> listedStarts_;
    Carver carver_;
};

// The volume offset of the first byte of each row's data, as the reader that listed it says
// (a row whose entry no longer reads, or whose data start with no stored byte, gives none).
std::vector<std::uint64_t> ListedFileStarts(const FileSystemReader& reader, Volume& volume, ByteView bootSector,
                                            const std::vector<const FoundFile*>& rows);

// "Deep scan: 412 of 1,863 GB - 12 files found": the bytes passed of the bytes to pass, in the
// unit that the total reads best in.
std::u16string DeepScanDetail(std::uint64_t done, std::uint64_t total, std::size_t rows);

}  // namespace kestrova
