// A batch restore is bounded by its volume: rows whose data meet bytes an earlier row wrote
// (the same extents, or shifted ones) are hard links to its file where the output can link and
// otherwise not written, both counted; the room the rest need is checked before anything is made;
// entries that claim more than the volume holds write nothing past it. Bytes are counted at the
// output seam.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include "base/text.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_entry_set.h"
#include "fat32_test_volume.h"
#include "imaging_loop_device.h"
#include "ntfs_test_volume.h"
#include "recovery/batch_restore.h"
#include "recovery/session.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kKiB = 1024;

// An output that adds what it is given to a count the test keeps.
class CountedOutput final : public OutputSink {
public:
    CountedOutput(std::unique_ptr<OutputSink> output, std::uint64_t& written)
        : output_(std::move(output)), written_(written) {}
    Status Write(std::span<const std::uint8_t> bytes) override {
        written_ += bytes.size();
        return output_->Write(bytes);
    }
    Status WriteZeros(std::uint64_t count) override {
        written_ += count;
        return output_->WriteZeros(count);
    }
    std::optional<std::uint64_t> RoomLeft() const override { return output_->RoomLeft(); }
    Status SetModificationTime(std::int64_t unixSeconds) override { return output_->SetModificationTime(unixSeconds); }
    Status Close() override { return output_->Close(); }
    Status Keep() override { return output_->Keep(); }
    Status KeepAs(const std::string& name) override { return output_->KeepAs(name); }

private:
    std::unique_ptr<OutputSink> output_;
    std::uint64_t& written_;
};

// The output seam of a batch: files made in the folder, each counted as made and written.
struct OutputCount {
    std::uint64_t bytes = 0;
    std::size_t files = 0;

    CommandEnvironment::OutputCreator Creator() {
        return [this](const OutputRequest& request) -> Result<std::unique_ptr<OutputSink>> {
            auto made = CreateOutputFile(request);
            if (!made.ok()) return made.error();
            ++files;
            return std::unique_ptr<OutputSink>(std::make_unique<CountedOutput>(std::move(made).value(), bytes));
        };
    }
};

// Rows found by their contents on a volume in memory: each is its extent, nothing else.
struct CarvedBatch {
    static constexpr std::uint64_t kVolumeSize = 1024 * kKiB;

    testing::RecordingHost host;
    CommandEnvironment environment{host};
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kVolumeSize);
    FoundFileIndex listed;
    OutputCount written;

    CarvedBatch() {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        environment.openVolume = [this](const std::string&) -> Result<std::unique_ptr<Volume>> {
            return std::unique_ptr<Volume>(std::make_unique<MemoryVolume>(bytes));
        };
        environment.createOutput = written.Creator();
    }
    void Add(const std::string& name, std::uint64_t start, std::uint64_t length) {
        FoundFile file;
        file.name = FromUtf8(name);
        file.folder.push_back(u'/');
        file.size = length;
        file.fileSystem = FileSystemKind::None;
        file.extras.SetLocator(CarvedExtentLocator{start, length, true});
        listed.Add(std::move(file));
    }
    FolderRestoreReport Restore(const fs::path& folder, std::optional<std::uint64_t> freeBytes = std::nullopt) {
        BatchProgress progress;
        return Restore(folder, freeBytes, progress);
    }
    FolderRestoreReport Restore(const fs::path& folder, std::optional<std::uint64_t> freeBytes, BatchProgress& progress,
                                bool skipExisting = false) {
        FolderRestoreRequest request;
        request.volumePath = "memory.img";
        request.folder = folder.string();
        request.skipExisting = skipExisting;
        if (freeBytes) request.freeBytesOf = [freeBytes](const std::string&) { return freeBytes; };
        std::vector<std::size_t> rows(listed.size());
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
        return RestoreListedRows(environment, listed, rows, request, progress);
    }
};

// first.bin's 128 KiB again a hundred times, then the same length shifted on by 4 KiB a hundred
// times: every 32nd shift lies past all written bytes and is restored, the others meet the one
// before. apart.bin meets nothing; whole.bin meets everything.
constexpr std::size_t kSameCopies = 100;
constexpr std::size_t kShifts = 100;
constexpr std::uint64_t kRun = 128 * kKiB;
constexpr std::uint64_t kRunStart = 64 * kKiB;
constexpr std::uint64_t kApartStart = 896 * kKiB;
constexpr std::uint64_t kApartLength = 64 * kKiB;
// first.bin, the shifts by 128, 256 and 384 KiB, and apart.bin.
constexpr std::uint64_t kBytesOnce = 4 * kRun + kApartLength;

void AddSharedRows(CarvedBatch& batch) {
    batch.Add("first.bin", kRunStart, kRun);
    for (std::size_t i = 1; i <= kSameCopies; ++i) batch.Add("same-" + std::to_string(i) + ".bin", kRunStart, kRun);
    for (std::size_t i = 1; i <= kShifts; ++i)
        batch.Add("shifted-" + std::to_string(i) + ".bin", kRunStart + i * 4 * kKiB, kRun);
    batch.Add("apart.bin", kApartStart, kApartLength);
    batch.Add("whole.bin", 0, CarvedBatch::kVolumeSize);
}

ino_t InodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::uint8_t> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Which rows were written, linked or left, the files on disk, and the summary's words.
void ExpectEachVolumeByteWrittenOnce(CarvedBatch& batch, const FolderRestoreReport& report, const fs::path& out,
                                     bool linked) {
    ASSERT_TRUE(report.Ran());
    EXPECT_LE(batch.written.bytes, CarvedBatch::kVolumeSize);
    EXPECT_EQ(batch.written.bytes, kBytesOnce);
    EXPECT_EQ(batch.written.files, 5u) << "first.bin, three shifts, apart.bin";
    const std::vector<std::uint8_t> first(batch.bytes.begin() + kRunStart, batch.bytes.begin() + kRunStart + kRun);
    EXPECT_EQ(FileBytes(out / "first.bin"), first);
    for (std::size_t i = 1; i <= kSameCopies; ++i) {
        const fs::path same = out / ("same-" + std::to_string(i) + ".bin");
        ASSERT_EQ(fs::exists(same), linked) << same;
        if (linked) {
            EXPECT_EQ(InodeOf(same), InodeOf(out / "first.bin")) << same;
        }
    }
    for (std::size_t i = 1; i <= kShifts; ++i)
        EXPECT_EQ(fs::exists(out / ("shifted-" + std::to_string(i) + ".bin")), i % 32 == 0) << i;
    EXPECT_TRUE(fs::exists(out / "apart.bin"));
    EXPECT_FALSE(fs::exists(out / "whole.bin"));

    const BatchRestoreSummary summary = report.Summary();
    EXPECT_EQ(summary.restored, 5u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.skipped, 0u);
    // A row counts against the written row holding the lowest bytes it meets: the first 31
    // shifts and whole.bin against first.bin, the later shifts against the shift before them.
    std::size_t linkedRows = 0, notWritten = 0;
    for (const BatchRestoreSummary::SameData& same : summary.sameData) {
        linkedRows += same.linked;
        notWritten += same.notWritten;
    }
    EXPECT_EQ(linkedRows, linked ? kSameCopies : 0u);
    EXPECT_EQ(notWritten, (linked ? 0u : kSameCopies) + (kShifts - 3) + 1);
    ASSERT_FALSE(summary.sameData.empty());
    EXPECT_EQ(summary.sameData[0].restoredAs, u"/first.bin");
    const std::string text = ToUtf8(summary.Text());
    EXPECT_NE(text.find(linked ? "132 rows hold data already restored as /first.bin: 100 linked to it, 32 not written"
                               : "132 rows hold data already restored as /first.bin: 132 not written"),
              std::string::npos)
        << text;
}

TEST(BatchVolumeBytes, SameAndShiftedExtentsWriteEachVolumeByteOnceAndSameBytesAreLinked) {
    CarvedBatch batch;
    AddSharedRows(batch);
    const fs::path out = testing::TempDir("batch-shared-extents");
    const FolderRestoreReport report = batch.Restore(out);
    ExpectEachVolumeByteWrittenOnce(batch, report, out, true);
}

TEST(BatchVolumeBytes, TheRoomTheWrittenRowsNeedIsCheckedBeforeAnythingIsMade) {
    CarvedBatch batch;
    AddSharedRows(batch);
    const fs::path out = testing::TempDir("batch-shared-room");
    // The rows together claim 27 MB; the batch needs room for each volume byte once, 576 KiB.
    const FolderRestoreReport refused = batch.Restore(out, kBytesOnce - 1);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(ToUtf8(refused.failure->text), "The files need 576 KB; the folder's disk has 575 KB free.");
    EXPECT_EQ(batch.written.files, 0u);
    EXPECT_TRUE(fs::is_empty(out));

    const FolderRestoreReport report = batch.Restore(out, kBytesOnce);
    ExpectEachVolumeByteWrittenOnce(batch, report, out, true);
}

// A long batch hears Cancel while its layouts are made, before any file: then nothing is written.
TEST(BatchVolumeBytes, CancelWhileTheLayoutsAreMadeWritesNothing) {
    struct CancelAtOnce final : BatchProgress {
        bool Step(std::uint64_t, std::uint64_t) override {
            ++asked;
            return false;
        }
        int asked = 0;
    } progress;
    CarvedBatch batch;
    AddSharedRows(batch);
    const fs::path out = testing::TempDir("batch-shared-cancel");
    const FolderRestoreReport report = batch.Restore(out, std::nullopt, progress);
    ASSERT_TRUE(report.Ran());
    EXPECT_EQ(progress.asked, 1);
    EXPECT_EQ(batch.written.files, 0u);
    EXPECT_EQ(report.Summary().skipped, batch.listed.size());
}

// Records planted on an NTFS volume, all pointing at one 128 KiB run (32 clusters of 4 KiB), then
// at that run shifted on by 4 clusters at a time: a batch of them all writes the volume's bytes
// once. The plain copies are links to the first; a shift by 8 clusters first lies past every
// written byte, and so does the shift by 16.
TEST(BatchVolumeBytes, PlantedNtfsRecordsSharingOneRunWriteItOnce) {
    constexpr std::size_t kSame = 40;
    constexpr std::size_t kShifted = 23;
    constexpr std::uint64_t kClusters = 32;
    testing::TestNtfsVolume layout(512, 8, 1024, 1 + kSame + kShifted, 1024 * kKiB);
    const std::uint64_t run = kClusters * layout.ClusterSize();
    for (std::size_t i = 1; i <= kSame + kShifted; ++i) {
        const std::int64_t first = 40 + (i > kSame ? 4 * static_cast<std::int64_t>(i - kSame) : 0);
        layout.PutRecord(i, testing::DeletedFileRecord(
                                FromUtf8("planted-" + std::to_string(i) + ".bin"),
                                testing::NonResidentAttribute(0x80, run, testing::EncodeRuns({{first, kClusters}}))));
    }
    testing::RecordingHost host;
    RecoverySession session(host);
    session.openVolume = [&layout](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(new MemoryVolume(layout.Volume()));
    };
    OutputCount written;
    session.createOutput = written.Creator();
    ASSERT_EQ(session.OnScanDisk(std::string("planted")), CommandOutcome::Done);
    ASSERT_EQ(session.foundFiles().size(), kSame + kShifted);
    std::vector<std::size_t> rows(session.foundFiles().size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;

    const fs::path out = testing::TempDir("batch-planted-ntfs");
    BatchRestoreSummary summary;
    ASSERT_EQ(RestoreRowsToFolder(session, "planted", rows, out.string(), summary), CommandOutcome::Done);
    EXPECT_LE(written.bytes, layout.bytes.size());
    EXPECT_EQ(written.bytes, 3 * run);
    EXPECT_EQ(written.files, 3u);
    EXPECT_EQ(summary.restored, 3u);
    EXPECT_EQ(summary.failed, 0u);
    // The first copy's bytes are held by the other copies and the first seven shifts; each
    // restored shift's by the seven after it.
    ASSERT_EQ(summary.sameData.size(), 3u);
    EXPECT_EQ(summary.sameData[0].linked, kSame - 1);
    EXPECT_EQ(summary.sameData[0].notWritten, 7u);
    EXPECT_EQ(summary.sameData[1].notWritten, 7u);
    EXPECT_EQ(summary.sameData[2].notWritten, 7u);
}

// A record whose run list names the same 16 clusters again and again is one row that would
// write those bytes a hundred times: it is not copied, and says why; the row after it is.
TEST(BatchVolumeBytes, ARunListNamingTheSameClustersAgainIsNotCopied) {
    testing::TestNtfsVolume layout(512, 8, 1024, 4, 1024 * kKiB);
    std::vector<testing::TestRun> runs;
    for (int i = 0; i < 100; ++i) runs.push_back({i % 2 == 0 ? 40 : 48, 8});
    const std::uint64_t cluster = layout.ClusterSize();
    layout.PutRecord(
        1, testing::DeletedFileRecord(u"repeated.bin",
                                      testing::NonResidentAttribute(0x80, 800 * cluster, testing::EncodeRuns(runs))));
    layout.PutRecord(
        2, testing::DeletedFileRecord(
               u"plain.bin", testing::NonResidentAttribute(0x80, 8 * cluster, testing::EncodeRuns({{80, 8}}))));
    testing::RecordingHost host;
    RecoverySession session(host);
    session.openVolume = [&layout](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(new MemoryVolume(layout.Volume()));
    };
    OutputCount written;
    session.createOutput = written.Creator();
    ASSERT_EQ(session.OnScanDisk(std::string("planted")), CommandOutcome::Done);
    ASSERT_EQ(session.foundFiles().size(), 2u);

    const fs::path out = testing::TempDir("batch-repeated-runs");
    BatchRestoreSummary summary;
    ASSERT_EQ(RestoreRowsToFolder(session, "planted", {0, 1}, out.string(), summary), CommandOutcome::Done);
    EXPECT_EQ(written.bytes, 8 * cluster);
    EXPECT_EQ(written.files, 1u);
    EXPECT_EQ(summary.restored, 1u);
    ASSERT_EQ(summary.failed, 1u);
    EXPECT_NE(ToUtf8(summary.failures[0])
                  .find("repeated.bin: not restored: its data names the same bytes of the "
                        "volume more than once"),
              std::string::npos)
        << ToUtf8(summary.failures[0]);
}

// An exFAT file system made by mkfs.exfat, mounted through exfat-fuse for one test.
class ExfatMount {
public:
    // The mount point, or nothing with the reason in whyNot.
    static std::unique_ptr<ExfatMount> Make(const fs::path& folder, std::string& whyNot) {
        for (const char* program : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
            if (!testing::ProgramOnPath(program)) {
                whyNot = std::string(program) + " is not installed";
                return nullptr;
            }
        if (!fs::exists("/dev/fuse")) {
            whyNot = "/dev/fuse is missing: FUSE can't be used here";
            return nullptr;
        }
        const fs::path image = folder / "exfat.img";
        std::ofstream(image).close();
        fs::resize_file(image, 16 * 1024 * kKiB);
        const fs::path scratch = folder / "tool.out";
        if (testing::RunProgram({"mkfs.exfat", image.string()}, nullptr, scratch) != 0) {
            whyNot = "mkfs.exfat failed";
            return nullptr;
        }
        auto device = testing::LoopDevice::Attach(image, whyNot);
        if (!device) return nullptr;
        auto mount = std::unique_ptr<ExfatMount>(new ExfatMount(std::move(*device), folder / "mnt"));
        fs::create_directory(mount->point_);
        if (testing::RunProgram({"mount.exfat-fuse", mount->device_.path(), mount->point_.string()}, nullptr,
                                scratch) != 0) {
            whyNot = "mount.exfat-fuse could not mount the image (FUSE refused)";
            return nullptr;
        }
        mount->mounted_ = true;
        return mount;
    }
    ~ExfatMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    const fs::path& point() const { return point_; }

private:
    ExfatMount(testing::LoopDevice device, fs::path point) : device_(std::move(device)), point_(std::move(point)) {}
    testing::LoopDevice device_;
    fs::path point_;
    bool mounted_ = false;
};

TEST(BatchVolumeBytes, OnExfatWhichCantLinkRowsHoldingWrittenBytesAreNotWritten) {
    const fs::path folder = testing::TempDir("batch-shared-exfat");
    std::string whyNot;
    auto mount = ExfatMount::Make(folder, whyNot);
    if (!mount) GTEST_SKIP() << "needs an exFAT output through exfat-fuse: " << whyNot;
    CarvedBatch batch;
    AddSharedRows(batch);
    const fs::path out = mount->point() / "restored";
    const FolderRestoreReport report = batch.Restore(out);
    ExpectEachVolumeByteWrittenOnce(batch, report, out, false);
}

// The exFAT card made by mkfs.exfat, with each deleted set in a cluster of its own folder made
// to claim 2^62 bytes with no FAT chain: each would be copied from its first cluster to the
// volume's end.
TEST(BatchVolumeBytes, ExfatEntriesClaimingFarMoreThanTheVolumeWriteNothingPastIt) {
    constexpr std::uint64_t kClaim = std::uint64_t{1} << 62;
    std::vector<std::uint8_t> bytes = testing::FixtureBytes("exfat-card");
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(ByteView(bytes).Sub(0, 512)), bytes.size());
    ASSERT_TRUE(geometry.ok());
    std::vector<std::int64_t> planted;
    {
        testing::Fat32Harness card(bytes);
        ASSERT_EQ(card.Scan(), CommandOutcome::Done);
        for (std::size_t row = 0; row < card.session.foundFiles().size(); ++row) {
            const auto position = static_cast<std::uint64_t>(card.session.foundFiles()[row].entryPosition);
            const std::size_t setBytes = (std::size_t{bytes[position + 1]} + 1) * kExfatEntrySize;
            if ((position - geometry->heapStart) % geometry->clusterSize + setBytes > geometry->clusterSize) continue;
            const std::uint64_t stream = position + kExfatEntrySize;
            // An empty file has no first cluster to copy from.
            if (!geometry->IsCluster(ByteView(bytes).Le32(stream + 20))) continue;
            bytes[stream + 1] |= 0x02;  // NoFatChain
            StoreLe(bytes, stream + 8, kClaim, 8);
            StoreLe(bytes, stream + 24, kClaim, 8);
            StoreLe(bytes, position + 2, ExfatSetChecksum(ByteView(bytes).Sub(position, setBytes), true), 2);
            planted.push_back(card.session.foundFiles()[row].entryPosition);
        }
    }
    ASSERT_GE(planted.size(), 10u);

    testing::Fat32Harness harness(bytes);
    OutputCount written;
    harness.session.createOutput = written.Creator();
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile file = harness.session.foundFiles().Copy(row);
        if (std::find(planted.begin(), planted.end(), file.entryPosition) == planted.end()) continue;
        rows.push_back(row);
        // Shown as claimed, with nothing of it taken for sure, and why.
        EXPECT_EQ(file.size, kClaim);
        EXPECT_EQ(file.conditionPercent, 0);
        EXPECT_EQ(file.shortfall, RestoreShortfall::LargerThanVolume);
    }
    ASSERT_EQ(rows.size(), planted.size());

    const fs::path out = testing::TempDir("batch-exfat-claims");
    BatchRestoreSummary summary;
    ASSERT_EQ(RestoreRowsToFolder(harness.session, harness.disk, rows, out.string(), summary), CommandOutcome::Done);
    EXPECT_LE(written.bytes, bytes.size());
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) {
            EXPECT_LE(entry.file_size(), std::uint64_t{geometry->clusterCount} * geometry->clusterSize);
        }
    // Every row is written only as far as the volume holds, or not at all where an earlier one
    // already holds its bytes; none is whole.
    EXPECT_EQ(summary.restored, 0u);
    EXPECT_EQ(summary.failed + summary.NotWrittenAsSameData(), rows.size());
    ASSERT_FALSE(summary.failures.empty());
    EXPECT_NE(ToUtf8(summary.failures[0]).find("its size is larger than the volume can hold from its first cluster on"),
              std::string::npos)
        << ToUtf8(summary.failures[0]);
}

// A link is named by the batch's namer as a file kept would be: numbered among the rows that want
// its name, past an entry the batch did not make, with "_" for a control character, and made to
// the earlier row's file under the name that file was given. A second run with --skip-existing
// finds every row, links included, under the name the first gave it, and makes nothing.
TEST(BatchVolumeBytes, LinksAreNamedByTheNamerAndFoundAgainBySkipExisting) {
    constexpr std::uint64_t kLength = 8 * kKiB;
    constexpr std::uint64_t kFirst = 0;
    constexpr std::uint64_t kSecond = 64 * kKiB;
    CarvedBatch batch;
    batch.Add("a.bin", kFirst, kLength);
    batch.Add("a.bin", kSecond, kLength);
    batch.Add("b\001.bin", kSecond, kLength);
    batch.Add("a.bin", kFirst, kLength);
    batch.Add("c.bin", kFirst, kLength);
    const fs::path out = testing::TempDir("batch-link-names");
    std::ofstream(out / "c.bin") << "the user's own file";

    const FolderRestoreReport report = batch.Restore(out);
    ASSERT_TRUE(report.Ran());
    EXPECT_EQ(batch.written.files, 2u);
    EXPECT_EQ(batch.written.bytes, 2 * kLength);
    EXPECT_EQ(InodeOf(out / "a (2).bin"), InodeOf(out / "a.bin"));
    EXPECT_EQ(InodeOf(out / "b_.bin"), InodeOf(out / "a (1).bin"));
    EXPECT_EQ(InodeOf(out / "c (1).bin"), InodeOf(out / "a.bin"));
    EXPECT_NE(InodeOf(out / "a (1).bin"), InodeOf(out / "a.bin"));
    const std::vector<std::uint8_t> second(batch.bytes.begin() + kSecond, batch.bytes.begin() + kSecond + kLength);
    EXPECT_EQ(FileBytes(out / "b_.bin"), second);
    const std::vector<std::string> names = {"a.bin", "a (1).bin", "b_.bin", "a (2).bin", "c (1).bin"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(report.rows[i].name, names[i]) << i;
    const BatchRestoreSummary summary = report.Summary();
    EXPECT_EQ(summary.restored, 2u);
    ASSERT_EQ(summary.sameData.size(), 2u);
    EXPECT_EQ(summary.sameData[0].restoredAs, u"/a (1).bin");
    EXPECT_EQ(summary.sameData[0].linked, 1u);
    EXPECT_EQ(summary.sameData[1].restoredAs, u"/a.bin");
    EXPECT_EQ(summary.sameData[1].linked, 2u);
    EXPECT_EQ(summary.NotWrittenAsSameData(), 0u);

    BatchProgress progress;
    const FolderRestoreReport again = batch.Restore(out, std::nullopt, progress, true);
    ASSERT_TRUE(again.Ran());
    EXPECT_EQ(batch.written.files, 2u) << "nothing made the second time";
    EXPECT_EQ(again.Summary().alreadyThere, 5u) << ToUtf8(again.Summary().Text());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(again.rows[i].name, names[i]) << i;
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6);
}

}  // namespace
}  // namespace kestrova
