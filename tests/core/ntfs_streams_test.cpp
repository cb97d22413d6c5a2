// Named NTFS data streams as rows of their own: listed right after their file as
// "file.ext:stream" with their own size and condition, found by Find, restored byte-exact
// (resident, non-resident, sparse, in extension records) to "file.ext_stream", while the file's
// own row still restores only its unnamed stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/bytes.h"
#include "base/text.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs_test_volume.h"
#include "recovery/batch_restore.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/boot_sector.h"
#include "volume/fd_volume.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;
using testing::RecordingHost;

constexpr char kFixture[] = "ntfs-streams";

// The manifest's deleted files and streams, in the order the scan lists them.
std::vector<testing::ManifestEntry> ListedEntries() {
    std::vector<testing::ManifestEntry> entries;
    // Entries in another state are dropped here, so the index of an entry in the result can serve
    // as the row index in the scan's list.
    for (const auto& entry : testing::ReadManifest(kFixture))
        if (entry.state == "deleted") entries.push_back(entry);
    return entries;
}

std::vector<std::string> RowNames(const RecoverySession& session) {
    std::vector<std::string> names;
    // Index order is kept, so comparing the result with a literal list checks the order of the
    // rows as well as their names.
    for (std::size_t i = 0; i < session.foundFiles().size(); ++i) names.push_back(ToUtf8(session.foundFiles()[i].name));
    return names;
}

TEST(NtfsStreams, StreamRowsFollowTheirFileAndRestoreByteExact) {
    const std::string image = testing::FixtureImage(kFixture).string();
    const auto entries = ListedEntries();
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    EXPECT_EQ(RowNames(session), (std::vector<std::string>{"report.txt", "report.txt:big", "report.txt:small",
                                                           "photo.jpg", "photo.jpg:Zone.Identifier", "plain.bin"}))
        << "the live file's stream is not listed";
    EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"product: 6 files found"}));
    // This has to stop the test when it fails, because the loop below uses one index for both the
    // manifest entries and the found rows.
    ASSERT_EQ(session.foundFiles().size(), entries.size());

    const auto dir = testing::TempDir("ntfs-streams");
    for (std::size_t row = 0; row < entries.size(); ++row) {
        const FoundFile file = session.foundFiles().Copy(row);
        // A colon in the manifest path marks a stream entry; the row must carry a
        // NamedStreamLocator exactly when this is true.
        const bool stream = entries[row].path.find(':') != std::string::npos;
        EXPECT_EQ(file.size, entries[row].size) << entries[row].path;
        EXPECT_EQ(file.conditionPercent, 100) << entries[row].path;
        EXPECT_EQ(file.Locator().As<NamedStreamLocator>() != nullptr, stream) << entries[row].path;
        // A stream is compared with the row above it, which works along a chain:
        // "report.txt:small" (row 2) must equal "report.txt:big" (row 1), which must equal
        // "report.txt" (row 0). A file's row is compared with itself. Row 0 has to be a file, or
        // row - 1 would wrap around.
        EXPECT_EQ(file.entryPosition, session.foundFiles()[stream ? row - 1 : row].entryPosition)
            << "a stream's row finds its file's record";
        // The output is named by row number, so no colon from a stream's name reaches the file
        // system the test writes to.
        host.saveReply = (dir / ("row" + std::to_string(row))).string();
        EXPECT_EQ(session.OnRestoreFile(row, image), CommandOutcome::Done) << entries[row].path;
        EXPECT_EQ(testing::Sha256OfFile(*host.saveReply), entries[row].sha256) << entries[row].path;
    }
    // The one box is the scan's own message checked above, so the count still being 1 means that
    // none of the restores added another.
    EXPECT_EQ(host.Boxes().size(), 1u) << "no restore showed anything";
}

// The rows above cover both kinds only if the record really holds one resident and one
// non-resident named stream.
TEST(NtfsStreams, TheFixtureHoldsAResidentAndANonResidentStream) {
    const std::string image = testing::FixtureImage(kFixture).string();
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    auto volume = FdVolume::Open(image);
    ASSERT_TRUE(volume.ok());
    BootSectorBytes bootSector{};
    ASSERT_EQ((*volume)->ReadAt(0, bootSector).value(), bootSector.size());
    const NtfsBootSector boot = *ParseNtfsBootSector(bootSector);
    VolumeRecordSource source(**volume);
    std::vector<std::uint8_t> buffer;
    // Row 0 is "report.txt", the file with two streams, and its entryPosition leads straight to
    // the record whose attributes are walked below.
    const RecordRead read =
        ReadFileRecord(source, static_cast<std::uint64_t>(session.foundFiles()[0].entryPosition), boot, true, buffer);
    ASSERT_EQ(read.kind, RecordReadKind::Record);
    // Keyed by stream name, so the order of the attributes in the record does not matter to the
    // comparison at the end.
    std::map<std::string, bool> nonResident;
    AttributeWalker walker(read.record, read.header.firstAttributeOffset);
    // The unnamed data attribute has a name length of 0 and is skipped, which leaves the named
    // streams.
    while (auto attribute = walker.Next())
        if (attribute->Type() == kAttrData && attribute->NameLength() != 0)
            nonResident[ToUtf8(Utf16LeText(attribute->NameBytes()))] = attribute->IsNonResident();
    EXPECT_EQ(nonResident, (std::map<std::string, bool>{{"big", true}, {"small", false}}));
}

struct FindCase {
    // Becomes the last part of the test's name, where googletest accepts letters and digits but no
    // spaces or punctuation.
    const char* label;
    const char16_t* text;
    // The full expected result in list order, so a row that should not match fails the case just
    // as a missing one does.
    std::vector<std::string> rows;
};

class NtfsStreamsFind : public ::testing::TestWithParam<FindCase> {};

// Find matches a stream's row by its whole name, whether or not its file's name matches.
TEST_P(NtfsStreamsFind, MatchesStreamRowsLikeAnyRow) {
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnFindFile(GetParam().text, testing::FixtureImage(kFixture).string()), CommandOutcome::Done);
    EXPECT_EQ(RowNames(session), GetParam().rows);
}

// "Zone" must not bring in "photo.jpg" itself, while "report" brings in both streams because their
// row names begin with the file's name. "jpg:Z" is found in neither the file's name nor the
// stream's name alone, so it matches only if the joined row name is searched.
INSTANTIATE_TEST_SUITE_P(
    Texts, NtfsStreamsFind,
    ::testing::Values(FindCase{"StreamNameOnly", u"Zone", {"photo.jpg:Zone.Identifier"}},
                      FindCase{"FileAndItsStreams", u"report", {"report.txt", "report.txt:big", "report.txt:small"}},
                      FindCase{"OneOfTwoStreams", u"big", {"report.txt:big"}},
                      FindCase{"AcrossTheColon", u"jpg:Z", {"photo.jpg:Zone.Identifier"}},
                      FindCase{"AFileWithoutStreams", u"plain", {"plain.bin"}}),
    [](const auto& param) { return std::string(param.param.label); });

// A stream's file is named "file.ext_stream": ":" is refused by FAT, exFAT and Windows names.
TEST(NtfsStreams, ABatchRestoreNamesStreamFilesWithAnUnderscore) {
    const std::string image = testing::FixtureImage(kFixture).string();
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    const auto dir = testing::TempDir("ntfs-streams-batch");
    std::vector<std::size_t> rows(session.foundFiles().size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    BatchRestoreSummary summary;
    ASSERT_EQ(RestoreRowsToFolder(session, image, rows, dir.string(), summary), CommandOutcome::Done);
    EXPECT_EQ(summary.restored, rows.size());
    for (const auto& entry : ListedEntries()) {
        std::string name = entry.path;
        // Turns the manifest's "report.txt:big" into the expected "report.txt_big"; a name without
        // a colon stays as it is.
        std::replace(name.begin(), name.end(), ':', '_');
        EXPECT_EQ(testing::Sha256OfFile(dir / name), entry.sha256) << name;
    }
}

TEST(NtfsStreams, TheSaveDialogSuggestsTheUnderscoreName) {
    FoundFile file;
    file.name = u"report.txt:Zone.Identifier";
    // No locator is set yet, so the colon is an ordinary character of the file's name and stays.
    // The locator, not the colon, makes a row a stream.
    EXPECT_EQ(RestoredFileName(file, file.name), u"report.txt:Zone.Identifier") << "a file named so on Linux";
    file.extras.SetLocator(NamedStreamLocator{u"Zone.Identifier"});
    EXPECT_EQ(RestoredFileName(file, file.name), u"report.txt_Zone.Identifier");
    file.extras.SetLocator(NamedStreamLocator{u"a:b"});
    file.name = u"x:a:b";
    // The stream's name "a:b" is the last three characters of "x:a:b", so the colon at index 1
    // separates file and stream and is replaced, while the one at index 3 belongs to the stream's
    // name.
    EXPECT_EQ(RestoredFileName(file, file.name), u"x_a:b") << "only the colon before the stream's name";
}

// A stream the record no longer holds (or never held) writes nothing: the row is not its file.
TEST(NtfsStreams, AStreamTheRecordDoesNotHoldWritesNothing) {
    const std::string image = testing::FixtureImage(kFixture).string();
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    // Row 1 is "report.txt:big". The copy keeps its entry position, so the record is still found
    // and only the stream's name fails to match.
    FoundFile file = session.foundFiles().Copy(1);
    file.extras.SetLocator(NamedStreamLocator{u"gone"});
    MemoryVolume volume(testing::FixtureBytes(kFixture));
    auto head = ReadVolumeHead(volume);
    ASSERT_TRUE(head.ok());
    MemoryOutput output;
    testing::RecordingObserver observer;
    EXPECT_EQ(RestoreFoundFile(volume, ByteView(head.value()), file, output, observer), ReadOutcome::Failed);
    EXPECT_TRUE(output.bytes().empty());
    ASSERT_EQ(observer.problems.size(), 1u);
    // The missing stream is reported as a changed entry, and the empty output above shows that the
    // unnamed stream was not written in its place.
    EXPECT_EQ(observer.problems[0].kind, ProblemKind::EntryChanged);
}

// An attribute list entry: the record holding one attribute (or one piece of its run list).
Bytes ListEntry(std::uint32_t type, const std::u16string& name, std::uint64_t vcn, std::uint64_t record) {
    constexpr std::size_t kNameOffset = 26;
    // Rounds the entry up to a multiple of 8 bytes. For "ads" that is 26 + 6 + 7 = 39, cut to 32;
    // for an empty name 33 is also cut to 32.
    Bytes entry((kNameOffset + 2 * name.size() + 7) / 8 * 8, 0);
    StoreLe(entry, 0, type, 4);
    StoreLe(entry, 4, entry.size(), 2);
    entry[6] = static_cast<std::uint8_t>(name.size());
    entry[7] = kNameOffset;
    StoreLe(entry, 8, vcn, 8);
    // The shift binds tighter than the "or", so the record number fills the low 48 bits and the
    // sequence number the top 16: record 2 gives 0x0001000000000002.
    StoreLe(entry, 16, record | std::uint64_t{1} << 48, 8);  // sequence number 1
    for (std::size_t i = 0; i < name.size(); ++i) StoreLe(entry, kNameOffset + 2 * i, name[i], 2);
    return entry;
}

// An extension record of base record 1 holding one attribute.
Bytes ExtensionRecord(const Bytes& attribute) {
    Bytes record = testing::FileRecordBytes(0, {attribute});
    // Must equal the sequence number that ListEntry puts in its references. Patching the finished
    // record is possible because both fields lie in the record header, away from the last word of
    // a 512-byte stride, which the update sequence covers.
    StoreLe(record, ntfs_record::kSequenceNumber, 1, 2);
    StoreLe(record, ntfs_record::kBaseRecord, 1 | std::uint64_t{1} << 48, 8);
    return record;
}

// A stream whose run list is split over two extension records, with a hole in its first piece:
// the attribute list names both pieces, and the restore places them as the unnamed stream's.
TEST(NtfsStreams, AStreamSpreadOverExtensionRecordsWithAHoleRestoresByteExact) {
    testing::TestNtfsVolume layout;
    const Bytes unnamed(100, 'u');
    Bytes list;
    // The first three entries point back to record 1 itself. The two "ads" entries differ in their
    // first cluster number, 0 in record 2 and 2 in record 3, and stand in that order.
    for (const Bytes& entry : {ListEntry(0x10, u"", 0, 1), ListEntry(0x30, u"", 0, 1), ListEntry(0x80, u"", 0, 1),
                               ListEntry(0x80, u"ads", 0, 2), ListEntry(0x80, u"ads", 2, 3)})
        list.insert(list.end(), entry.begin(), entry.end());
    // The base record has no "ads" attribute of its own, so the stream can be reached only through
    // the attribute list.
    layout.PutRecord(
        1, testing::FileRecordBytes(
               0, {testing::ResidentAttribute(0x10, testing::StandardInformationValue(testing::Filetime(1291047639))),
                   testing::ResidentAttribute(0x20, list),
                   testing::ResidentAttribute(0x30, testing::FileNameValue(u"spread.bin")),
                   testing::ResidentAttribute(0x80, unnamed)}));
    // With 4096-byte clusters this is 5 * 4096 - 100 = 20380 bytes: one data cluster, one hole and
    // three data clusters, the last used up to 100 bytes before its end.
    const std::uint64_t size = 5 * layout.ClusterSize() - 100;
    layout.PutRecord(
        2, ExtensionRecord(testing::NonResidentAttribute(0x80, size, testing::EncodeRuns({{20, 1}, {-1, 1}}), u"ads")));
    // The real size is left at 0 here; the size of the whole stream stands in the first piece,
    // which starts at cluster 0.
    Bytes second = testing::NonResidentAttribute(0x80, 0, testing::EncodeRuns({{30, 3}}), u"ads");
    // The first piece covers the stream's clusters 0 and 1 (data, then hole), so this one starts
    // at 2, the same number as in its list entry.
    StoreLe(second, ntfs_attr::kLowestVcn, 2, 8);
    layout.PutRecord(3, ExtensionRecord(second));
    Bytes expected = layout.FillCluster(20);
    // Growing from one cluster to two appends 4096 zero bytes, which is how the hole must read
    // back.
    expected.resize(2 * layout.ClusterSize(), 0);
    for (std::uint64_t cluster = 30; cluster < 33; ++cluster) {
        const Bytes bytes = layout.FillCluster(cluster);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    // Cuts the 20480 bytes collected so far to 20380, since the rest of the last cluster lies past
    // the stream's end.
    expected.resize(size);

    RecordingHost host;
    RecoverySession session(host);
    MemoryVolume volume = layout.Volume();
    ASSERT_EQ(session.RunScan(NtfsReader(), volume, layout.BootSector()), CommandOutcome::Done);
    ASSERT_EQ(RowNames(session), (std::vector<std::string>{"spread.bin", "spread.bin:ads"}));
    EXPECT_EQ(session.foundFiles()[1].size, size);
    // Row 0 must give just the 100 resident bytes, even though its record's list also names the
    // pieces of "ads".
    for (std::size_t row : {std::size_t{0}, std::size_t{1}}) {
        MemoryOutput output;
        EXPECT_EQ(session.RunRestore(volume, layout.BootSector(), session.foundFiles().Copy(row), output),
                  CommandOutcome::Done);
        EXPECT_EQ(output.bytes(), row == 0 ? unnamed : expected) << row;
    }
}

}  // namespace
}  // namespace kestrova
