// Scans and restores of NTFS files as Windows leaves them: compressed files, a file spread over
// extension records behind an attribute list, and the hand-made damage no tool writes (an
// encrypted stream, a run list that ends early, an uninitialized tail, huge holes, a record 0
// that repeats its runs or can't be used). No restore passes wrong bytes off as the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "base/text.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs_test_volume.h"
#include "recovery/found_file_export.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/fd_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;
using testing::DeletedFileRecord;
using testing::EncodeRuns;
using testing::NonResidentAttribute;
using testing::RecordingHost;
using testing::ResidentAttribute;
using testing::TestNtfsVolume;

// A scan of a fixture image through the session, its rows by name.
struct ScannedImage {
    RecordingHost host;
    RecoverySession session{host};
    std::string image;
    std::map<std::string, std::size_t> rowsByName;

    explicit ScannedImage(const std::string& name) : image(testing::FixtureImage(name).string()) {
        EXPECT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
        for (std::size_t row = 0; row < session.foundFiles().size(); ++row)
            rowsByName.emplace(ToUtf8(session.foundFiles()[row].name), row);
    }

    // Restores a row through the session into a file; its bytes.
    Bytes Restore(std::size_t row, CommandOutcome expected = CommandOutcome::Done) {
        const auto path = testing::TempDir("ntfs-windows") / ("row" + std::to_string(row));
        host.saveReply = path.string();
        EXPECT_EQ(session.OnRestoreFile(row, image), expected) << row;
        std::ifstream in(path, std::ios::binary);
        return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(NtfsWindowsRestore, CompressedFilesRestoreDecompressedToTheirOriginals) {
    ScannedImage scanned("ntfs-compressed");
    std::size_t checked = 0;
    for (const auto& entry : testing::ReadManifest("ntfs-compressed")) {
        if (entry.state != "deleted") continue;
        const auto row = scanned.rowsByName.find(BaseName(entry.path));
        ASSERT_NE(row, scanned.rowsByName.end()) << entry.path;
        EXPECT_EQ(scanned.session.foundFiles()[row->second].shortfall, RestoreShortfall::None) << entry.path;
        EXPECT_EQ(testing::Sha256Hex(scanned.Restore(row->second)), entry.sha256) << entry.path;
        ++checked;
    }
    EXPECT_EQ(checked, 6u);
}

TEST(NtfsWindowsRestore, AllZeroCompressedFileIsAHoleInTheOutput) {
    ScannedImage scanned("ntfs-compressed");
    const std::size_t row = scanned.rowsByName.at("zeros.bin");
    const auto path = testing::TempDir("ntfs-holes") / "zeros.bin";
    scanned.host.saveReply = path.string();
    ASSERT_EQ(scanned.session.OnRestoreFile(row, scanned.image), CommandOutcome::Done);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 196608);
    EXPECT_EQ(status.st_blocks, 0) << "every unit is a hole";
}

TEST(NtfsWindowsRestore, FileSpreadOverExtensionRecordsIsOneRowAndRestoresWhole) {
    ScannedImage scanned("ntfs-attrlist");
    // The base record and its three extension records are one file: one row, with its name
    // (which ntfs-3g put in an extension record) and the size its first piece gives.
    std::size_t spreadRows = 0;
    for (const RowView& file : scanned.session.foundFiles()) spreadRows += file.name == u"spread.txt";
    EXPECT_EQ(spreadRows, 1u);
    for (const auto& entry : testing::ReadManifest("ntfs-attrlist")) {
        if (entry.state != "deleted") continue;
        const std::size_t row = scanned.rowsByName.at(BaseName(entry.path));
        const FoundFile file = scanned.session.foundFiles().Copy(row);
        EXPECT_EQ(file.size, entry.size) << entry.path;
        EXPECT_EQ(ToUtf8(file.folder), "/") << entry.path;
        EXPECT_EQ(testing::Sha256Hex(scanned.Restore(row)), entry.sha256) << entry.path;
    }
}

// A hand-made volume restored through the session's reader, with what the user saw.
struct HandMadeRestore {
    RecordingHost host;
    RecoverySession session{host};
    MemoryOutput output;
    CommandOutcome outcome = CommandOutcome::Failed;

    void Restore(const TestNtfsVolume& layout, std::size_t record) {
        MemoryVolume volume = layout.Volume();
        FoundFile file;
        file.name = u"f";
        file.position = file.entryPosition = static_cast<std::int64_t>(layout.RecordOffset(record));
        outcome = session.RunRestore(volume, layout.BootSector(), file, output);
    }
};

Bytes WithDataFlags(Bytes attribute, std::uint16_t flags) {
    attribute[ntfs_attr::kFlags] = static_cast<std::uint8_t>(flags);
    attribute[ntfs_attr::kFlags + 1] = static_cast<std::uint8_t>(flags >> 8);
    return attribute;
}

TEST(NtfsWindowsRestore, WhatCantBeProducedIsSaidAndShownInTheRow) {
    TestNtfsVolume layout;
    Bytes c20 = layout.FillCluster(20);
    layout.FillCluster(21);
    layout.PutRecord(1,
                     DeletedFileRecord(u"secret.doc",
                                       WithDataFlags(NonResidentAttribute(0x80, 4096, EncodeRuns({{20, 1}})), 0x4000)));
    layout.PutRecord(2, DeletedFileRecord(u"short.bin", NonResidentAttribute(0x80, 4 * 4096, EncodeRuns({{20, 1}}))));
    struct Case {
        std::size_t record;
        RestoreShortfall shortfall;
        std::int8_t condition;
        std::string box;
        Bytes output;
    } cases[] = {
        {1,
         RestoreShortfall::Encrypted,
         0,
         "product: Only 0 of 4096 bytes of the file could be restored: the file is encrypted and can't be "
         "decrypted without its key.",
         {}},
        {2, RestoreShortfall::RunsEndEarly, 25,
         "product: Only 4096 of 16384 bytes of the file could be restored: its run list ends before the end of "
         "the file.",
         c20},
    };
    RecordingHost scanHost;
    RecoverySession scan(scanHost);
    MemoryVolume volume = layout.Volume();
    ASSERT_EQ(scan.RunScan(NtfsReader(), volume, layout.BootSector()), CommandOutcome::Done);
    ASSERT_EQ(scan.foundFiles().size(), 2u);
    for (const Case& c : cases) {
        const FoundFile row = scan.foundFiles().Copy(c.record - 1);
        EXPECT_EQ(row.shortfall, c.shortfall) << c.record;
        EXPECT_EQ(row.conditionPercent, c.condition) << c.record << ": no bitmap, so only what the record shows";
        HandMadeRestore run;
        run.Restore(layout, c.record);
        EXPECT_EQ(run.outcome, CommandOutcome::Failed) << c.record;
        EXPECT_EQ(run.host.Boxes(), std::vector<std::string>{c.box}) << c.record;
        EXPECT_EQ(run.output.bytes(), c.output) << c.record;
    }
    // Scripts read the reason in a field of its own.
    const std::string json = FoundFilesJson(scan.foundFiles());
    EXPECT_NE(json.find("\"reason\":\"encrypted\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"reason\":\"runs end early\""), std::string::npos) << json;
}

TEST(NtfsWindowsRestore, BytesPastTheInitializedSizeAreZeros) {
    TestNtfsVolume layout;
    Bytes c20 = layout.FillCluster(20);
    Bytes attribute = NonResidentAttribute(0x80, 4096, EncodeRuns({{20, 1}}));
    attribute[ntfs_attr::kInitializedSize] = 0x00;
    attribute[ntfs_attr::kInitializedSize + 1] = 0x04;  // 1024 bytes written
    layout.PutRecord(1, DeletedFileRecord(u"f", attribute));
    HandMadeRestore run;
    run.Restore(layout, 1);
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    Bytes expected(c20.begin(), c20.begin() + 1024);
    expected.resize(4096, 0);
    EXPECT_EQ(run.output.bytes(), expected);
}

TEST(NtfsWindowsRestore, AHugeSparseRunIsAHoleNotTerabytesOfZeros) {
    TestNtfsVolume layout;
    Bytes c20 = layout.FillCluster(20);
    // 20 then a hole of 0xFFFFFFFF clusters (16 TiB) then 20 again; the size ends 4 KiB into the hole.
    const std::uint64_t size = 2 * 4096;
    layout.PutRecord(
        1, DeletedFileRecord(u"f", NonResidentAttribute(0x80, size, EncodeRuns({{20, 1}, {-1, 0xFFFFFFFF}, {20, 1}}))));
    MemoryVolume volume = layout.Volume();
    const auto path = testing::TempDir("ntfs-sparse") / "f";
    auto output = FdOutputFile::Create(path.string());
    ASSERT_TRUE(output.ok());
    FoundFile file;
    file.name = u"f";
    file.entryPosition = static_cast<std::int64_t>(layout.RecordOffset(1));
    RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.RunRestore(volume, layout.BootSector(), file, **output), CommandOutcome::Done);
    ASSERT_TRUE((*output)->Close().ok());
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), size) << "cut to the file's size, in a hole";
    EXPECT_EQ(testing::Sha256OfFile(path), testing::Sha256Hex([&] {
                  Bytes whole = c20;
                  whole.resize(size, 0);
                  return whole;
              }()));
}

TEST(NtfsWindowsScan, RepeatedMftRunsListEachRecordOnce) {
    TestNtfsVolume layout;
    layout.PutRecord(3, DeletedFileRecord(u"a.txt", ResidentAttribute(0x80, Bytes(10, 1))));
    layout.PutRecord(7, DeletedFileRecord(u"b.txt", ResidentAttribute(0x80, Bytes(10, 2))));
    // The MFT's 16 records of 1 KiB are 4 clusters; a damaged record 0 names them 200 times,
    // and once more overlapping by half.
    std::vector<testing::TestRun> runs(200, {static_cast<std::int64_t>(layout.mftCluster), 4});
    runs.push_back({static_cast<std::int64_t>(layout.mftCluster) + 2, 4});
    layout.SetMftRuns(runs, 201 * 4 * 4096);
    MemoryVolume volume = layout.Volume();
    RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.RunScan(NtfsReader(), volume, layout.BootSector()), CommandOutcome::Done);
    EXPECT_EQ(session.foundFiles().size(), 2u);
}

TEST(NtfsWindowsScan, ARecordZeroWithoutTheMftsRunsIsAFailedReadOfTheMft) {
    TestNtfsVolume layout;
    layout.PutRecord(3, DeletedFileRecord(u"a.txt", ResidentAttribute(0x80, Bytes(10, 1))));
    // Record 0 with a resident $DATA only: no runs to find the MFT's records by.
    layout.PutRecord(0, testing::FileRecordBytes(1, {ResidentAttribute(0x80, Bytes(8, 0))}));
    MemoryVolume volume = layout.Volume();
    RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.RunScan(NtfsReader(), volume, layout.BootSector()), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"system: 117", "product: Can't read MFT"}));
}

}  // namespace
}  // namespace kestrova
