// Restored files get their names only when their restore has ended: a full disk, a source that
// dies or a symbolic link planted at the name leave nothing under the name that looks restored,
// and no temporary file behind. Real file systems: a small tmpfs, vfat through fusefat (no
// O_TMPFILE, no RENAME_NOREPLACE, no hard links), an ext4 folder; the source dies as a killed
// FUSE server does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/text.h"
#include "recovery/batch_restore.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/output_mounts.h"
#include "support/recording_host.h"
#include "volume/pending_output_file.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::OutputFs;
using testing::OutputMount;

constexpr char kFixture[] = "ntfs-512c";

// Entries under folder that a restore left under a temporary name.
std::size_t TemporaryFilesUnder(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += IsPendingOutputName(entry.path().filename().string()) ? 1u : 0u;
    return count;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A scanned fixture and the batch restores of all its rows.
struct Scanned {
    testing::RecordingHost host;
    RecoverySession session{host};
    std::string volume;
    // The folder's free bytes as the batch's room check sees them (empty: statvfs).
    std::function<std::optional<std::uint64_t>(const std::string&)> freeBytesOf;

    explicit Scanned(std::string path) : volume(std::move(path)) {
        EXPECT_EQ(session.OnScanDisk(volume), CommandOutcome::Done);
        host.calls.clear();
    }
    // Every row into folder, written under a temporary name where unnamed is false.
    FolderRestoreReport RestoreAll(const fs::path& folder, bool unnamed = true) {
        BatchProgress progress;
        return RestoreAll(folder, progress, unnamed);
    }
    FolderRestoreReport RestoreAll(const fs::path& folder, BatchProgress& progress, bool unnamed = true) {
        session.createOutput = [unnamed](const OutputRequest& request) {
            OutputRequest asked = request;
            asked.unnamedAllowed = unnamed;
            return CreateOutputFile(asked);
        };
        std::vector<std::size_t> rows(session.foundFiles().size());
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
        FolderRestoreRequest request{volume,     session.RowsHeadCopy(volume), folder.string(), true, {}, false,
                                     freeBytesOf};
        return RestoreListedRows(session, session.foundFiles(), rows, request, progress);
    }
};

// Each row that failed has nothing under its name, each that was restored has all its bytes.
void ExpectOnlyRestoredRowsNamed(const FolderRestoreReport& report, const fs::path& folder) {
    for (const RowRestoreReport& row : report.rows) {
        const fs::path where = folder / fs::path(ToUtf8(row.where)).relative_path();
        // A row that ran short with some of its bytes written is kept with its shortfall told.
        if (!row.failure.empty() && !row.restore.kept) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(where))) << ToUtf8(row.where) << ": " << ToUtf8(row.failure);
        } else {
            ASSERT_TRUE(fs::is_regular_file(where)) << ToUtf8(row.where);
            EXPECT_EQ(fs::file_size(where), row.restore.total) << ToUtf8(row.where);
        }
    }
    EXPECT_EQ(TemporaryFilesUnder(folder), 0u);
}

struct FullCase {
    const char* name;
    OutputFs fs;
    bool unnamed;
};

class FullOutput : public ::testing::TestWithParam<FullCase> {};

// The output fills up part way through the batch: the rows that did not fit (the 3 MiB file
// among them) leave no empty or partial file under their names.
TEST_P(FullOutput, RowsThatDidNotFitLeaveNothingUnderTheirNames) {
    const fs::path folder = testing::TempDir("full-output");
    std::string whyNot;
    std::optional<OutputMount> mount = OutputMount::Mount(GetParam().fs, folder, whyNot, 256 * 1024, 2 << 20);
    if (!mount) GTEST_SKIP() << "Skipped: " << whyNot;
    Scanned scanned(testing::FixtureImage(kFixture).string());
    // The room check sees the batch can't fit and refuses it before anything is made...
    const FolderRestoreReport refused = scanned.RestoreAll(mount->folder(), GetParam().unnamed);
    ASSERT_TRUE(refused.failure);
    EXPECT_NE(ToUtf8(refused.failure->text).find("free"), std::string::npos) << ToUtf8(refused.failure->text);
    EXPECT_TRUE(fs::is_empty(mount->folder()));
    // ... so the disk fills as if something else wrote to it after the check.
    scanned.freeBytesOf = [](const std::string&) { return std::optional<std::uint64_t>(); };
    const FolderRestoreReport report = scanned.RestoreAll(mount->folder(), GetParam().unnamed);
    ASSERT_TRUE(report.Ran());
    const BatchRestoreSummary summary = report.Summary();
    EXPECT_GT(summary.failed, 0u) << ToUtf8(summary.Text());
    EXPECT_GT(summary.restored, 0u) << ToUtf8(summary.Text());
    ExpectOnlyRestoredRowsNamed(report, mount->folder());
}

INSTANTIATE_TEST_SUITE_P(Outputs, FullOutput,
                         ::testing::Values(FullCase{"TmpfsUnnamed", OutputFs::FullTmpfs, true},
                                           FullCase{"TmpfsTemporaryName", OutputFs::FullTmpfs, false},
                                           FullCase{"Vfat", OutputFs::Vfat, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// vfat with room: the rows are named through the temporary name, as on a USB stick (fusefat
// refuses some names and sparse files: those rows fail, and leave nothing).
TEST(KeptOutputs, AVfatOutputNamesTheRowsThroughTheirTemporaryNames) {
    const fs::path folder = testing::TempDir("vfat-output");
    std::string whyNot;
    std::optional<OutputMount> mount = OutputMount::Mount(OutputFs::Vfat, folder, whyNot);
    if (!mount) GTEST_SKIP() << "Skipped: " << whyNot;
    Scanned scanned(testing::FixtureImage(kFixture).string());
    const FolderRestoreReport report = scanned.RestoreAll(mount->folder());
    ASSERT_TRUE(report.Ran());
    EXPECT_GE(report.Summary().restored, report.rows.size() / 2) << ToUtf8(report.Summary().Text());
    ExpectOnlyRestoredRowsNamed(report, mount->folder());
}

// A full disk under the Save dialog's answer: the file the user chose to replace stays as it
// was until a restore has ended, and a failed one leaves it so.
TEST(KeptOutputs, AFailedRestoreLeavesTheFileItWouldReplace) {
    const fs::path folder = testing::TempDir("full-replace");
    std::string whyNot;
    std::optional<OutputMount> mount = OutputMount::Mount(OutputFs::FullTmpfs, folder, whyNot, 256 * 1024);
    if (!mount) GTEST_SKIP() << "Skipped: " << whyNot;
    Scanned scanned(testing::FixtureImage(kFixture).string());
    const fs::path chosen = mount->folder() / "big3m.bin";
    WriteText(chosen, "the user's older file");
    std::size_t big = 0;
    while (scanned.session.foundFiles()[big].name.str() != u"big3m.bin") ++big;
    scanned.host.saveReply = chosen.string();
    EXPECT_EQ(scanned.session.OnRestoreFile(big, scanned.volume), CommandOutcome::Failed);
    EXPECT_EQ(scanned.host.Boxes(), std::vector<std::string>{"system: 28"});
    EXPECT_EQ(ReadText(chosen), "the user's older file");
    EXPECT_EQ(TemporaryFilesUnder(mount->folder()), 0u);
}

// Kills the source before the row at which it dies.
class DyingSource final : public BatchProgress {
public:
    DyingSource(testing::FaultyMount& source, std::size_t diesAt) : source_(source), diesAt_(diesAt) {}
    bool Step(std::uint64_t done, std::uint64_t) override {
        if (done == diesAt_) source_.KillServer();
        return true;
    }

private:
    testing::FaultyMount& source_;
    std::size_t diesAt_;
};

// The source dies part way through a batch: the rows before it are restored, and the rows
// after it leave nothing under their names.
TEST(KeptOutputs, ASourceThatDiesMidBatchLeavesNothingUnderTheNamesOfTheRowsAfter) {
    const fs::path folder = testing::TempDir("dying-batch");
    std::string whyNot;
    std::optional<testing::FaultyMount> source =
        testing::FaultyMount::Mount(testing::FixtureImage(kFixture), {}, folder, whyNot);
    if (!source) GTEST_SKIP() << "Skipped: " << whyNot;
    Scanned scanned(source->file().string());
    const fs::path out = folder / "out";
    fs::create_directories(out);
    DyingSource dying(*source, 4);
    const FolderRestoreReport report = scanned.RestoreAll(out, dying);
    ASSERT_TRUE(report.Ran());
    const BatchRestoreSummary summary = report.Summary();
    // Every row's layout was made before the first file, while the source lived: the rows past
    // the death whose bytes their MFT record held (resident) are restored from it, and one whose
    // holes are written before its first read is kept short with its shortfall; the others fail.
    std::size_t residentAfter = 0;
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
        const RowRestoreReport& row = report.rows[i];
        if (i < 4) {
            EXPECT_TRUE(row.failure.empty()) << ToUtf8(row.where) << ": " << ToUtf8(row.failure);
        }
        if (i >= 4 && row.failure.empty()) {
            EXPECT_LE(row.restore.total, 1024u) << ToUtf8(row.where);
            ++residentAfter;
        }
    }
    EXPECT_EQ(summary.restored, 4u + residentAfter) << ToUtf8(summary.Text());
    EXPECT_EQ(summary.failed, report.rows.size() - 4 - residentAfter) << ToUtf8(summary.Text());
    EXPECT_GT(summary.failed, 0u) << ToUtf8(summary.Text());
    ExpectOnlyRestoredRowsNamed(report, out);
}

// The source dies between the scan and the restores: nothing is left under any name, and the
// file the Save dialog would replace stays.
TEST(KeptOutputs, ASourceThatDiesLeavesNothingUnderAnyName) {
    const fs::path folder = testing::TempDir("dying-source");
    std::string whyNot;
    std::optional<testing::FaultyMount> source =
        testing::FaultyMount::Mount(testing::FixtureImage(kFixture), {}, folder, whyNot);
    if (!source) GTEST_SKIP() << "Skipped: " << whyNot;
    Scanned scanned(source->file().string());
    ASSERT_GT(scanned.session.foundFiles().size(), 0u);
    source->KillServer();

    const fs::path out = folder / "out";
    fs::create_directories(out);
    const fs::path chosen = out / "chosen.bin";
    WriteText(chosen, "kept");
    scanned.host.saveReply = chosen.string();
    EXPECT_EQ(scanned.session.OnRestoreFile(3, scanned.volume), CommandOutcome::Failed);
    EXPECT_EQ(ReadText(chosen), "kept");
    fs::remove(chosen);

    const FolderRestoreReport batch = scanned.RestoreAll(out);
    // The volume itself can't be opened again: nothing was made at all.
    EXPECT_TRUE(batch.failure.has_value());
    EXPECT_TRUE(fs::is_empty(out));
}

// A symbolic link planted at the name while the file was written is refused, and what it
// points at is untouched; a new name that was taken meanwhile is not replaced.
TEST(KeptOutputs, AnEntryPlantedAtTheNameBeforeItIsGivenIsNeverReplacedThroughOrOver) {
    const fs::path folder = testing::TempDir("planted");
    const fs::path target = folder / "target";
    WriteText(target, "elsewhere");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (bool unnamed : {true, false}) {
        auto replacing = PendingOutputFile::Create(fd, "replaced.bin", PendingNaming::Replace, unnamed);
        ASSERT_TRUE(replacing.ok());
        const std::uint8_t bytes[] = {1, 2, 3};
        ASSERT_TRUE((*replacing)->Write(bytes).ok());
        fs::create_symlink(target, folder / "replaced.bin");
        auto kept = (*replacing)->Keep();
        ASSERT_FALSE(kept.ok());
        EXPECT_EQ(kept.error().code, ELOOP);
        EXPECT_TRUE(fs::is_symlink(folder / "replaced.bin"));
        fs::remove(folder / "replaced.bin");

        auto fresh = PendingOutputFile::Create(fd, "new.bin", PendingNaming::New, unnamed);
        ASSERT_TRUE(fresh.ok());
        ASSERT_TRUE((*fresh)->Write(bytes).ok());
        WriteText(folder / "new.bin", "first");
        kept = (*fresh)->Keep();
        ASSERT_FALSE(kept.ok());
        EXPECT_EQ(kept.error().code, EEXIST);
        EXPECT_EQ(ReadText(folder / "new.bin"), "first");
        fs::remove(folder / "new.bin");
    }
    ::close(fd);
    EXPECT_EQ(ReadText(target), "elsewhere");
    EXPECT_EQ(TemporaryFilesUnder(folder), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A batch's file, made without a name, is offered names as it is kept: a taken one (a file, a
// symbolic link) is refused and replaced through nothing, and the file stays for the next name.
TEST(KeptOutputs, ANameTakenWhenTheFileIsKeptLeavesItForTheNextName) {
    const fs::path folder = testing::TempDir("keep-as");
    const fs::path target = folder / "target";
    WriteText(target, "elsewhere");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed);
        WriteText(folder / "a.bin", "the user's");
        fs::create_symlink(target, folder / "b.bin");
        auto file = PendingOutputFile::Create(fd, {}, PendingNaming::New, unnamed);
        ASSERT_TRUE(file.ok());
        const std::uint8_t bytes[] = {'x', 'y'};
        ASSERT_TRUE((*file)->Write(bytes).ok());
        for (const char* taken : {"a.bin", "b.bin"}) {
            auto refused = (*file)->KeepAs(taken);
            ASSERT_FALSE(refused.ok()) << taken;
            EXPECT_EQ(refused.error().code, EEXIST) << taken;
        }
        ASSERT_TRUE((*file)->KeepAs("c.bin").ok());
        EXPECT_EQ(ReadText(folder / "c.bin"), "xy");
        EXPECT_EQ(ReadText(folder / "a.bin"), "the user's");
        EXPECT_TRUE(fs::is_symlink(folder / "b.bin"));
        EXPECT_FALSE((*file)->KeepAs("d.bin").ok()) << "a kept file is named once";
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) fs::remove(folder / name);
    }
    ::close(fd);
    EXPECT_EQ(ReadText(target), "elsewhere");
    EXPECT_EQ(TemporaryFilesUnder(folder), 0u);
}

// Dropped or closed unkept, a file leaves nothing; kept, it has its name and bytes.
TEST(KeptOutputs, OnlyAKeptFileGetsItsName) {
    const fs::path folder = testing::TempDir("kept");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t bytes[] = {'a', 'b', 'c'};
    for (bool unnamed : {true, false}) {
        {
            auto dropped = PendingOutputFile::Create(fd, "dropped.bin", PendingNaming::New, unnamed);
            ASSERT_TRUE(dropped.ok());
            ASSERT_TRUE((*dropped)->Write(bytes).ok());
        }
        auto closed = PendingOutputFile::Create(fd, "closed.bin", PendingNaming::New, unnamed);
        ASSERT_TRUE(closed.ok());
        ASSERT_TRUE((*closed)->Write(bytes).ok());
        ASSERT_TRUE((*closed)->Close().ok());
        EXPECT_TRUE(fs::is_empty(folder)) << unnamed;

        auto kept = PendingOutputFile::Create(fd, "kept.bin", PendingNaming::New, unnamed);
        ASSERT_TRUE(kept.ok());
        ASSERT_TRUE((*kept)->Write(bytes).ok());
        EXPECT_EQ((*kept)->temporaryName().empty(), unnamed);  // ext4 and tmpfs have unnamed files
        ASSERT_TRUE((*kept)->Keep().ok());
        EXPECT_EQ(ReadText(folder / "kept.bin"), "abc");
        fs::remove(folder / "kept.bin");
    }
    ::close(fd);
}

}  // namespace
}  // namespace kestrova
