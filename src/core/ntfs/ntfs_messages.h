// The NTFS commands' own words.
#pragma once

namespace kestrova::ntfs_messages {

// Fixed UTF-16 texts kept as inline constants, so that the source files including them share one
// definition of each.
inline constexpr char16_t kCantSetFilePointer[] = u"Can't set file pointer";
inline constexpr char16_t kCantReadMft[] = u"Can't read MFT";
inline constexpr char16_t kCantReadFileRecord[] = u"Can't read file record";
inline constexpr char16_t kUnsupported[] = u"NTFS or FAT32 file systems are supported only";

}  // namespace kestrova::ntfs_messages
