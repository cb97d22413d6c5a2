// What a reader or the copier could not do, as a value: one vocabulary for every file system.
// The kind says what happened, the subject which structure or field it concerns; the session
// words each combination once (recovery/problem_words.cpp) and nothing here speaks to the user.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "rows/restore_shortfall.h"
#include "volume/file_system_kind.h"
#include "volume/unreadable_ranges.h"

namespace kestrova {

enum class ProblemKind : std::uint8_t {
    Io,                 // a call failed: errorCode is its errno
    Damage,             // a structure read but can't be used: errorCode is EUCLEAN
    LayoutRefused,      // the boot sector gives a layout that can't be read; nothing past it was read
    NotThisFileSystem,  // the volume (or the row's locator) is not one this reader reads
    EntryChanged,       // the row's entry no longer is the listed file; nothing was written
    Incomplete,         // the restore wrote `written` of `total` bytes; shortfall says why
    Cancelled,          // the user stopped it
};

enum class ProblemSubject : std::uint8_t {
    None,
    Position,         // a position on the volume that could not be reached
    Mft,              // the MFT
    FileRecord,       // a file record
    SectorSize,       // value: the bytes per sector the boot sector gives
    ClusterSize,      // value: the sectors per cluster the boot sector gives
    AllocationTable,  // the boot sector describes no allocation table
    TableSize,        // the allocation table is larger than the volume
    Layout,           // sizes or positions that don't fit the volume
    RootDirectory,    // the boot sector describes no root directory
    RegionsPastEnd,   // the allocation tables or the root directory reach past the volume's end
    NoClusters,       // no cluster fits after the tables and the root directory
    Locator,          // the row's locator is of a kind this reader does not read
    FreeSpace,        // bytes of the space a deep scan reads: zeroRanges holds their volume byte range
    Features,         // value: the UnsafeFeature bits of features the volume uses that can't be read safely
};

// The features of an ext volume that its reader refuses, as bits of a LayoutRefused problem's
// value about Features.
enum UnsafeFeature : std::uint32_t {
    kUnsafeCompression = 1u << 0,
    kUnsafeJournalDevice = 1u << 1,  // the volume is an external journal, not a file system
    kUnsafeDirData = 1u << 2,
    kUnsafeBigalloc = 1u << 3,
    kUnsafeUnknown = 1u << 4,  // a feature bit no version of ext this reader knows uses
};

struct ReadProblem {
    ProblemKind kind = ProblemKind::Io;
    ProblemSubject subject = ProblemSubject::None;
    std::optional<FileSystemKind> fileSystem;  // the file system concerned, where one is
    int errorCode = 0;                         // errno of the failed call, or the errno that stands for the damage
    std::uint64_t where = 0;                   // byte position of the record, entry or cluster concerned
    std::uint32_t value = 0;                   // the refused on-disk value, where the subject names one
    // Incomplete: the file's bytes that came from the volume, of its size, and why not all.
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    RestoreShortfall shortfall = RestoreShortfall::None;
    // Incomplete: the file's bytes (offsets in the file) written as zeros, for sectors that
    // could not be read or that a rescued image holds no data of.
    std::vector<OffsetRange> zeroRanges{};
    // Incomplete: so many blocks in a row failed that the rest of a read was given up as zeros;
    // the disk is better imaged once (image create --rescue) and restored from the image.
    bool adviseRescueImage = false;
    // Io: reads that failed alike one after another, told once: how many, and where the last
    // one started (where is the first's).
    std::uint64_t failedReads = 1;
    std::uint64_t lastWhere = 0;
};

// What a scan tells about the volume as a whole, and then goes on: a structure read from its
// copy because the original is damaged, a volume shorter than it should be. Never a failure; every output mode shows
// it.
enum class VolumeNote : std::uint8_t {
    BackupBootSector,   // the boot sector's backup copy describes the volume
    MftMirror,          // the MFT's first records were read from $MFTMirr
    VolumeCutShort,     // the volume ends before its boot sector says; what lies there is listed
    JournalPending,     // mounted or not cleanly unmounted: its journal's changes were read in memory
    BackupSuperblock,   // ext: the superblock is damaged or gone; a backup copy in a later group was read
    SuperblockDamaged,  // ext: the superblock fails its checksum and no backup copy holds; read as it is
    // ext: group descriptors or block bitmaps fail their checksums in every copy; the blocks they
    // describe are not judged free
    GroupsDamaged,
    // ext: commit blocks or logged copies of the journal fail their checksums; those copies are not read
    JournalDamaged,
};

// A problem of a kind, about a subject, at a byte position.
inline ReadProblem MakeProblem(ProblemKind kind, ProblemSubject subject, int errorCode, std::uint64_t where) {
    ReadProblem problem;
    problem.kind = kind;
    problem.subject = subject;
    problem.errorCode = errorCode;
    problem.where = where;
    return problem;
}
inline ReadProblem IoProblem(int errorCode, std::uint64_t where, ProblemSubject subject = ProblemSubject::None) {
    return MakeProblem(ProblemKind::Io, subject, errorCode != 0 ? errorCode : EIO, where);
}
inline ReadProblem DamageProblem(ProblemSubject subject, std::uint64_t where) {
    return MakeProblem(ProblemKind::Damage, subject, EUCLEAN, where);
}
inline ReadProblem LayoutRefusedProblem(FileSystemKind fileSystem, ProblemSubject field, std::uint32_t value = 0) {
    ReadProblem problem = MakeProblem(ProblemKind::LayoutRefused, field, 0, 0);
    problem.fileSystem = fileSystem;
    problem.value = value;
    return problem;
}
inline ReadProblem NotThisFileSystemProblem(ProblemSubject subject = ProblemSubject::None, std::uint64_t where = 0) {
    return MakeProblem(ProblemKind::NotThisFileSystem, subject, 0, where);
}
inline ReadProblem EntryChangedProblem(std::uint64_t where) {
    return MakeProblem(ProblemKind::EntryChanged, ProblemSubject::None, 0, where);
}

}  // namespace kestrova
