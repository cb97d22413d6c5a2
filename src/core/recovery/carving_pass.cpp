/*
 * Turns files the carver recognises into rows of the scan's list, and words the scan's progress
 * line. Carved files arrive through a callback while space is fed in or while the carver finishes.
 * If the starts of listed rows are already gathered, each file is settled on arrival; otherwise it
 * is held until Finish, which has to come after the reader's rows are complete because it compares
 * against their layouts. Both routes end at the same name filter before a row is listed.
 */
#include "recovery/carving_pass.h"

#include "base/format_text.h"
#include "base/text.h"
#include "carving/carved_rows.h"

#include <algorithm>
#include <unordered_map>

namespace kestrova {

// The carver's callback captures this, so a pass that was copied or moved would still report its
// files to the old object.
CarvingPass::CarvingPass(Context context)
    : context_(std::move(context)), carver_(CarvedFormats(), [this](const CarvedFile& file) { Found(file); }) {}

void CarvingPass::Found(const CarvedFile& file) {
    if (!listedStarts_) {
        // Rows whose data may start here can still come: the file waits for the reader's end.
        if (context_.listedRows) {
            held_.push_back(file);
            return;
        }
        // With no rows to ask for, an empty set records that nothing can match, and this file and
        // later ones are listed at once.
        listedStarts_.emplace();
    }
    // A file an entry or a record already lists is that row; carving it again lists it twice.
    if (listedStarts_->contains(file.start)) return;
    ListUnlessFiltered(CarvedRow(file, context_.fileSystem));
}

void CarvingPass::ListUnlessFiltered(FoundFile row) {
    if (!context_.filter.empty() && row.name.str().find(context_.filter) == std::u16string::npos) return;
    context_.list(std::move(row));
}

void CarvingPass::Finish() {
    // Closing the carver can still call Found and add to held_, so the weighing has to follow it.
    carver_.Finish();
    if (!held_.empty()) WeighHeldFiles();
}

void CarvingPass::WeighHeldFiles() {
    const std::vector<ListedRowData> rows = context_.listedRows();
    std::unordered_map<std::uint64_t, std::size_t> byStart;
    // emplace keeps the first row for a start; later rows with the same start are not compared.
    for (std::size_t i = 0; i < rows.size(); ++i) byStart.emplace(rows[i].start, i);
    std::vector<std::pair<std::size_t, std::int8_t>> lowered;
    for (const CarvedFile& file : held_) {
        FoundFile row = CarvedRow(file, context_.fileSystem);
        // Starts may have been added after this file was held, so they are checked again here.
        if (listedStarts_ && listedStarts_->contains(file.start)) continue;
        if (auto match = byStart.find(file.start); match != byStart.end()) {
            // The same bytes, named and no worse: the named row is the one the user wants. Other
            // bytes from the same start: one of the two is wrong, so both stay and the named
            // row, whose clusters are the guess, no longer looks the better.
            const ListedRowData& named = rows[match->second];
            const bool same = named.onePiece && named.size == file.length;
            // With the same bytes, a named row at 80 against a carved 80 drops the carved file; at
            // 60 against 80 both are listed and the named row keeps its 60.
            if (same && named.conditionPercent >= row.conditionPercent) continue;
            if (!same) lowered.emplace_back(named.row, LoweredCondition(named, row.conditionPercent, file.length));
        }
        ListUnlessFiltered(std::move(row));
    }
    held_.clear();
    std::sort(lowered.begin(), lowered.end());
    if (!lowered.empty() && context_.lower) context_.lower(lowered);
}

// For a row of 1000 bytes at 95 with 400 leading bytes, against a carved file of 600 bytes at 90,
// agreed is 400 and share 40, so min(95, 89, 40) gives 40. A row without a condition (-1) stays at
// -1.
std::int8_t LoweredCondition(const ListedRowData& listed, std::int8_t carved, std::uint64_t carvedLength) {
    const std::uint64_t agreed = std::min({listed.leadingBytes, carvedLength, listed.size});
    const auto share = static_cast<std::int8_t>(listed.size == 0 ? 100 : agreed * 100 / listed.size);
    return std::min({listed.conditionPercent, static_cast<std::int8_t>(carved > 0 ? carved - 1 : 0), share});
}

std::vector<ListedRowData> ListedRowsData(const OpenedFileSystem& fileSystem, const FoundFileIndex& rows) {
    std::vector<ListedRowData> listed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowView row = rows[i];
        if (row.size == 0 || row.Locator().As<CarvedExtentLocator>() != nullptr) continue;
        auto layout = fileSystem.Layout(row.Copy());
        if (!layout.ok() || layout->extents.empty() || layout->extents.front().kind != ExtentKind::Data) continue;
        ListedRowData data;
        data.row = i;
        data.start = layout->extents.front().offset;
        data.size = row.size;
        data.conditionPercent = row.conditionPercent;
        // One piece: Data extents that follow on from each other, giving the whole size.
        std::uint64_t next = data.start;
        data.onePiece = layout->realSize == row.size;
        for (const LayoutExtent& extent : layout->extents) {
            // A hole or a jump ends the run: 4096 bytes at 4096 followed by an extent at 20480
            // leave leadingBytes at 4096.
            if (extent.kind != ExtentKind::Data || extent.offset != next) break;
            next += extent.length;
        }
        data.leadingBytes = next - data.start;
        data.onePiece = data.onePiece && data.leadingBytes == row.size;
        listed.push_back(data);
    }
    return listed;
}

std::u16string DeepScanDetail(std::uint64_t done, std::uint64_t total, std::size_t rows) {
    struct Unit {
        std::uint64_t bytes;
        const char16_t* name;
    };
    static constexpr Unit kUnits[] = {{std::uint64_t{1} << 30, u" GB"},
                                      {std::uint64_t{1} << 20, u" MB"},
                                      {std::uint64_t{1} << 10, u" KB"},
                                      {1, u" bytes"}};
    const Unit* unit = &kUnits[3];
    // The largest unit that the total holds at least ten of wins, so 5 GB reads as 5,120 MB; bytes
    // match whatever is left.
    for (const Unit& candidate : kUnits)
        if (total >= candidate.bytes * 10 || (candidate.bytes == 1)) {
            unit = &candidate;
            break;
        }
    const auto inUnits = [&](std::uint64_t bytes) { return (bytes + unit->bytes / 2) / unit->bytes; };
    return u"Deep scan: " + FormatGroupedCount(inUnits(done)) + u" of " + FormatGroupedCount(inUnits(total)) +
           unit->name + u" - " + FormatGroupedCount(rows) + (rows == 1 ? u" file found" : u" files found");
}

std::optional<std::u16string> ScanDetailLine::Next(std::string_view volume, std::size_t rows) {
    const Clock::time_point now = Clock::now();
    const bool deep = deepTotal_ != 0;
    // A change of phase skips both the comparison and the interval. The shown values are stored
    // only when a line is returned, so a change held back by the interval is still noticed at a
    // later call.
    if (shown_ && deep == shownDeep_ &&
        ((rows == shownRows_ && (!deep || deepDone_ == shownDone_)) || now - shownAt_ < kInterval))
        return std::nullopt;
    shown_ = true;
    shownDeep_ = deep;
    shownRows_ = rows;
    shownDone_ = deepDone_;
    shownAt_ = now;
    if (deep) return DeepScanDetail(deepDone_, deepTotal_, rows);
    return u"Scanning " + FromUtf8(volume) + u" - " + FormatGroupedCount(rows) +
           (rows == 1 ? u" file found" : u" files found");
}

}  // namespace kestrova
