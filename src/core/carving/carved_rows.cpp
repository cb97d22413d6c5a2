#include "carving/carved_rows.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace kestrova {

std::u16string CarvedFileName(const CarvedFile& file) {
    // A start of 1048576 divided by 512 gives 2048, so a JPG there becomes "F2048.JPG".
    return Widen("F" + std::to_string(file.start / kCarveSectorSize) + "." + file.extension);
}

std::u16string CarvedFolder(const CarvedFile& file) {
    std::string type = file.extension;
    // The cast to unsigned char matters because tolower is undefined for negative values.
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Widen("/(carved)/" + type);
}

namespace {

// The checked share in whole percent, rounded down: a file with an unchecked byte is not 100.
std::int8_t CarvedCondition(const CarvedFile& file) {
    if (file.unchecked == 0 || file.length == 0) return 100;
    const std::uint64_t checked = file.length - std::min(file.unchecked, file.length);
    return static_cast<std::int8_t>(std::min<std::uint64_t>(99, checked * 100 / file.length));
}

}  // namespace

FoundFile CarvedRow(const CarvedFile& file, FileSystemKind fileSystem) {
    FoundFile row;
    row.name = RowText(CarvedFileName(file));
    row.folder = CarvedFolder(file);
    row.size = file.length;
    row.position = static_cast<std::int64_t>(file.start);
    row.entryPosition = static_cast<std::int64_t>(file.start);
    row.fileSystem = fileSystem;
    row.conditionPercent = CarvedCondition(file);
    row.extras.SetLocator(CarvedExtentLocator{file.start, file.length, file.verified, file.unchecked});
    return row;
}

bool ReadsAsCarvedHead(ByteView sector) {
    for (const CarvedFormat* format : CarvedFormats())
        if (format->Start(sector)) return true;
    return false;
}

}  // namespace kestrova
