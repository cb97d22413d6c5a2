// The names of volumes, as the user types them and as the program shows them:
//   /dev/sdb1, card.img    a device or image file, the whole of it;
//   disk.img#2             partition 2 of the partition table at the start of disk.img (a
//                          whole-disk image or device), numbered as Linux numbers it;
//   disk.img@1048576       the volume that starts at byte 1048576 of disk.img and runs to its
//                          end, with or without a partition table that says so.
// A name that exists as typed (a file really called "a#2.img", or even "x@5") is that file,
// never split; '#' and '@' name a partition or a byte only when digits alone follow them.
// Every command and the window go through ParseVolumeName; no other code splits a name.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

struct VolumeName {
    enum class Kind : std::uint8_t {
        Whole,      // the file or device itself
        Partition,  // partition `partition` of its partition table
        Offset,     // from byte `start` to its end
    };

    std::string file;  // the image file or device that holds the volume's bytes
    Kind kind = Kind::Whole;
    unsigned partition = 0;   // Kind::Partition
    std::uint64_t start = 0;  // Kind::Offset

    static VolumeName WholeFile(std::string file);
    static VolumeName PartitionOf(std::string file, unsigned number);
    static VolumeName OffsetIn(std::string file, std::uint64_t start);

    // The name as the user would type it, which ParseVolumeName reads back as this name:
    // "disk.img", "disk.img#2", "disk.img@1048576".
    std::string Text() const;
    // The same name with the file's folders left out ("disk.img#2" for "/images/disk.img#2"),
    // for a list whose tooltip shows the whole path.
    std::string ShortText() const;

    bool operator==(const VolumeName&) const = default;
};

// What the user typed, as a volume name. Looks at the file system only to keep a path that
// exists as typed whole.
VolumeName ParseVolumeName(const std::string& typed);

}  // namespace kestrova
