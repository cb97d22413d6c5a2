// Each carved format's recogniser by name (JpegFormat(), PngFormat(), ...), as listed in
// carved_formats.def; the carver asks them all through CarvedFormats() (carver.h).
#pragma once

#include "carving/carve_format.h"

namespace kestrova {

#define KESTROVA_CARVED_FORMAT(function) const CarvedFormat& function();
#include "carving/carved_formats.def"
#undef KESTROVA_CARVED_FORMAT

}  // namespace kestrova
