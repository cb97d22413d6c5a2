// inline_data on a volume the kernel wrote (ext4-inline): small files kept in their inodes and a
// small folder whose entries are in its inode, deleted by rm and rm -rf, are listed by name from
// the journal's inode copies and restored byte-exact; a time past 2038 is read with its extra
// bits, its nanoseconds beside it.
#include <gtest/gtest.h>

#include <map>

#include "base/text.h"
#include "ext4/ext4_inode.h"
#include "recovery/operations.h"
#include "support/fixtures.h"
#include "support/keeping_sink.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

constexpr char kFixture[] = "ext4-inline";

using testing::KeepingSink;

TEST(Ext4Inline, SmallFilesAndFoldersKeptInTheirInodesAreListedAndRestoredByteExact) {
    KeepingSink sink;
    ScanOptions options;
    const ScanReport scanned = ScanVolume(OpenNamedVolume, testing::FixtureImage(kFixture).string(), options, sink);
    ASSERT_EQ(scanned.outcome, ReadOutcome::Done);
    EXPECT_TRUE(sink.problems.empty());
    EXPECT_TRUE(sink.notes.empty());
    auto opened = OpenVolumeSpec(OpenNamedVolume, testing::FixtureImage(kFixture).string(), scanned.head);
    ASSERT_TRUE(opened.ok());
    std::map<std::string, FoundFile> listed;
    for (const RowView& file : sink.rows)
        listed.emplace(ToUtf8(std::u16string(file.folder) + u"/" + std::u16string(file.name.view())), file.Copy());
    int deleted = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kFixture)) {
        SCOPED_TRACE(entry.path);
        if (entry.state != "deleted") {
            EXPECT_FALSE(listed.contains(entry.path));
            continue;
        }
        ++deleted;
        ASSERT_TRUE(listed.contains(entry.path));
        const FoundFile& file = listed.at(entry.path);
        EXPECT_EQ(file.size, entry.size);
        EXPECT_EQ(file.conditionPercent, 100);
        MemoryOutput output;
        const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, file, output);
        EXPECT_TRUE(report.Whole());
        EXPECT_EQ(testing::Sha256Hex(output.bytes()), entry.sha256);
    }
    EXPECT_EQ(deleted, 7);
    EXPECT_EQ(sink.rows.size(), 7u);

    // touch -d '2040-06-01 12:34:56.123456789 UTC': past 2038 only through i_mtime_extra's bits.
    ASSERT_TRUE(listed.contains("/Notes/future.txt"));
    const FoundFile& future = listed.at("/Notes/future.txt");
    EXPECT_TRUE(future.hasUnixTime);
    EXPECT_EQ(future.unixTime, 2222166896);
    std::vector<std::uint8_t> inode(256);
    ASSERT_TRUE(opened->volume->ReadAt(static_cast<std::uint64_t>(future.position), inode).ok());
    const Ext4Inode decoded = DecodeExt4Inode(inode);
    EXPECT_EQ(decoded.mtime, 2222166896);
    EXPECT_EQ(decoded.mtimeNanoseconds, 123456789u);
}

}  // namespace
}  // namespace kestrova
