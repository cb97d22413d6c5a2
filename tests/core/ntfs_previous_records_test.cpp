// The records of a previous NTFS file system found in free space, for the cases no tool makes:
// a torn record, a record whose update sequence disagrees with its allocated size, copies of
// one record, folders that loop or are missing, a record across two reads, extension records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/ntfs_previous_records.h"
#include "ntfs_test_volume.h"
#include "rows/row_identity.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;
using testing::EncodeRuns;
using testing::FileNameValue;
using testing::FileRecordBytes;
using testing::NonResidentAttribute;
using testing::ResidentAttribute;

constexpr std::uint64_t kClusterSize = 4096;
// Bits of the flags word in a record's header. A record without the in-use bit belongs to a
// deleted file or folder.
constexpr std::uint16_t kInUse = 0x0001;
constexpr std::uint16_t kDirectory = 0x0002;

void PutLe(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An MFT reference keeps the record number in the low 48 bits and the sequence number in the top
// 16. Reference(5, 5) is the root folder, which is record 5 on NTFS.
std::uint64_t Reference(std::uint64_t number, std::uint16_t sequence) { return number | std::uint64_t{sequence} << 48; }

// A record of the old MFT: its own number (offset 44), sequence number and base reference all
// lie in the first stride, away from the words the update sequence protects.
Bytes OldRecord(std::uint64_t number, std::uint16_t sequence, std::uint16_t flags, const std::vector<Bytes>& attributes,
                std::uint64_t baseReference = 0) {
    Bytes record = FileRecordBytes(flags, attributes);
    PutLe(record, 16, sequence, 2);
    PutLe(record, 32, baseReference, 8);
    PutLe(record, 44, number, 4);
    return record;
}

// The data argument is a whole attribute, resident or not, and not the file's bare contents. The
// record is in use with sequence 1.
Bytes OldFile(std::uint64_t number, const std::u16string& name, std::uint64_t parent, const Bytes& data) {
    return OldRecord(number, 1, kInUse, {ResidentAttribute(0x30, FileNameValue(name, 1, parent)), data});
}

Bytes OldFolder(std::uint64_t number, std::uint16_t sequence, std::uint16_t flags, const std::u16string& name,
                std::uint64_t parent) {
    // No data attribute is added, so a folder serves only to give paths to the files below it.
    return OldRecord(number, sequence, flags, {ResidentAttribute(0x30, FileNameValue(name, 1, parent))});
}

Bytes ResidentData(std::size_t size) { return ResidentAttribute(0x80, Bytes(size, 'r')); }

// Free space in which records lie at their offsets, the rest zeros.
struct FreeSpace {
    // Puts must end within these 64 KiB, since the copy does not check its bounds.
    Bytes bytes = Bytes(64 * 1024, 0);
    void Put(std::size_t offset, const Bytes& record) {
        std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
};

struct Listed {
    std::u16string path;  // folder + "/" + name
    std::uint64_t size;
};

constexpr std::uint64_t kVolumeClusters = 16384;  // a 64 MiB volume

// The current volume, which uses the given clusters now; its records are read again from records.
PreviousRecordFinder::CurrentVolume VolumeUsing(Volume& records, std::vector<std::uint64_t> used = {}) {
    PreviousRecordFinder::CurrentVolume volume;
    volume.volume = &records;
    volume.clusterSize = kClusterSize;
    volume.clusters = kVolumeClusters;
    volume.inUse = [used](std::uint64_t first, std::uint64_t count) {
        return static_cast<std::uint64_t>(std::count_if(used.begin(), used.end(), [&](std::uint64_t cluster) {
            return cluster >= first && cluster - first < count;
        }));
    };
    return volume;
}

std::vector<Listed> RowsOf(const PreviousRecordFinder& finder, const FreeSpace& space) {
    MemoryVolume records(space.bytes);
    std::vector<Listed> listed;
    for (const FoundFile& row : finder.Rows(VolumeUsing(records), u""))
        listed.push_back({row.folder + u"/" + row.name.str(), row.size});
    return listed;
}

std::vector<Listed> FindIn(const FreeSpace& space, std::size_t readBytes = 64 * 1024) {
    PreviousRecordFinder finder;
    for (std::size_t at = 0; at < space.bytes.size(); at += readBytes)
        finder.Feed(at, ByteView(space.bytes.data() + at, std::min(readBytes, space.bytes.size() - at)));
    finder.Finish();
    return RowsOf(finder, space);
}

struct RecordCase {
    const char* name;
    // Writes the case's records into an empty space, so that no case sees the records of another.
    std::function<void(FreeSpace&)> lay;
    std::vector<std::u16string> listed;  // paths, in record order
};

class PreviousRecordTable : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PreviousRecordTable, ListsTheFilesItsRecordsHold) {
    FreeSpace space;
    GetParam().lay(space);
    std::vector<std::u16string> paths;
    for (const Listed& row : FindIn(space)) paths.push_back(row.path);
    EXPECT_EQ(paths, GetParam().listed);
}

const RecordCase kRecordCases[] = {
    {"FileInTheRoot",
     [](FreeSpace& s) { s.Put(1024, OldFile(40, u"a.txt", Reference(5, 5), ResidentData(10))); },
     {u"/(previous file system)/a.txt"}},
    {"TornRecordFailsItsFixups",
     [](FreeSpace& s) {
         Bytes record = OldFile(40, u"torn.txt", Reference(5, 5), ResidentData(10));
         // The last two bytes of each 512-byte stride must equal the record's update sequence
         // number. Flipping one of them makes the strides disagree, and the whole record is
         // dropped.
         record[1022] ^= 0xFF;  // the second stride was not written with the first
         s.Put(1024, record);
     },
     {}},
    {"UsaCountDisagreesWithBytesAllocated",
     [](FreeSpace& s) {
         Bytes record = OldFile(40, u"odd.txt", Reference(5, 5), ResidentData(10));
         // Offset 28 holds the allocated size. It now says 4096, while the update sequence has
         // entries for 1024 bytes only, and a record that contradicts itself is not listed.
         PutLe(record, 28, 4096, 4);
         s.Put(1024, record);
     },
     {}},
    {"MetadataRecordOfTheOldVolume",
     [](FreeSpace& s) { s.Put(1024, OldFile(23, u"$Extend-like", Reference(5, 5), ResidentData(10))); },
     {}},
    {"RecordWithoutData",
     [](FreeSpace& s) {
         // It has a name and a parent, but no data attribute that could be restored.
         s.Put(1024, OldRecord(40, 1, kInUse, {ResidentAttribute(0x30, FileNameValue(u"nodata", 1, 5))}));
     },
     {}},
    {"MirrorCopyListedOnce",
     [](FreeSpace& s) {
         s.Put(1024, OldFile(40, u"twice.txt", Reference(5, 5), ResidentData(10)));
         // The same number, sequence and contents at another place, as the mirror of the first MFT
         // records would leave them: one row, not two.
         s.Put(40960, OldFile(40, u"twice.txt", Reference(5, 5), ResidentData(10)));
     },
     {u"/(previous file system)/twice.txt"}},
    {"FoldersFoundGiveThePath",
     [](FreeSpace& s) {
         // The file comes before its folders in the free space, so its path can only be built once
         // the whole space has been read.
         s.Put(0, OldFile(42, u"deep.txt", Reference(41, 3), ResidentData(10)));
         s.Put(2048, OldFolder(41, 3, kInUse | kDirectory, u"inner", Reference(30, 2)));
         s.Put(8192, OldFolder(30, 2, kInUse | kDirectory, u"outer", Reference(5, 5)));
     },
     {u"/(previous file system)/outer/inner/deep.txt"}},
    {"MissingParentIsNamedByItsNumber",
     [](FreeSpace& s) {
         s.Put(0, OldFile(42, u"lost.txt", Reference(41, 3), ResidentData(10)));
         s.Put(2048, OldFolder(41, 3, kInUse | kDirectory, u"inner", Reference(77, 1)));
     },
     {u"/(previous file system)/(folder 77)/inner/lost.txt"}},
    {"ParentLoopStops",
     [](FreeSpace& s) {
         s.Put(0, OldFile(42, u"loop.txt", Reference(41, 1), ResidentData(10)));
         s.Put(2048, OldFolder(41, 1, kInUse | kDirectory, u"one", Reference(31, 1)));
         // The parents go 42, 41, 31 and back to 41. The walk stops on meeting 41 again and puts
         // its number at the top, after "one" and "two" have each been used once.
         s.Put(4096, OldFolder(31, 1, kInUse | kDirectory, u"two", Reference(41, 1)));
     },
     {u"/(previous file system)/(folder 41)/two/one/loop.txt"}},
    {"DeletedParentWithTheNextSequence",
     [](FreeSpace& s) {
         s.Put(0, OldFile(42, u"child.txt", Reference(41, 3), ResidentData(10)));
         // NTFS raises the sequence number when it frees a record. A deleted folder with sequence
         // 4 is therefore still the one the file knew as 3.
         s.Put(2048, OldFolder(41, 4, kDirectory, u"freed", Reference(5, 5)));
     },
     {u"/(previous file system)/freed/child.txt"}},
    {"LiveParentWithAnotherSequenceIsAnotherFolder",
     [](FreeSpace& s) {
         s.Put(0, OldFile(42, u"child.txt", Reference(41, 3), ResidentData(10)));
         // Here the record is in use with sequence 4, so it was given to a new folder after the
         // file's parent was gone. Its name must not be used, and the number stands in for it.
         s.Put(2048, OldFolder(41, 4, kInUse | kDirectory, u"reused", Reference(5, 5)));
     },
     {u"/(previous file system)/(folder 41)/child.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviousRecordTable, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& test) { return std::string(test.param.name); });

TEST(PreviousRecords, ARecordAcrossTwoReadsIsFoundOnlyWhenTheyFollowEachOther) {
    FreeSpace space;
    space.Put(4096 - 512, OldFile(40, u"split.txt", Reference(5, 5), ResidentData(10)));
    // The first read ends in the middle of the record: the second one completes it.
    PreviousRecordFinder joined;
    joined.Feed(0, ByteView(space.bytes.data(), 4096));
    joined.Feed(4096, ByteView(space.bytes.data() + 4096, 4096));
    joined.Finish();
    ASSERT_EQ(RowsOf(joined, space).size(), 1U);
    EXPECT_EQ(RowsOf(joined, space)[0].path, u"/(previous file system)/split.txt");
    // With a claimed cluster between the reads, the bytes that follow are not the record's.
    PreviousRecordFinder gap;
    gap.Feed(0, ByteView(space.bytes.data(), 4096));
    gap.Feed(8192, ByteView(space.bytes.data() + 8192, 4096));
    gap.Finish();
    EXPECT_TRUE(RowsOf(gap, space).empty());
}

TEST(PreviousRecords, ExtensionRecordsJoinTheirBaseAndClustersInUseCountAsOverwritten) {
    FreeSpace space;
    // A file of 8 clusters: clusters 100-103 in the base record, 200-203 in an extension record.
    Bytes first = NonResidentAttribute(0x80, 8 * kClusterSize, EncodeRuns({{100, 4}}));
    Bytes second = NonResidentAttribute(0x80, 8 * kClusterSize, EncodeRuns({{200, 4}}));
    PutLe(second, 16, 4, 8);  // its lowest VCN
    PutLe(second, 24, 7, 8);  // its highest VCN
    space.Put(0, OldRecord(60, 2, kInUse, {ResidentAttribute(0x30, FileNameValue(u"spread.bin", 1, 5)), first}));
    space.Put(3072, OldRecord(61, 1, kInUse, {second}, Reference(60, 2)));
    PreviousRecordFinder finder;
    finder.Feed(0, ByteView(space.bytes));
    finder.Finish();
    MemoryVolume records(space.bytes);
    // The new volume uses clusters 200 and 201 now: 2 of 8 are lost.
    const std::vector<FoundFile> rows = finder.Rows(VolumeUsing(records, {200, 201}), u"");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].size, 8 * kClusterSize);
    EXPECT_EQ(rows[0].conditionPercent, 75);
    EXPECT_EQ(rows[0].entryPosition, 0);
    const auto* locator = rows[0].Locator().As<PreviousRecordLocator>();
    ASSERT_NE(locator, nullptr);
    EXPECT_EQ(locator->extensionRecords, std::vector<std::uint64_t>{3072});
    EXPECT_EQ(locator->recordSize, 1024U);
    EXPECT_EQ(locator->clusterSize, kClusterSize);
}

TEST(PreviousRecords, TheFilterKeepsMatchingNamesOnly) {
    FreeSpace space;
    space.Put(0, OldFile(40, u"report.txt", Reference(5, 5), ResidentData(10)));
    space.Put(1024, OldFile(41, u"photo.jpg", Reference(5, 5), ResidentData(10)));
    PreviousRecordFinder finder;
    finder.Feed(0, ByteView(space.bytes));
    finder.Finish();
    MemoryVolume records(space.bytes);
    const std::vector<FoundFile> rows = finder.Rows(VolumeUsing(records), u"photo");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].name.str(), u"photo.jpg");
}

// The rows read the records again a window at a time; a window that meets a sector the disk
// can no longer give falls back to the record itself, and only a record that can't be read
// again is left out.
TEST(PreviousRecords, ARecordIsReadAgainAloneWhereItsWindowCantBeRead) {
    FreeSpace space;
    space.Put(0, OldFile(40, u"first.txt", Reference(5, 5), ResidentData(10)));
    space.Put(8192, OldFile(41, u"second.txt", Reference(5, 5), ResidentData(10)));
    space.Put(16384, OldFile(42, u"gone.txt", Reference(5, 5), ResidentData(10)));
    PreviousRecordFinder finder;
    finder.Feed(0, ByteView(space.bytes));
    finder.Finish();
    MemoryVolume records(space.bytes);
    records.FailReadsAt(30000, 512);
    records.FailReadsAt(16384 + 512, 512);
    std::vector<std::u16string> names;
    for (const FoundFile& row : finder.Rows(VolumeUsing(records), u"")) names.push_back(row.name.str());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"first.txt", u"second.txt"}));
}

// A previous file's named streams are rows of their own after the file's row, as the MFT scan
// lists them, and its bytes in unreadable ranges are listed and counted against its condition.
TEST(PreviousRecords, NamedStreamsAreRowsAndUnreadableBytesCountAgainstTheCondition) {
    FreeSpace space;
    space.Put(0, OldFile(40, u"tagged.txt", Reference(5, 5),
                         NonResidentAttribute(0x80, 2 * kClusterSize, EncodeRuns({{100, 2}}))));
    // The stream joins the record after its unnamed data.
    Bytes record = OldRecord(41, 1, kInUse,
                             {ResidentAttribute(0x30, FileNameValue(u"zoned.txt", 1, 5)), ResidentData(10),
                              ResidentAttribute(0x80, Bytes(26, 'z'), u"Zone.Identifier")});
    space.Put(1024, record);
    PreviousRecordFinder finder;
    finder.Feed(0, ByteView(space.bytes));
    finder.Finish();
    MemoryVolume records(space.bytes);
    // The rescued image lacks the second cluster of tagged.txt.
    records.SetUnreadable(UnreadableRanges({{101 * kClusterSize, 102 * kClusterSize}}));
    const std::vector<FoundFile> rows = finder.Rows(VolumeUsing(records), u"");
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].name.str(), u"tagged.txt");
    EXPECT_EQ(rows[0].Unreadable(), (std::vector<OffsetRange>{{kClusterSize, 2 * kClusterSize}}));
    EXPECT_EQ(rows[0].conditionPercent, 50);
    EXPECT_EQ(rows[1].name.str(), u"zoned.txt");
    EXPECT_EQ(rows[2].name.str(), u"zoned.txt:Zone.Identifier");
    EXPECT_EQ(rows[2].folder, u"/(previous file system)");
    EXPECT_EQ(rows[2].size, 26U);
    EXPECT_EQ(rows[2].conditionPercent, 100);
    EXPECT_TRUE(rows[2].Unreadable().empty());
    const auto* stream = rows[2].Locator().As<PreviousRecordLocator>();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->stream, u"Zone.Identifier");
    EXPECT_NE(RowId(rows[1]), RowId(rows[2]));
    // The filter finds the stream by its row's name alone.
    const std::vector<FoundFile> filtered = finder.Rows(VolumeUsing(records), u":Zone");
    ASSERT_EQ(filtered.size(), 1U);
    EXPECT_EQ(filtered[0].name.str(), u"zoned.txt:Zone.Identifier");
}

// Runs a hostile record claims: no tool writes them, one such record in free space is enough.
struct HostileRuns {
    const char* name;
    std::vector<testing::TestRun> runs;
    bool damaged;
};

class PreviousRecordRuns : public ::testing::TestWithParam<HostileRuns> {};

// The condition is counted one run at a time and never past the volume: a run that leaves it
// marks the row damaged, and counting stops there.
TEST_P(PreviousRecordRuns, CountAtMostTheVolumesClusters) {
    const HostileRuns& c = GetParam();
    std::uint64_t claimed = 0;
    for (const testing::TestRun& run : c.runs) claimed += run.length;
    FreeSpace space;
    space.Put(0, OldFile(40, u"huge.bin", Reference(5, 5),
                         NonResidentAttribute(0x80, claimed * kClusterSize, EncodeRuns(c.runs))));
    PreviousRecordFinder finder;
    finder.Feed(0, ByteView(space.bytes));
    finder.Finish();
    MemoryVolume records(space.bytes);
    PreviousRecordFinder::CurrentVolume volume = VolumeUsing(records);
    std::uint64_t asks = 0, clustersAsked = 0;
    volume.inUse = [&](std::uint64_t first, std::uint64_t count) {
        ++asks;
        clustersAsked += count;
        EXPECT_LE(first + count, kVolumeClusters);
        return std::uint64_t{0};
    };
    const std::vector<FoundFile> rows = finder.Rows(volume, u"");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_LE(asks, c.runs.size());
    EXPECT_LE(clustersAsked, kVolumeClusters);
    EXPECT_EQ(rows[0].shortfall, c.damaged ? RestoreShortfall::RunsLeaveVolume : RestoreShortfall::None);
    if (c.damaged) {
        EXPECT_LT(rows[0].conditionPercent, 100);
    } else {
        EXPECT_EQ(rows[0].conditionPercent, 100);
    }
}

std::vector<testing::TestRun> Repeated(std::int64_t firstCluster, std::int64_t step, std::uint64_t length) {
    std::vector<testing::TestRun> runs;
    for (int i = 0; i < 32; ++i) runs.push_back({firstCluster + i * step, length});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(
    Records, PreviousRecordRuns,
    ::testing::Values(
        // 32 runs of 2^31 - 1 clusters each, one after the other: 2^36 clusters on a 2^14-cluster volume.
        HostileRuns{"ThirtyTwoRunsOfTwoGigaclusters", Repeated(100, 0x7FFFFFFF, 0x7FFFFFFF), true},
        HostileRuns{"ARunThatStartsPastTheEnd", {{10, 5}, {static_cast<std::int64_t>(kVolumeClusters) + 5, 3}}, true},
        HostileRuns{"ARunThatEndsPastTheEnd", {{static_cast<std::int64_t>(kVolumeClusters) - 2, 3}}, true},
        // Each run on the volume, but together more clusters than it has.
        HostileRuns{"OverlappingRunsOutnumberTheVolume", Repeated(100, 0, 10000), true},
        HostileRuns{"ARunThatEndsAtTheEnd", {{static_cast<std::int64_t>(kVolumeClusters) - 3, 3}}, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrova
