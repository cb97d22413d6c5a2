// The scan file: every row comes back as it was listed, with its locator; a file that is cut,
// overwritten, edited by hand or of a later schema is refused with its fault and gives no row.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "recovery/found_file_export.h"
#include "recovery/found_file_index.h"
#include "saved/scan_file.h"
#include "saved/stored_row.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Writes rows to a scan file, which is an SQLite database, reads them back and compares the two.
// Write takes the steps a scan takes: create with a header, append rows, finish with a state; Read
// collects the rows into an index. The refusal tests start from a sound file, spoil it through its
// bytes or through SQL, and expect a particular fault. The volume size here goes into the header,
// and stored positions are checked against it: 64 << 20 is 67108864, so the last valid byte is
// 67108863.
constexpr std::uint64_t kVolumeSize = 64 << 20;

// Gives a row with most fields set, so that a field lost in storage shows up in the comparison.
// entry must be at least 512, since position is set 512 bytes before it. The local time is derived
// from unixTime so that the two agree.
FoundFile Row(const char16_t* name, FileSystemKind kind, std::int64_t entry) {
    FoundFile file;
    file.name = name;
    file.folder = u"/Docs";
    file.size = 5000;
    file.position = entry - 512;
    file.entryPosition = entry;
    file.fileSystem = kind;
    file.conditionPercent = 87;
    file.hasUnixTime = true;
    file.unixTime = 1600000000;
    file.time = LocalTimeOf(file.unixTime);
    return file;
}

// An NTFS scan's rows of every kind it makes: a record, a named stream, a previous file
// system's record, a carved file; one with unreadable ranges.
std::vector<FoundFile> NtfsRows() {
    std::vector<FoundFile> rows;
    rows.push_back(Row(u"report.docx", FileSystemKind::Ntfs, 1 << 20));
    rows.back().extras.SetUnreadable({{0, 512}, {4096, 4608}});
    // Wider than 32 bits on purpose to the test: a narrower column or cast would keep only 0x24.
    rows.back().parentReference = 0x0005000000000024;
    // The stream's row has the same entry position as its file, and so has the carved row below.
    // Positions are therefore not unique within a scan, and storage must not treat them as a key.
    rows.push_back(Row(u"report.docx:Zone.Identifier", FileSystemKind::Ntfs, 1 << 20));
    rows.back().extras.SetLocator(NamedStreamLocator{u"Zone.Identifier"});
    rows.push_back(Row(u"old.txt", FileSystemKind::Ntfs, 2 << 20));
    rows.back().extras.SetLocator(PreviousRecordLocator{4096, 1024, 0, {3 << 20, 4 << 20}, u""});
    rows.push_back(Row(u"F2048.JPG", FileSystemKind::Ntfs, 1 << 20));
    rows.back().folder = u"/(carved)/jpg";
    rows.back().hasUnixTime = false;
    rows.back().time = {};
    rows.back().conditionPercent = -1;
    rows.back().extras.SetLocator(CarvedExtentLocator{1 << 20, 5000, true, 0});
    // A name no UTF-8 can hold: a lone surrogate, as a damaged entry gives.
    rows.push_back(Row(u"bad\xD800name", FileSystemKind::Ntfs, 5 << 20));
    return rows;
}

// The order matters to the spoiling SQL below, which picks rows by number from 0: row 0 is the
// plain entry, row 1 the one with assigned clusters.
std::vector<FoundFile> FatRows() {
    std::vector<FoundFile> rows;
    rows.push_back(Row(u"?HOTO.JPG", FileSystemKind::Fat32, 1 << 20));
    rows.back().longName = u"photo.jpg";
    rows.push_back(Row(u"?IDEO.MP4", FileSystemKind::Fat32, (1 << 20) + 32));
    rows.back().shortfall = RestoreShortfall::OrderGuessed;
    // The two extents add up to the row's size: 4096 + 904 = 5000.
    rows.back().extras.SetLocator(AssignedClustersLocator{{{8 << 20, 4096}, {9 << 20, 904}}, true, 904});
    return rows;
}

SavedScanHeader Header(FileSystemKind kind) {
    SavedScanHeader header;
    header.volume.path = "/dev/sdz1";
    header.volume.size = kVolumeSize;
    header.volume.kind = kind;
    header.volume.serial = "1A2B-3C4D";
    // A SHA-256 digest in hexadecimal has 64 characters; the tests need only the length and a
    // value they can change.
    header.volume.bootSectorSha256 = std::string(64, 'a');
    header.volume.firstMibSha256 = std::string(64, 'b');
    header.depth = ScanDepth::Deep;
    return header;
}

// Path must not exist yet, as Create refuses to overwrite. A failed ASSERT leaves only this helper
// and not the calling test. The writer is destroyed on return, before a caller edits or reads the
// file.
void Write(const fs::path& path, FileSystemKind kind, const std::vector<FoundFile>& rows) {
    auto writer = ScanFileWriter::Create(path.string(), Header(kind));
    ASSERT_TRUE(writer.ok()) << writer.error().detail;
    // The stated return type gives a view of the vector's own row; a deduced one would copy the
    // whole FoundFile out. The vector must outlive the append.
    const RowAt row = [&rows](std::size_t at) -> RowView { return rows[at]; };
    ASSERT_TRUE(writer->AppendRows(row, 0, rows.size()).ok());
    ASSERT_TRUE(writer->Finish(SavedScanState::Done).ok());
}

// Rows arrive one at a time through the callback, separately from the returned header, so the
// index is emptied first to hold this file's rows alone.
Result<SavedScanHeader, ScanFileError> Read(const fs::path& path, FoundFileIndex& rows) {
    rows.Clear();
    return ReadScanFile(path.string(), [&rows](FoundFile file) { rows.Add(std::move(file)); });
}

// Runs sql on the file as a user's sqlite3 shell would.
void Edit(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // SQLite leaves message null on success, and a std::string can't be made from null. The text
    // is copied, the message freed and the database closed before the last ASSERT, which may
    // return early.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(done, SQLITE_OK) << text;
}

class ScanFile : public ::testing::Test {
protected:
    fs::path dir = testing::TempDir("scan-file");
    // Only a path: each test creates the file itself. It is built from dir, so dir has to be
    // declared first.
    fs::path file = dir / "scan.kscan";
};

TEST_F(ScanFile, EveryRowComesBackWithItsFieldsAndLocator) {
    for (const auto& [kind, rows] : {std::pair{FileSystemKind::Ntfs, NtfsRows()}, {FileSystemKind::Fat32, FatRows()}}) {
        // The second round uses the same path, and Create would refuse the first round's file.
        fs::remove(file);
        Write(file, kind, rows);
        EXPECT_TRUE(LooksLikeScanFile(file.string()));
        FoundFileIndex read;
        auto header = Read(file, read);
        ASSERT_TRUE(header.ok()) << header.error().detail;
        EXPECT_EQ(header->state, SavedScanState::Done);
        EXPECT_EQ(header->volume.serial, "1A2B-3C4D");
        ASSERT_EQ(read.size(), rows.size());
        for (std::size_t at = 0; at < rows.size(); ++at) {
            // The export says every field; the stored record must give each back.
            EXPECT_EQ(FoundFileJson(read[at], at + 1), FoundFileJson(rows[at], at + 1));
            // A lone surrogate has no UTF-8 form, so names are compared in their own UTF-16 units
            // as well as through the export.
            EXPECT_EQ(read[at].name.str(), rows[at].name.str());
            EXPECT_EQ(read[at].parentReference, rows[at].parentReference);
            // Locators are compared in their stored form: storing the row that was read must give
            // the same kind and the same bytes as storing the original. This covers each kind
            // without a comparison of its own.
            const StoredRow again = StoredRowOf(read[at]), first = StoredRowOf(rows[at]);
            EXPECT_EQ(again.locator, first.locator);
            EXPECT_EQ(again.locatorKind, first.locatorKind);
        }
    }
}

TEST_F(ScanFile, CommittedRowsOutliveAKilledWriter) {
    const std::vector<FoundFile> rows = FatRows();
    // The child must leave through _exit and report by its exit code; returning would run the
    // remaining tests a second time in a copy of the process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto writer = ScanFileWriter::Create(file.string(), Header(FileSystemKind::Fat32));
        const RowAt row = [&rows](std::size_t at) -> RowView { return rows[at]; };
        // One of the two rows is appended and Finish is not called, so the file should read as
        // Running with exactly one row.
        if (!writer.ok() || !writer->AppendRows(row, 0, 1).ok()) _exit(1);
        _exit(0);  // no destructor, no close: as SIGKILL leaves it
    }
    int status = 0;
    // Waiting first makes sure the child is gone, and with it its hold on the file, before the
    // parent reads.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    FoundFileIndex read;
    auto header = Read(file, read);
    ASSERT_TRUE(header.ok()) << header.error().detail;
    EXPECT_EQ(header->state, SavedScanState::Running);
    EXPECT_EQ(read.size(), 1u);
}

struct BadFile {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    ScanFileFault fault;
};

// GoogleTest finds this by its name and argument type and prints the case's name, where it would
// otherwise dump the struct's bytes.
void PrintTo(const BadFile& bad, std::ostream* out) { *out << bad.name; }

void Truncate(const fs::path& path, std::uintmax_t size) { fs::resize_file(path, size); }

void Overwrite(const fs::path& path, std::uint64_t offset, std::size_t length) {
    // Opening for both reading and writing keeps the existing contents; out alone would empty the
    // file.
    std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    // The cast keeps the low eight bits, so the bytes run A5, A4, A7 and repeat after 256.
    for (std::size_t at = 0; at < length; ++at) stream.put(static_cast<char>(0xA5 ^ at));
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ScanFile.
class SpoiledScanFile : public ScanFile, public ::testing::WithParamInterface<BadFile> {};

// The file is sound until spoil runs, so the fault comes from that one change.
TEST_P(SpoiledScanFile, IsRefusedAndGivesNoRow) {
    Write(file, FileSystemKind::Fat32, FatRows());
    GetParam().spoil(file);
    FoundFileIndex read;
    auto header = Read(file, read);
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error().fault, GetParam().fault) << header.error().detail;
}

// The cases go from the container inwards. Cut or overwritten pages are Damaged; a broken SQLite
// signature, the first 16 bytes, or a foreign application_id is NotAScanFile; a higher
// user_version is NewerVersion. The rest remain readable databases whose rows break a rule, hence
// BadContents. EntryPastTheVolume uses 67108864, the volume's size and so the first position
// outside it. A new case needs a name of letters and digits, as it becomes part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    , SpoiledScanFile,
    ::testing::Values(
        BadFile{"Truncated", [](const fs::path& p) { Truncate(p, fs::file_size(p) / 2); }, ScanFileFault::Damaged},
        BadFile{"HeaderOnly", [](const fs::path& p) { Truncate(p, 100); }, ScanFileFault::Damaged},
        BadFile{"PagesOverwritten", [](const fs::path& p) { Overwrite(p, 4096 + 8, 2048); }, ScanFileFault::Damaged},
        BadFile{"NotADatabase", [](const fs::path& p) { Overwrite(p, 0, 16); }, ScanFileFault::NotAScanFile},
        BadFile{"AnotherProgramsDatabase", [](const fs::path& p) { Edit(p, "PRAGMA application_id=0"); },
                ScanFileFault::NotAScanFile},
        BadFile{"NewerVersion", [](const fs::path& p) { Edit(p, "PRAGMA user_version=2"); },
                ScanFileFault::NewerVersion},
        BadFile{"EntryPastTheVolume",
                [](const fs::path& p) { Edit(p, "UPDATE files SET entry_position = 67108864 WHERE number = 0"); },
                ScanFileFault::BadContents},
        BadFile{"ClustersPastTheVolume",
                [](const fs::path& p) {
                    // One extent of 4096 bytes at 2^56: far past the 64 MiB volume.
                    Edit(p,
                         "UPDATE files SET locator = x'0000000000000000000100000000000000000000010010000000000000'"
                         " WHERE number = 1");
                },
                ScanFileFault::BadContents},
        BadFile{"NamedStreamOnFat",
                [](const fs::path& p) {
                    // Named streams belong to NTFS, while this header says FAT32: a locator has to
                    // suit the volume's file system as well as its own layout.
                    Edit(p, "UPDATE files SET locator_kind = 1, locator = x'010000004100' WHERE number = 0");
                },
                ScanFileFault::BadContents},
        BadFile{"UnknownLocatorKind", [](const fs::path& p) { Edit(p, "UPDATE files SET locator_kind = 9"); },
                ScanFileFault::BadContents},
        BadFile{
            "LocatorCutShort",
            [](const fs::path& p) { Edit(p, "UPDATE files SET locator = substr(locator, 1, 20) WHERE number = 1"); },
            ScanFileFault::BadContents},
        BadFile{"RowMissing", [](const fs::path& p) { Edit(p, "DELETE FROM files WHERE number = 0"); },
                ScanFileFault::BadContents},
        BadFile{"TriggerPlanted",
                [](const fs::path& p) {
                    // The table made again without its types, a text where a size goes, and a trigger and
                    // a view that a trusting reader would run.
                    Edit(p,
                         "CREATE TABLE loose AS SELECT * FROM files; DROP TABLE files; ALTER TABLE loose RENAME "
                         "TO files; UPDATE files SET size = 'big'; CREATE TABLE seen(x); CREATE TRIGGER t AFTER "
                         "UPDATE ON files BEGIN INSERT INTO seen VALUES (1); END; CREATE VIEW v AS SELECT * FROM "
                         "files");
                },
                ScanFileFault::BadContents}),
    [](const ::testing::TestParamInfo<BadFile>& tested) { return std::string(tested.param.name); });

TEST_F(ScanFile, IsNotWrittenOverAnExistingFile) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // Create looks at the path.
    std::ofstream(file) << "my notes";
    auto writer = ScanFileWriter::Create(file.string(), Header(FileSystemKind::Fat32));
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error().systemError, EEXIST);
    std::string text;
    std::getline(std::ifstream(file), text);
    EXPECT_EQ(text, "my notes");
    EXPECT_FALSE(LooksLikeScanFile(file.string()));
}

// A changed first MiB alone means the volume was written to since the scan, which sets written but
// refuses nothing. Size and serial say it is another volume. The last check still carries the
// changed hash, yet refusing lists just the two, in the order size, serial.
TEST(VolumeIdentityChange, RefusesAnotherVolumeAndWarnsOfWrites) {
    VolumeIdentity saved = Header(FileSystemKind::Fat32).volume;
    VolumeIdentity now = saved;
    EXPECT_TRUE(CompareIdentity(saved, now).Same());
    now.firstMibSha256 = std::string(64, 'c');
    EXPECT_TRUE(CompareIdentity(saved, now).refusing.empty());
    EXPECT_TRUE(CompareIdentity(saved, now).written);
    now.size += 512;
    now.serial = "0000-0001";
    EXPECT_EQ(CompareIdentity(saved, now).refusing, (std::vector<std::string>{"size", "serial"}));
}

}  // namespace
}  // namespace kestrova
