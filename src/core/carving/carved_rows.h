// A carved file as a row of the list: "F<first sector, in 512-byte units>.<EXT>" under
// "/(carved)/<type>", the size its structure gives, no time, and a locator that is its extent.
#pragma once

#include <string>

#include "carving/carver.h"
#include "rows/found_file.h"

namespace kestrova {

// "F2048.JPG": upper case, so that a FAT Find's upper-cased filter matches it.
std::u16string CarvedFileName(const CarvedFile& file);
// "/(carved)/jpg".
std::u16string CarvedFolder(const CarvedFile& file);

// The row of a carved file on a volume of fileSystem. Its bytes all lie in free space that
// nothing claims (the carver is never fed a claimed unit), so its condition is the share of
// them that its structure checks: 100 unless a tail it claims did not check. Whether checksums
// prove the bytes the file's own is said by its locator (verified).
FoundFile CarvedRow(const CarvedFile& file, FileSystemKind fileSystem);

// Whether the sector at a carved row's start (kCarveSectorSize bytes, fewer at the volume's
// end) still reads as the start of a file of a carved format, as it did when it was carved: a
// row kept in a scan file is restored only while its bytes have not been written over. Which of
// the formats is not told apart (a ZIP's extension comes from its entries, far past its head).
bool ReadsAsCarvedHead(ByteView sector);

}  // namespace kestrova
