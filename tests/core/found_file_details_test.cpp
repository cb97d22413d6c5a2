// The added details of a row: the folder a deleted file was in, its long name and how much of
// its data is still free, on real images and on hand-made structures for what no tool writes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "base/text.h"
#include "fat32/fat32_long_name.h"
#include "ntfs/ntfs_condition.h"
#include "ntfs/ntfs_folders.h"
#include "recovery/found_file_export.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

// Text is kept as UTF-8 so that the expected rows can be written as plain literals and failures
// print readably.
struct Details {
    std::string name, folder, longName;
    int condition;
};

// Runs an ordinary scan of a fixture image and copies what each row shows into strings of its own,
// since the session and its rows are gone when this returns. The scan's outcome is checked with
// EXPECT because gtest's ASSERT can't be used in a function that returns a value; after a failed
// scan the caller still gets whatever rows were listed.
std::vector<Details> ScanDetails(const std::string& fixture) {
    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk(testing::FixtureImage(fixture).string()), CommandOutcome::Done);
    std::vector<Details> rows;
    for (const RowView& file : session.foundFiles())
        rows.push_back({ToUtf8(file.name), ToUtf8(file.folder), ToUtf8(file.longName), file.conditionPercent});
    return rows;
}

// Compares row by row, so the order of the scan's list is part of what is checked. The size check
// comes first because the loop indexes both lists by the same number; when it fails it leaves only
// this helper, not the calling test.
void ExpectDetails(const std::vector<Details>& actual, const std::vector<Details>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Every failure below then names the expected row, which the bare field comparison would
        // not tell.
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].folder, expected[i].folder);
        EXPECT_EQ(actual[i].longName, expected[i].longName);
        EXPECT_EQ(actual[i].condition, expected[i].condition);
    }
}

// The name column keeps its question mark even where the long name tells the lost letter:
// ?UARTE~1.TXT stands beside "Quarterly report.txt".
TEST(FoundFileDetails, Fat32FoldersLongNamesAndCondition) {
    // Long names come from the deleted long-name entries (non-ASCII ones too); folders carry
    // their long names, deleted ones included; REUSED.BIN's first 4 of 8 clusters were taken
    // by NEWER.BIN; REUSED.BIN and IMG0001.JPG had no long name (upper-case 8.3 names), so
    // their 8.3 names fill the Long name column as Windows shows them.
    ExpectDetails(ScanDetails("fat32-features"),
                  {{"?EUSED.BIN", "/", "?EUSED.BIN", 50},
                   {"?UARTE~1.TXT", "/", "Quarterly report.txt", 100},
                   {"?BERWE~1.TXT", "/", "Überweisung März.txt", 100},
                   {"?_______.TXT", "/", "日本語のファイル.txt", 100},
                   {"?AINPR~1.CPP", "/Projects/Kestrova Source/deep level", "main program.cpp", 100},
                   {"?ELETE~1.TXT", "/Projects/Kestrova Source", "deleted notes.txt", 100},
                   {"?EACHA~1.JPG", "/Old photos/Summer holiday", "beach at noon.jpg", 100},
                   {"?MG0001.JPG", "/Old photos", "?MG0001.JPG", 100},
                   {"?LODIE~1.JPG", "/Old photos", "Élodie à la plage.jpg", 100}});
}

// Neither the rows' order nor their number is fixed here: one row under the whole deleted chain is
// enough, and each of its three folders must show its own question mark.
TEST(FoundFileDetails, Fat32DeletedFolderWithoutLongNameKeepsItsQuestionMark) {
    auto rows = ScanDetails("fat32-deltree");
    ASSERT_FALSE(rows.empty());
    bool sawTree = false;
    for (const Details& row : rows) sawTree = sawTree || row.folder == "/?REE/?UB/?EEP";
    EXPECT_TRUE(sawTree);
}

// NTFS rows leave longName empty, as their name column already holds the full name. A file with
// nothing left to recover is still listed, at 0.
TEST(FoundFileDetails, NtfsFoldersThroughDeletedParentsAndCondition) {
    // "Old projects" was deleted with everything in it: its records are followed all the same.
    // reused.bin's clusters were all taken by filler.bin.
    ExpectDetails(ScanDetails("ntfs-features"), {{"reused.bin", "/", "", 0},
                                                 {"summary report.txt", "/docs/2024/reports/q1", "", 100},
                                                 {"März.txt", "/docs/2024/Überweisung", "", 100},
                                                 {"Long descriptive name.txt", "/", "", 100},
                                                 {"notes.txt", "/Old projects/alpha", "", 100},
                                                 {"deeper.bin", "/Old projects/alpha/beta", "", 100},
                                                 {"readme.md", "/Old projects", "", 100}});
}

TEST(FoundFileDetails, NtfsResidentAndSparseFilesAreWhole) {
    auto rows = ScanDetails("ntfs-4k");
    auto find = [&](const std::string& name) {
        for (const Details& row : rows)
            if (row.name == name) return row;
        // A name that was not listed gives empty text and condition 0, so each check below fails
        // on its own instead of reading a row that isn't there.
        return Details{};
    };
    // Resident data lies inside the file's own record and a sparse run has no clusters on disk, so
    // neither offers clusters that another file could have taken.
    EXPECT_EQ(find("res700.bin").condition, 100);
    EXPECT_EQ(find("sparse.bin").condition, 100);
    EXPECT_EQ(find("nested.txt").folder, "/sub/deep");
    EXPECT_EQ(find("inner1.txt").folder, "/gone");
}

// --- NTFS folder chains ---------------------------------------------------------------------

std::uint64_t Ref(std::uint64_t record, std::uint16_t sequence) { return std::uint64_t{sequence} << 48 | record; }

// The parent is a whole reference as NTFS stores it, sequence in the top 16 bits and record number
// in the low 48, while the folder's own sequence is passed apart. Ref(30, 2) therefore names
// record 30 only as long as its sequence fits 2.
NtfsFolderRecord Folder(std::uint64_t parent, const char16_t* name, std::uint16_t sequence, bool inUse) {
    return {parent, name, sequence, inUse};
}

TEST(NtfsFolderMap, FollowsParentsAndMarksBrokenChains) {
    NtfsFolderMap map;
    // Record 5 is the root directory of an NTFS volume; a chain is complete once it arrives there.
    map.Note(30, Folder(Ref(5, 5), u"docs", 2, true));
    map.Note(31, Folder(Ref(30, 2), u"old", 4, false));  // deleted: its sequence went up by one
    // The parent is named with sequence 3 while record 31 now holds 4: the step of one that
    // deletion makes, so the chain goes on to "old".
    map.Note(32, Folder(Ref(31, 3), u"deep", 7, false));
    map.Note(40, Folder(Ref(41, 1), u"a", 1, false));  // a loop: 40 -> 41 -> 40
    map.Note(41, Folder(Ref(40, 1), u"b", 1, false));
    // The step of one is allowed for deleted folders only. Ref(50, 8) is one below the 9 noted
    // here, but the record is in use, so following it would give a file the name of a folder it
    // was never in.
    map.Note(50, Folder(Ref(5, 5), u"newer", 9, true));  // reused: live with another sequence
    struct Case {
        std::uint64_t reference;
        std::u16string path;
    } cases[] = {
        {Ref(5, 5), u"/"},
        {Ref(30, 2), u"/docs"},
        {Ref(32, 7), u"/docs/old/deep"},
        {Ref(32, 6), u"/docs/old/deep"},  // a deleted folder may carry the next sequence
        {Ref(32, 3), u"<unknown>"},       // but not any other
        {Ref(99, 1), u"<unknown>"},       // no such folder record
        {Ref(50, 8), u"<unknown>"},       // the record now holds another folder
        {Ref(40, 1), u"<unknown>/b/a"},
    };
    for (const Case& c : cases) EXPECT_EQ(map.PathOf(c.reference), c.path) << ToUtf8(c.path);
}

// Record 61 was never noted, so the path starts at the unknown mark and still shows "photos", the
// part that is known.
TEST(NtfsFolderMap, ABrokenChainKeepsTheNamesBelowTheBreak) {
    NtfsFolderMap map;
    map.Note(60, Folder(Ref(61, 1), u"photos", 3, false));
    EXPECT_EQ(map.PathOf(Ref(60, 3)), u"<unknown>/photos");
}

// --- FAT32 long names -----------------------------------------------------------------------

using Entry = std::array<std::uint8_t, 32>;

// The array of 12 makes the compiler refuse a literal that is not exactly 11 characters and its
// terminator, so the copy of 11 bytes stays in bounds. Callers pass the true first character even
// for a deleted entry; the mark overwrites it here.
Fat32DirEntry ShortEntry(const char (&name)[12], bool deleted) {
    Entry bytes{};
    std::memcpy(bytes.data(), name, 11);
    if (deleted) bytes[0] = Fat32DirEntry::kDeletedMark;
    bytes[11] = 0x20;
    return DecodeFat32DirEntry(bytes);
}

// The long-name parts of name for the 8.3 name, in directory order (the last part first).
std::vector<Entry> LongNameParts(const std::u16string& name, const char (&shortName)[12], bool deleted) {
    // The checksum is taken over the 8.3 name with its true first byte. Deletion does not change
    // it in the parts, and this is what lets the lost byte be found again.
    std::array<std::uint8_t, 11> shortBytes{};
    std::memcpy(shortBytes.data(), shortName, 11);
    const std::uint8_t checksum = Fat32ShortNameChecksum(shortBytes);
    // Rounds up to whole parts of 13 characters: 34 characters give 46 / 13 = 3 parts, and 26 give
    // 38 / 13 = 2, with no room for a terminator.
    const std::size_t count = (name.size() + 12) / 13;
    // Where the 13 UTF-16 units of a part lie in its 32 bytes: five, six and two, broken up by the
    // attribute and checksum bytes, among others, which must not be overwritten.
    static constexpr std::size_t kOffsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<Entry> parts;
    for (std::size_t k = count; k >= 1; --k) {
        Entry part{};
        // Parts count from 1, and 0x40 marks the one with the highest number, which is stored
        // first.
        part[0] = static_cast<std::uint8_t>(k | (k == count ? 0x40 : 0));
        // The mark replaces the whole byte, so a deleted part keeps neither its number nor the
        // flag for the last one; only its place in the directory and its checksum are left.
        if (deleted) part[0] = Fat32DirEntry::kDeletedMark;
        part[11] = 0x0F;
        part[13] = checksum;
        for (std::size_t i = 0; i < 13; ++i) {
            const std::size_t at = (k - 1) * 13 + i;
            // One zero ends the name and 0xFFFF fills the rest. "older file.txt" has 14
            // characters, so its second part holds "t", the zero and eleven fillers.
            const char16_t unit = at < name.size() ? name[at] : at == name.size() ? u'\0' : u'\xFFFF';
            StoreLe(part, kOffsets[i], unit, 2);
        }
        parts.push_back(part);
    }
    return parts;
}

// Feeds the parts in directory order and then asks for the name with the 8.3 entry that follows
// them; the result is empty when the parts don't belong to that entry.
std::optional<Fat32LongName> Collect(const std::vector<Entry>& parts, const Fat32DirEntry& entry) {
    Fat32LongNameCollector collector;
    for (const Entry& part : parts) collector.Add(part);
    return collector.Take(entry);
}

TEST(Fat32LongName, DeletedNameTellsTheLostFirstCharacter) {
    auto parts = LongNameParts(u"quarterly report for the board.txt", "QUARTE~1TXT", true);
    ASSERT_EQ(parts.size(), 3u);
    auto name = Collect(parts, ShortEntry("QUARTE~1TXT", true));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->name, u"quarterly report for the board.txt");
    // The long name starts with a small q, but the byte found is the capital one the 8.3 name
    // held, as the checksum was made with it.
    EXPECT_EQ(name->firstNameByte, 'Q');
}

TEST(Fat32LongName, NonAsciiFirstCharacterFindsItsCodePageByte) {
    // "Ü" is 0x9A in code page 850, which mtools and Windows write for it.
    auto parts = LongNameParts(u"Überweisung.txt",
                               "\x9a"
                               "BERWE~1TXT",
                               true);
    // The literal is split after the escape because B and E are hex digits too and would be read
    // as part of it.
    auto name = Collect(parts, ShortEntry("\x9a"
                                          "BERWE~1TXT",
                                          true));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->firstNameByte, 0x9A);
}

TEST(Fat32LongName, PartsOfAnotherEntryAreRefused) {
    // Written for another short name: the checksum matches no first character the name allows.
    auto parts = LongNameParts(u"Quarterly report.txt", "QUARTE~2TXT", true);
    EXPECT_FALSE(Collect(parts, ShortEntry("QUARTE~1TXT", true)));
    // A live entry checks its own first character, and the parts' sequence numbers.
    auto live = LongNameParts(u"Quarterly report.txt", "QUARTE~1TXT", false);
    EXPECT_TRUE(Collect(live, ShortEntry("QUARTE~1TXT", false)));
    // Only the first character differs, and a live entry's first byte is real, so no other one may
    // be tried in its place.
    EXPECT_FALSE(Collect(live, ShortEntry("XUARTE~1TXT", false)));
    // The 20 characters make two parts, numbered 0x42 and 0x01. Swapped, they still carry the
    // right checksum, so only their numbers can give them away.
    std::swap(live[0], live[1]);
    EXPECT_FALSE(Collect(live, ShortEntry("QUARTE~1TXT", false)));
    EXPECT_FALSE(Collect({}, ShortEntry("QUARTE~1TXT", true)));
}

TEST(Fat32LongName, ANameOfWholePartsEndsAtTheNextNamesChecksum) {
    // 26 characters fill two parts without a terminator; the part before them is another name's.
    auto older = LongNameParts(u"older file.txt", "OLDERF~1TXT", true);
    auto parts = LongNameParts(u"abcdefghijklmnopqrstuvwxyz", "ABCDEF~1   ", true);
    // All four parts now start with the deleted mark, and the wanted name has no terminator, so
    // the change of checksum between the second and third part is the only sign of where it
    // begins.
    older.insert(older.end(), parts.begin(), parts.end());
    auto name = Collect(older, ShortEntry("ABCDEF~1   ", true));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->name, u"abcdefghijklmnopqrstuvwxyz");
}

// --- condition ------------------------------------------------------------------------------

TEST(NtfsCondition, CountsFreeBitsAcrossBytes) {
    // A set bit is a taken cluster, and the lowest bit of a byte comes first. Clusters 0-7 are
    // taken, 8-15 free, 16-19 taken, 20-27 free and 28-31 taken. The 16 from cluster 4 thus hold
    // only the 8 free ones of the second byte, and the 12 from cluster 12 hold 4 and 4.
    NtfsClusterBitmap bitmap({0xFF, 0x00, 0x0F, 0xF0});
    EXPECT_EQ(bitmap.CountFree(0, 8), 0u);
    EXPECT_EQ(bitmap.CountFree(8, 8), 8u);
    EXPECT_EQ(bitmap.CountFree(4, 16), 8u);
    EXPECT_EQ(bitmap.CountFree(30, 10), 0u);  // beyond the bitmap counts as taken
    EXPECT_EQ(bitmap.CountFree(20, 8), 8u);
    EXPECT_EQ(bitmap.CountFree(12, 12), 8u);
}

// --- the row index ---------------------------------------------------------------------------

TEST(FoundFileIndex, RowsAcrossChunksKeepTheirOrderAndPlaceThroughCopyAndClear) {
    // Two full chunks and three rows more, so that adding, iterating and indexing all cross from
    // one chunk to the next.
    const std::size_t count = 2 * FoundFileIndex::kRowsPerChunk + 3;
    FoundFileIndex index;
    for (std::size_t i = 0; i < count; ++i) {
        FoundFile file;
        file.name = u"a name long enough to live on the heap " + Widen(std::to_string(i));
        file.size = i;
        index.Add(std::move(file));
    }
    const std::u16string_view first = index[0].name;
    index.Add(FoundFile{});  // adding never moves a row's text already listed
    // Compares addresses, not text: a view taken earlier must still point at the row's own
    // characters after another row is added.
    EXPECT_EQ(index[0].name.data(), first.data());
    // The original is cleared before the copy is read, so a copy that merely pointed into the
    // original's text would show here.
    FoundFileIndex copy = index;
    index.Clear();
    EXPECT_TRUE(index.empty());
    ASSERT_EQ(copy.size(), count + 1);
    std::size_t expected = 0;
    for (const RowView& file : copy) {
        // The last row is the empty one added above; it has neither a running size nor a numbered
        // name.
        if (expected == count) break;
        EXPECT_EQ(file.size, expected);
        EXPECT_EQ(file.name, u"a name long enough to live on the heap " + Widen(std::to_string(expected)));
        ++expected;
    }
    EXPECT_EQ(expected, count);
    index = copy;
    EXPECT_EQ(index[count - 1].size, count - 1);
}

// --- export ---------------------------------------------------------------------------------

TEST(FoundFileExport, CsvQuotesWhatNeedsItAndJsonHasTheNewFields) {
    // The first row sets no file system and is exported as NTFS, the default. The second sets no
    // folder, time or condition, which must come out as empty CSV fields and JSON nulls, not as
    // zeros.
    FoundFileIndex files;
    FoundFile file;
    file.name = u"a,\"b\".txt";
    file.size = 5;
    file.folder = u"/x\ny";
    file.conditionPercent = 42;
    file.unixTime = 1600000000;
    file.hasUnixTime = true;
    files.Add(file);
    FoundFile plain;
    plain.name = u"plain.bin";
    plain.fileSystem = FileSystemKind::Fat32;
    files.Add(plain);
    // A field with a comma, quote or line break is put in quotes and its own quotes are doubled.
    // The time column stays empty because only the Unix time was set, which fills the modified
    // column. The path joins folder and name, and is the name alone where no folder is known.
    EXPECT_EQ(FoundFilesCsv(files),
              "row,name,size,time,folder,longName,condition,modified,fileSystem,id,path\n"
              "1,\"a,\"\"b\"\".txt\",5,,\"/x\ny\",,42,2020-09-13T12:26:40Z,NTFS,ntfs:0,\"/x\ny/a,\"\"b\"\".txt\"\n"
              "2,plain.bin,0,,,,,,FAT32,fat32:0,plain.bin\n");
    const std::string json = FoundFilesJson(files);
    EXPECT_NE(json.find("\"folder\":\"/x\\u000ay\",\"longName\":null,\"condition\":42,"
                        "\"modified\":\"2020-09-13T12:26:40Z\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"condition\":null,\"modified\":null"), std::string::npos) << json;
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Without a Unix time the flag stays false, which is how a row tells "not known" from a time of
// zero.
FoundFile TimedRow(FileSystemKind kind, RowTime local, std::optional<std::int64_t> unixTime) {
    FoundFile file;
    file.fileSystem = kind;
    file.time = local;
    if (unixTime) {
        file.unixTime = *unixTime;
        file.hasUnixTime = true;
    }
    return file;
}

TEST(FoundFileExport, ModifiedTimesSayTheirZoneAsEachFileSystemStoresIt) {
    const RowTime summer{2021, 6, 7, 7, 9, 10, true};
    // 2021-06-07T06:09:10Z
    constexpr std::int64_t kUtc = 1623046150;
    // For exFAT the zone is worked out as local time less Unix time: 07:09:10 less 06:09:10 gives
    // +01:00, and less 10:39:10 gives -03:30. With one second more in the Unix time the difference
    // is 59 minutes 59 seconds, yet the zone stays +01:00 and the extra second shows in the time,
    // 07:09:11.
    struct Case {
        const char* what;
        FoundFile file;
        const char* iso;
    } cases[] = {
        {"NTFS is UTC", TimedRow(FileSystemKind::Ntfs, summer, kUtc), "2021-06-07T06:09:10Z"},
        // FAT's Unix time is its stored local fields counted as if they were UTC.
        {"FAT is local", TimedRow(FileSystemKind::Fat16, summer, kUtc + 3600), "2021-06-07T07:09:10"},
        {"exFAT with an offset", TimedRow(FileSystemKind::ExFat, summer, kUtc), "2021-06-07T07:09:10+01:00"},
        {"exFAT west of UTC", TimedRow(FileSystemKind::ExFat, summer, kUtc + 3600 + 3 * 3600 + 1800),
         "2021-06-07T07:09:10-03:30"},
        {"exFAT's 10 ms field", TimedRow(FileSystemKind::ExFat, summer, kUtc + 1), "2021-06-07T07:09:11+01:00"},
        {"exFAT without an offset", TimedRow(FileSystemKind::ExFat, summer, std::nullopt), "2021-06-07T07:09:10"},
        {"no time", TimedRow(FileSystemKind::ExFat, RowTime{}, std::nullopt), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ModifiedIsoTime(c.file), c.iso) << c.what;
}

TEST(FoundFileExport, EveryRowBelowAHundredPercentSaysWhyAndShortNamesLoseTheirPadding) {
    FoundFile file;
    // The two trailing spaces are the padding of an 8.3 extension to three characters.
    file.name = u"?OTES.H  ";
    file.fileSystem = FileSystemKind::Fat32;
    file.conditionPercent = 40;
    const std::string json = FoundFileJson(file, 1);
    EXPECT_NE(json.find("\"name\":\"?OTES.H\","), std::string::npos) << json;
    EXPECT_NE(json.find("\"reason\":\"possibly overwritten\""), std::string::npos) << json;
    file.name = u"README";
    EXPECT_EQ(DataFieldName(file), u"README");
    // From here the same row counts as NTFS, where trailing spaces belong to the name; cutting
    // them would export a name the file never had.
    file.fileSystem = FileSystemKind::Ntfs;
    file.name = u"two  spaces .txt ";  // a long name keeps its spaces
    EXPECT_EQ(DataFieldName(file), u"two  spaces .txt ");
    file.conditionPercent = 100;
    EXPECT_NE(FoundFileJson(file, 1).find("\"reason\":null"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
