// The commands without a window: a scan, a restore and a batch answer with reports and need no
// host; the one guard the window's commands share; the batch's files made through the output
// seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "base/text.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "recovery/batch_restore.h"
#include "recovery/operations.h"
#include "support/fixtures.h"
#include "support/keeping_sink.h"
#include "support/recording_host.h"
#include "volume/memory_volume.h"
#include "volume/partition_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

using testing::KeepingSink;

std::string Sha(const std::vector<std::uint8_t>& bytes) { return testing::Sha256Hex(bytes); }

// Every deleted file the tools left on the image comes back byte for byte from a scan and a
// restore that no window sees, each report saying it wrote the whole file.
TEST(HeadlessOperations, ScanAndRestoreGiveBackEveryDeletedFileOfTheImage) {
    for (const char* fixture : {"fat16-card", "fat32-tree", "exfat-card", "ntfs-4k", "ext4-home"}) {
        SCOPED_TRACE(fixture);
        const std::string volumePath = testing::FixtureImage(fixture).string();
        KeepingSink sink;
        const ScanReport scanned = ScanVolume(OpenNamedVolume, volumePath, {}, sink);
        ASSERT_FALSE(scanned.failure);
        ASSERT_TRUE(scanned.listed);
        EXPECT_EQ(scanned.outcome, ReadOutcome::Done);
        EXPECT_EQ(sink.listings, 1);
        EXPECT_TRUE(sink.problems.empty());

        auto opened = OpenVolumeSpec(OpenNamedVolume, volumePath, scanned.head);
        ASSERT_TRUE(opened.ok());
        std::set<std::string> restored;
        for (const RowView& file : sink.rows) {
            MemoryOutput output;
            const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, file.Copy(), output);
            EXPECT_EQ(report.total, file.size);
            EXPECT_EQ(report.written, output.bytes().size());
            if (report.Whole()) {
                EXPECT_EQ(report.written, report.total);
                restored.insert(Sha(output.bytes()));
            }
        }
        for (const testing::ManifestEntry& entry : testing::ReadManifest(fixture)) {
            if (entry.state == "deleted") {
                EXPECT_TRUE(restored.contains(entry.sha256)) << entry.path;
            }
        }
    }
}

// A scan that can't reach its volume says why in the words the user is shown, and lists nothing.
TEST(HeadlessOperations, ScanThatCannotReadItsVolumeReportsTheWords) {
    const fs::path dir = testing::TempDir("headless-scan");
    const fs::path zeros = dir / "zeros.img";
    std::ofstream(zeros, std::ios::binary) << std::string(1 << 20, '\0');
    const std::string card = testing::FixtureImage("fat16-card").string();
    struct Case {
        const char* name;
        std::string volume;
        std::optional<int> systemError;
        MessageForm form;
        std::u16string text;
    } cases[] = {
        {"MissingFile", (dir / "missing.img").string(), ENOENT, MessageForm::Product, messages::kCantOpenDisk},
        {"NoFileSystem", zeros.string(), std::nullopt, MessageForm::Error, messages::kUnsupported},
        {"Folder", dir.string(), std::nullopt, MessageForm::Product, kNeitherDiskNorImage},
        {"PartitionPastTheTable", card + "#3", std::nullopt, MessageForm::Error,
         FromUtf8(NoSuchVolumeWords(card + "#3").value_or("?"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepingSink sink;
        const ScanReport report = ScanVolume(OpenNamedVolume, c.volume, {}, sink);
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.failure->systemError, c.systemError);
        EXPECT_EQ(report.failure->form, c.form);
        EXPECT_EQ(ToUtf8(report.failure->text), ToUtf8(c.text));
        EXPECT_FALSE(report.listed);
        EXPECT_EQ(sink.listings, 0);
    }
}

// A restore stopped by its caller keeps no account of the stopping and gives no time or end.
TEST(HeadlessOperations, RestoreStoppedByItsCallerIsCancelledWithoutProblems) {
    const std::string volumePath = testing::FixtureImage("fat32-32k-cluster").string();
    KeepingSink sink;
    const ScanReport scanned = ScanVolume(OpenNamedVolume, volumePath, {}, sink);
    ASSERT_TRUE(scanned.listed);
    auto opened = OpenVolumeSpec(OpenNamedVolume, volumePath, scanned.head);
    ASSERT_TRUE(opened.ok());
    std::optional<FoundFile> big;
    for (const RowView& file : sink.rows)
        if (file.size > 100'000) big = file.Copy();
    ASSERT_TRUE(big.has_value());
    MemoryOutput output;
    int calls = 0;
    ProgressBy stopAtOnce([&](std::uint64_t, std::uint64_t) { return ++calls < 1; });
    const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, *big, output, &stopAtOnce);
    EXPECT_EQ(report.outcome, ReadOutcome::Cancelled);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_FALSE(report.Whole());
    EXPECT_EQ(calls, 1);
}

// Each file of a batch is made through the output seam as a new file inside its open folder,
// without a name until it is kept: none is made by a path that a planted link could redirect,
// and an existing name gets a number.
TEST(HeadlessOperations, BatchMakesEveryFileThroughTheOutputSeam) {
    testing::RecordingHost host;
    CommandEnvironment environment(host);
    std::vector<OutputRequest> requests;
    environment.createOutput = [&](const OutputRequest& request) {
        requests.push_back(request);
        return CreateOutputFile(request);
    };
    const std::string volumePath = testing::FixtureImage("fat32-32k-cluster").string();
    KeepingSink sink;
    const ScanReport scanned = ScanVolume(environment.openVolume, volumePath, {}, sink);
    ASSERT_TRUE(scanned.listed);
    const fs::path folder = testing::TempDir("headless-batch");
    std::ofstream(folder / "_ERO.DAT") << "already here";
    FolderRestoreRequest request;
    request.volumePath = volumePath;
    request.through = scanned.head;
    request.folder = folder.string();
    BatchProgress progress;
    std::vector<std::size_t> rows(sink.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    rows.push_back(rows.size());  // one past the list
    const FolderRestoreReport report = RestoreListedRows(environment, sink.rows, rows, request, progress);
    ASSERT_TRUE(report.Ran());
    ASSERT_EQ(report.rows.size(), sink.rows.size());
    EXPECT_EQ(report.notListed, 1u);
    for (const RowRestoreReport& row : report.rows) {
        EXPECT_TRUE(row.reached);
        EXPECT_TRUE(row.restore.Whole()) << ToUtf8(row.where) << ": " << ToUtf8(row.failure);
    }
    ASSERT_EQ(requests.size(), sink.rows.size()) << "one file made per row";
    for (const OutputRequest& made : requests) {
        EXPECT_TRUE(made.createNew) << made.path;
        EXPECT_GE(made.folder, 0) << made.path;
        EXPECT_TRUE(made.path.empty()) << made.path;
    }
    // _ERO.DAT was taken: the row's file is kept under the numbered name.
    EXPECT_EQ(report.rows[0].name, "_ERO (1).DAT");
    EXPECT_EQ(fs::file_size(folder / "_ERO.DAT"), 12u);
    EXPECT_TRUE(fs::exists(folder / "_ERO (1).DAT"));
    EXPECT_TRUE(host.calls.empty());
    const BatchRestoreSummary summary = report.Summary();
    EXPECT_EQ(summary.restored, sink.rows.size());
    EXPECT_EQ(summary.skipped, 1u);
}

// The one guard every command passes first: a command while another runs is refused without a
// word; then what is missing is told in one order, only the first of it.
TEST(CommandGuard, TellsTheFirstMissingSelection) {
    const std::optional<std::string> disk = "disk.img", noDisk;
    struct Case {
        const char* name;
        bool busy;
        CommandNeeds needs;
        std::optional<std::string> disk;
        std::optional<CommandOutcome> outcome;
        std::vector<std::string> boxes;
    } cases[] = {
        {"WhileAnotherRuns", true, {}, noDisk, CommandOutcome::Refused, {}},
        {"DiskOnly", false, {}, disk, std::nullopt, {}},
        {"NoDisk", false, {}, noDisk, CommandOutcome::Failed, {"error: Select a disk first!"}},
        {"NoRowNorDisk", false, {.rows = true}, noDisk, CommandOutcome::Failed, {"error: Select a file first!"}},
        {"RowAndDisk", false, {.rows = true, .rowsSelected = 2}, disk, std::nullopt, {}},
        {"EmptyList", false, {.listedRows = true}, disk, CommandOutcome::Failed, {"error: No files to restore"}},
        {"EmptyListNoDisk",
         false,
         {.listedRows = true},
         noDisk,
         CommandOutcome::Failed,
         {"error: Select a disk first!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingHost host;
        CommandEnvironment environment(host);
        std::optional<CommandOutcome> outcome;
        if (c.busy) {
            CommandEnvironment::BusyScope busy(environment);
            outcome = environment.Refusal(c.needs, c.disk);
        } else {
            outcome = environment.Refusal(c.needs, c.disk);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(host.Boxes(), c.boxes);
    }
}

// Processing and busy are two states: Cancel clears the first while the command winds down;
// the second holds until the command returns, so no other command starts from the pump.
TEST(CommandGuard, CancelEndsProcessingButNotBusy) {
    testing::RecordingHost host;
    CommandEnvironment environment(host);
    {
        CommandEnvironment::BusyScope busy(environment);
        CommandEnvironment::ProgressScope progress(environment);
        EXPECT_TRUE(environment.IsProcessing());
        environment.Cancel();
        EXPECT_FALSE(environment.IsProcessing());
        EXPECT_TRUE(environment.IsBusy());
        EXPECT_EQ(environment.Refusal({}, std::string("disk.img")), CommandOutcome::Refused);
    }
    EXPECT_FALSE(environment.IsBusy());
    EXPECT_EQ(environment.Refusal({}, std::string("disk.img")), std::nullopt);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"progress on", "progress off"}));
}

}  // namespace
}  // namespace kestrova
