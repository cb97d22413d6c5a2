// The one place that chooses a reader for a volume: by its boot sector for a scan, and by the
// row's file system for a restore.
#pragma once

#include "base/bytes.h"
#include "rows/file_system_reader.h"

namespace kestrova {

// The reader for a 512-byte boot sector, or nullptr when no reader reads it.
const FileSystemReader* ReaderForBootSector(ByteView bootSector);

}  // namespace kestrova
