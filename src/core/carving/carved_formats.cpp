// The registry of carved formats: adding one is its file and its line in carved_formats.def.
#include "carving/carved_formats.h"

#include "carving/carver.h"

namespace kestrova {

std::span<const CarvedFormat* const> CarvedFormats() {
    static const CarvedFormat* const formats[] = {
#define KESTROVA_CARVED_FORMAT(function) &function(),
#include "carving/carved_formats.def"
#undef KESTROVA_CARVED_FORMAT
    };
    return formats;
}

}  // namespace kestrova
