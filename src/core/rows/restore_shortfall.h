// Why a file can't be restored whole: what its row says before the restore and what the
// restore's report says after it.
#pragma once

#include <cstdint>

namespace kestrova {

// Why a file can't be restored whole, as far as its record shows before the restore (the
// restore itself may find more: data that does not decode, sectors that can't be read).
enum class RestoreShortfall : std::uint8_t {
    None,
    Encrypted,        // the data is encrypted and can't be decrypted without its key
    RunsEndEarly,     // the run list ends before the file's size
    RunsLeaveVolume,  // the run list reaches past the volume's clusters: damaged from there on
    Undecodable,      // compressed data that does not decode
    Unreadable,       // sectors that could not be read
    OrderGuessed,     // the chain is gone and other deleted files' clusters lay among its own
    // The entry claims more bytes than the volume holds from the file's first cluster on: the
    // file is given only that far (a planted or torn entry would otherwise be copied to the
    // volume's end, or be gigabytes of zeros).
    LargerThanVolume,
    // The file's inode was given to another file after the copy its row was read from: its blocks
    // may be that file's.
    InodeReused,
    // The inode copy the row was read from, or a block of its extent tree, fails its checksum: its
    // size or its blocks may be wrong.
    DamagedInode,
    // The folder block its name was read from fails its checksum: the name, or the inode it
    // names, may be wrong.
    DamagedFolder,
};

}  // namespace kestrova
