/*
 * Builds a list row from a carved extent alone: the name comes from its start and the folder from
 * its extension.
 */
#include "carving/carved_rows.h"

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

FoundFile CarvedRow(const CarvedFile& file, FileSystemKind fileSystem) {
    FoundFile row;
    row.name = RowText(CarvedFileName(file));
    row.folder = CarvedFolder(file);
    row.size = file.length;
    row.position = static_cast<std::int64_t>(file.start);
    row.entryPosition = static_cast<std::int64_t>(file.start);
    row.fileSystem = fileSystem;
    row.conditionPercent = 100;
    row.extras.SetLocator(CarvedExtentLocator{file.start, file.length, file.verified});
    return row;
}

}  // namespace kestrova
