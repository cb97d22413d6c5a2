// The deep scan's carving: the unclaimed space a reader's deep scan reads (or a whole volume no
// reader reads) streams through the carver, and each file it recognises becomes a row, unless
// a listed row already gives the same bytes or the Find filter leaves it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "carving/carver.h"
#include "recovery/found_file_index.h"
#include "rows/file_system_reader.h"

namespace kestrova {

// A listed row as its reader lays it out: what a carved file that starts at its first byte is
// compared with.
struct ListedRowData {
    std::size_t row = 0;      // its place among the scan's rows
    std::uint64_t start = 0;  // the volume offset of its first byte
    std::uint64_t size = 0;
    bool onePiece = false;              // its bytes are the size bytes from start on, nothing else
    std::uint64_t leadingBytes = 0;     // its first bytes that lie one after another from start on
    std::int8_t conditionPercent = -1;  // as the row shows it (-1: none)
};

class CarvingPass {
public:
    struct Context {
        FileSystemKind fileSystem = FileSystemKind::None;
        std::u16string filter;  // the Find text in the form the names are compared with; empty: all
        // The listed rows whose data start on the volume, asked once the reader has ended (its
        // rows' clusters, conditions and even the rows themselves may come only at its end:
        // orphaned folders are found in the very space carved). Without it no row is listed.
        std::function<std::vector<ListedRowData>()> listedRows;
        // Lowers listed rows' conditions (row, new condition): a carved file at their first byte
        // says their bytes are other than the row's clusters give.
        std::function<void(const std::vector<std::pair<std::size_t, std::int8_t>>&)> lower;
        std::function<void(FoundFile)> list;
    };

    explicit CarvingPass(Context context);
    // The next extent of unclaimed space, in volume order.
    void Read(const FreeExtent& extent) { carver_.Feed(extent.offset, ByteView(extent.bytes)); }
    // Starts of listed rows' data that the reader gathered itself, as it lists its rows before
    // the free space is read (NTFS); with them the listed rows are never laid out again, and a
    // file starting at one is that row.
    void AddListedStarts(const std::vector<std::uint64_t>& starts) {
        if (!listedStarts_) listedStarts_.emplace();
        listedStarts_->insert(starts.begin(), starts.end());
    }
    // The offset before which the carver has closed and told everything (Carver::ClosedBefore).
    std::uint64_t ClosedBefore() const { return carver_.ClosedBefore(); }
    // The pass has ended (or was cancelled): what the carver still holds is told, and the files
    // held for the listed rows are weighed against them.
    void Finish();

private:
    void Found(const CarvedFile& file);
    void ListUnlessFiltered(FoundFile row);
    void WeighHeldFiles();

    Context context_;
    std::optional<std::unordered_set<std::uint64_t>> listedStarts_;
    // Files found while the reader's rows are not all known (no starts gathered): weighed at
    // the end against the rows.
    std::vector<CarvedFile> held_;
    Carver carver_;
};

// Each row's data as the reader that listed it lays them out (a row whose entry no longer
// reads, or whose data start with no stored byte, gives none).
std::vector<ListedRowData> ListedRowsData(const OpenedFileSystem& fileSystem, const FoundFileIndex& rows);

// What a listed row's condition becomes where a carved file at its first byte (of condition
// carved, length carvedLength) gives other bytes: below the carved file's, and no more than the
// share of the row's bytes that the two agree on (its leading bytes as far as the carved file
// goes); the rest may be another file's.
std::int8_t LoweredCondition(const ListedRowData& listed, std::int8_t carved, std::uint64_t carvedLength);

// "Deep scan: 412 of 1,863 GB - 12 files found": the bytes passed of the bytes to pass, in the
// unit that the total reads best in.
std::u16string DeepScanDetail(std::uint64_t done, std::uint64_t total, std::size_t rows);

// The line under a scan's progress: "Scanning /dev/sdb1 - 12,345 files found", then the deep
// pass's DeepScanDetail. It changes at most every 100 ms (formatting it at every look would cost
// a scan of a million records more than it shows); the first line of the deep pass shows at once.
class ScanDetailLine {
public:
    // The deep pass's bytes passed of its total (total 0 before it starts).
    void SetDeepPass(std::uint64_t done, std::uint64_t total) {
        deepDone_ = done;
        deepTotal_ = total;
    }
    // The new line, or nothing while the last one still stands.
    std::optional<std::u16string> Next(std::string_view volume, std::size_t rows);

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(100);

    bool shown_ = false;
    bool shownDeep_ = false;
    std::size_t shownRows_ = 0;
    std::uint64_t shownDone_ = 0;
    Clock::time_point shownAt_{};
    std::uint64_t deepDone_ = 0, deepTotal_ = 0;
};

}  // namespace kestrova
