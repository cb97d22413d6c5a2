// What the user types as a volume, read as a volume name: the file itself, a partition of its
// table ("disk.img#2") or the volume at one of its bytes ("disk.img@1048576"); and the name's
// text read back as the same name.
#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.h"
#include "volume/volume_name.h"

namespace kestrova {
namespace {

using Kind = VolumeName::Kind;

struct NameCase {
    const char* label;
    std::string typed;  // "{dir}" stands for a folder that holds the files "odd#2" and "odd@512"
    Kind kind;
    std::string file;  // the same placeholder
    unsigned partition = 0;
    std::uint64_t start = 0;
    std::string text = {};  // the name's text when it is not what was typed
};

void PrintTo(const NameCase& test, std::ostream* out) { *out << test.typed; }

const std::vector<NameCase>& NameCases() {
    static const std::vector<NameCase> cases{
        {"PlainDevice", "/dev/sdb1", Kind::Whole, "/dev/sdb1"},
        {"PlainImage", "disk.img", Kind::Whole, "disk.img"},
        {"Partition", "disk.img#2", Kind::Partition, "disk.img", 2},
        {"PartitionOfADevice", "/dev/sdb#12", Kind::Partition, "/dev/sdb", 12},
        {"PartitionZero", "disk.img#0", Kind::Partition, "disk.img", 0},
        {"PartitionWithLeadingZeros", "disk.img#007", Kind::Partition, "disk.img", 7, 0, "disk.img#7"},
        {"ByteOffset", "disk.img@1048576", Kind::Offset, "disk.img", 0, 1048576},
        {"ByteOffsetOfADevice", "/dev/sdb@32256", Kind::Offset, "/dev/sdb", 0, 32256},
        {"ByteZero", "disk.img@0", Kind::Offset, "disk.img", 0, 0},
        {"LargestByteOffset", "d@18446744073709551615", Kind::Offset, "d", 0, UINT64_MAX},
        {"ByteOffsetWithLeadingZeros", "disk.img@0001048576", Kind::Offset, "disk.img", 0, 1048576, "disk.img@1048576"},
        // Only the last mark splits; what comes before it is the file's name as it is.
        {"LastHashSplits", "a#b#3", Kind::Partition, "a#b", 3},
        {"HashThenAt", "a#3@512", Kind::Offset, "a#3", 0, 512},
        {"AtThenHash", "mail@home#1", Kind::Partition, "mail@home", 1},
        // A path that exists as typed is never split.
        {"ExistingFileWithHash", "{dir}/odd#2", Kind::Whole, "{dir}/odd#2"},
        {"ExistingFileWithAt", "{dir}/odd@512", Kind::Whole, "{dir}/odd@512"},
        // Nothing but digits after the mark, and something before it.
        {"HashWithoutDigits", "disk.img#", Kind::Whole, "disk.img#"},
        {"HashWithLetters", "disk.img#x1", Kind::Whole, "disk.img#x1"},
        {"HashWithMinus", "disk.img#-1", Kind::Whole, "disk.img#-1"},
        {"PartitionOfTenDigits", "disk.img#1234567890", Kind::Whole, "disk.img#1234567890"},
        {"HashFirst", "#1", Kind::Whole, "#1"},
        {"AtWithoutDigits", "disk.img@", Kind::Whole, "disk.img@"},
        {"AtWithAUnit", "disk.img@1M", Kind::Whole, "disk.img@1M"},
        {"AtWithMinus", "disk.img@-512", Kind::Whole, "disk.img@-512"},
        {"AtInAFileName", "backup@2023.img", Kind::Whole, "backup@2023.img"},
        {"ByteOffsetPastAnyDisk", "d@18446744073709551616", Kind::Whole, "d@18446744073709551616"},
        {"AtFirst", "@1048576", Kind::Whole, "@1048576"},
    };
    return cases;
}

std::string InDir(std::string text, const std::string& dir) {
    if (auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, dir);
    return text;
}

class VolumeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(VolumeNameTest, ReadsWhatWasTypedAndGivesItsTextBack) {
    static const std::string dir = [] {
        const auto folder = testing::TempDir("volume-names");
        std::ofstream(folder / "odd#2") << "x";
        std::ofstream(folder / "odd@512") << "x";
        return folder.string();
    }();
    const NameCase& test = GetParam();
    const std::string typed = InDir(test.typed, dir);
    const VolumeName name = ParseVolumeName(typed);
    EXPECT_EQ(name.kind, test.kind);
    EXPECT_EQ(name.file, InDir(test.file, dir));
    EXPECT_EQ(name.partition, test.partition);
    EXPECT_EQ(name.start, test.start);
    // The text is what the user would type for this volume, and reads back as it.
    EXPECT_EQ(name.Text(), test.text.empty() ? typed : test.text);
    EXPECT_EQ(ParseVolumeName(name.Text()), name);
}

INSTANTIATE_TEST_SUITE_P(Names, VolumeNameTest, ::testing::ValuesIn(NameCases()),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace kestrova
