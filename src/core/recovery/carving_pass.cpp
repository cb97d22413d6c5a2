#include "recovery/carving_pass.h"

#include "base/format_text.h"
#include "carving/carved_rows.h"

namespace kestrova {

CarvingPass::CarvingPass(Context context)
    : context_(std::move(context)), carver_(CarvedFormats(), [this](const CarvedFile& file) { Found(file); }) {}

void CarvingPass::Found(const CarvedFile& file) {
    if (!listedStarts_) {
        listedStarts_.emplace();
        if (context_.listedStarts)
            for (std::uint64_t start : context_.listedStarts()) listedStarts_->insert(start);
    }
    // A file an entry or a record already lists is that row; carving it again lists it twice.
    if (listedStarts_->contains(file.start)) return;
    FoundFile row = CarvedRow(file, context_.fileSystem);
    if (!context_.filter.empty() && row.name.str().find(context_.filter) == std::u16string::npos) return;
    context_.list(std::move(row));
}

std::vector<std::uint64_t> ListedFileStarts(const FileSystemReader& reader, Volume& volume, ByteView bootSector,
                                            const std::vector<const FoundFile*>& rows) {
    std::vector<std::uint64_t> starts;
    for (const FoundFile* row : rows) {
        if (row->size == 0 || row->Locator().As<CarvedExtentLocator>() != nullptr) continue;
        if (const auto* assigned = row->Locator().As<AssignedClustersLocator>()) {
            if (!assigned->extents.empty()) starts.push_back(assigned->extents.front().offset);
            continue;
        }
        auto layout = reader.Layout(volume, bootSector, *row);
        if (!layout.ok() || layout->extents.empty()) continue;
        if (layout->extents.front().kind == ExtentKind::Data) starts.push_back(layout->extents.front().offset);
    }
    return starts;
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
    for (const Unit& candidate : kUnits)
        if (total >= candidate.bytes * 10 || (candidate.bytes == 1)) {
            unit = &candidate;
            break;
        }
    const auto inUnits = [&](std::uint64_t bytes) { return (bytes + unit->bytes / 2) / unit->bytes; };
    return u"Deep scan: " + FormatGroupedCount(inUnits(done)) + u" of " + FormatGroupedCount(inUnits(total)) +
           unit->name + u" - " + FormatGroupedCount(rows) + (rows == 1 ? u" file found" : u" files found");
}

}  // namespace kestrova
