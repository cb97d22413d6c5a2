// Where the fields of NTFS's on-disk structures lie: one place per structure, shared by the
// decoders and by the tests that build records by hand. All values are little-endian.
#pragma once

#include <cstddef>

namespace kestrova {

// The boot sector (the volume's first sector).
namespace ntfs_boot {
inline constexpr std::size_t kOemName = 3;             // 8 bytes, "NTFS    "
inline constexpr std::size_t kBytesPerSector = 11;     // 2 bytes
inline constexpr std::size_t kSectorsPerCluster = 13;  // 1 byte; above 0x80 a negative power of two
inline constexpr std::size_t kTotalSectors = 40;       // 8 bytes: the volume's sectors, its last one left out
inline constexpr std::size_t kMftStartCluster = 48;    // 8 bytes: the MFT's first cluster (LCN)
inline constexpr std::size_t kClustersPerRecord = 64;  // 1 byte; negative: 2^-n bytes
}  // namespace ntfs_boot

// A file record's header.
namespace ntfs_record {
inline constexpr std::size_t kSignature = 0;        // "FILE"
inline constexpr std::size_t kUsaOffset = 4;        // 2 bytes: where the update sequence array lies
inline constexpr std::size_t kUsaCount = 6;         // 2 bytes: the sequence number plus one entry a stride
inline constexpr std::size_t kSequenceNumber = 16;  // 2 bytes: raised each time the record is freed
inline constexpr std::size_t kFirstAttribute = 20;  // 2 bytes: offset of the first attribute
inline constexpr std::size_t kFlags = 22;           // 2 bytes: 0x0001 in use, 0x0002 directory
inline constexpr std::size_t kUsedSize = 24;        // 4 bytes
inline constexpr std::size_t kAllocatedSize = 28;   // 4 bytes
inline constexpr std::size_t kBaseRecord = 32;      // 8 bytes: the base record's reference; 0 in a base record
inline constexpr std::size_t kHeaderSize = 42;      // the fields above and the next attribute id
}  // namespace ntfs_record

// An attribute's header, common part, then the resident or non-resident part.
namespace ntfs_attr {
inline constexpr std::size_t kType = 0;         // 4 bytes; 0xFFFFFFFF ends the record's attributes
inline constexpr std::size_t kLength = 4;       // 4 bytes: the whole attribute
inline constexpr std::size_t kNonResident = 8;  // 1 byte: 1 when the value lies in clusters
inline constexpr std::size_t kNameLength = 9;   // 1 byte: UTF-16 units of the attribute's name
inline constexpr std::size_t kNameOffset = 10;  // 2 bytes
inline constexpr std::size_t kFlags = 12;       // 2 bytes: 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
// Resident.
inline constexpr std::size_t kValueLength = 16;  // 4 bytes
inline constexpr std::size_t kValueOffset = 20;  // 2 bytes
// Non-resident.
inline constexpr std::size_t kLowestVcn = 16;        // 8 bytes: the first VCN this piece describes
inline constexpr std::size_t kHighestVcn = 24;       // 8 bytes
inline constexpr std::size_t kRunListOffset = 32;    // 2 bytes
inline constexpr std::size_t kCompressionUnit = 34;  // 1 byte: log2 of the clusters per compression unit
inline constexpr std::size_t kAllocatedSize = 40;    // 8 bytes
inline constexpr std::size_t kRealSize = 48;         // 8 bytes: the value's size in bytes
inline constexpr std::size_t kInitializedSize = 56;  // 8 bytes: bytes written; beyond them the value reads as zeros
}  // namespace ntfs_attr

// The $STANDARD_INFORMATION value (type 0x10): FILETIMEs.
namespace ntfs_standard_information {
inline constexpr std::size_t kCreationTime = 0;
inline constexpr std::size_t kDataChangeTime = 8;
inline constexpr std::size_t kRecordChangeTime = 16;
inline constexpr std::size_t kAccessTime = 24;
}  // namespace ntfs_standard_information

// The $FILE_NAME value (type 0x30).
namespace ntfs_file_name {
inline constexpr std::size_t kParentReference = 0;  // 8 bytes: the folder's file reference
inline constexpr std::size_t kNameLength = 64;      // 1 byte: UTF-16 units
inline constexpr std::size_t kNameSpace = 65;       // 1 byte: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
inline constexpr std::size_t kName = 66;
}  // namespace ntfs_file_name

}  // namespace kestrova
