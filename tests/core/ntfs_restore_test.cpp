// The NTFS restore over hand-made volumes: resident and non-resident data, runs in any order,
// holes, named streams, and every failure of the restore's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "ntfs/ntfs_reader.h"
#include "ntfs_test_volume.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

using testing::Bytes;
using testing::DeletedFileRecord;
using testing::EncodeRuns;
using testing::FileRecordBytes;
using testing::NonResidentAttribute;
using testing::RecordingHost;
using testing::ResidentAttribute;
using testing::TestNtfsVolume;

// Both positions get the record's byte offset, as a scanned NTFS row has them. The name is a
// filler that no test compares; the offset alone picks the file to restore.
FoundFile RowAt(std::uint64_t recordOffset) {
    FoundFile file;
    file.name = u"file";
    file.position = file.entryPosition = static_cast<std::int64_t>(recordOffset);
    return file;
}

// Joins the parts in order, then drops what lies past cut. A total shorter than cut is not padded:
// Concat({data}, 3000) on a 4096-byte cluster keeps its first 3000 bytes.
Bytes Concat(std::initializer_list<Bytes> parts, std::size_t cut = SIZE_MAX) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    if (all.size() > cut) all.resize(cut);
    return all;
}

// Members are built in declaration order and session is constructed from host, so host must stay
// above it. outcome starts as Failed, so a test that expects Done can't pass unless Restore has
// stored a result.
struct RestoreRun {
    RecordingHost host;
    RecoverySession session{host};
    MemoryOutput output;
    CommandOutcome outcome = CommandOutcome::Failed;

    // capacity limits the bytes that the output takes; a small one makes a write fail.
    explicit RestoreRun(std::size_t capacity = SIZE_MAX) : output(capacity) {}
    // Calls RunRestore directly, with no scan before it. The boot sector is built from the layout
    // and not read from the volume, so a test can make the volume's first clusters unreadable and
    // still restore.
    void Restore(MemoryVolume& volume, const TestNtfsVolume& layout, std::uint64_t recordOffset) {
        outcome = session.RunRestore(volume, layout.BootSector(), RowAt(recordOffset), output);
    }
};

// A 700-byte value that fits a 1024-byte record begins at byte 324 or earlier, so it covers bytes
// 510-511, which NTFS replaces with the update sequence number. The comparison fails if they are
// not put back before the value is written.
TEST(NtfsRestore, ResidentDataInOneWrite) {
    TestNtfsVolume layout;
    Bytes value(700);
    // 13 is odd, so the pattern repeats only after 256 bytes and neighbouring bytes differ: a
    // value copied from a slightly wrong offset does not compare equal.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 13);
    layout.PutRecord(1, DeletedFileRecord(u"small", ResidentAttribute(0x80, value)));
    MemoryVolume volume = layout.Volume();
    RestoreRun run;
    run.Restore(volume, layout, layout.RecordOffset(1));
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    EXPECT_EQ(run.output.bytes(), value);
    EXPECT_EQ(run.output.writeCount(), 1u);
    EXPECT_TRUE(run.host.calls.empty());
}

TEST(NtfsRestore, CopiesRunsInOrderUpToTheRealSizeAndReadsNoFurther) {
    struct Case {
        const char* what;
        // Runs are listed by absolute cluster and in file order. In the encoded list {10, 2} after
        // {20, 1} becomes an offset of -10.
        std::vector<testing::TestRun> runs;
        std::uint64_t realSize;
        const char* shortfallBox = nullptr;  // the box of a file that can't be restored whole
    } cases[] = {
        {"5000 bytes in two clusters", {{20, 2}}, 5000},
        {"three runs, the second before the first", {{20, 1}, {10, 2}, {30, 1}}, 4 * 4096 - 100},
        {"real size 0", {{20, 2}}, 0},
        {"runs end before the real size",
         {{20, 1}},
         3 * 4096,
         "box product: Only 4096 of 12288 bytes of the file could be restored: its run list ends before the end "
         "of the file."},
    };
    for (const Case& c : cases) {
        TestNtfsVolume layout;
        Bytes expected;
        // The volume cluster that holds the last byte owed to the file. It stays 0 when the real
        // size is 0, and is not used then.
        std::uint64_t lastNeeded = 0;
        for (const auto& run : c.runs)
            for (std::uint64_t k = 0; k < run.length; ++k) {
                Bytes cluster = layout.FillCluster(static_cast<std::uint64_t>(run.firstCluster) + k);
                // The size is tested before this cluster is appended, so a cluster counts as
                // needed when at least one of its bytes is owed. For 5000 bytes in clusters 20-21
                // the sizes seen are 0 and 4096, both below 5000, so the result is 21.
                if (expected.size() < c.realSize) lastNeeded = static_cast<std::uint64_t>(run.firstCluster) + k;
                expected.insert(expected.end(), cluster.begin(), cluster.end());
            }
        // Cuts the slack of the last cluster. When the runs end early nothing is cut, and the 4096
        // bytes that exist are the expected output.
        if (expected.size() > c.realSize) expected.resize(c.realSize);
        layout.PutRecord(1, DeletedFileRecord(u"f", NonResidentAttribute(0x80, c.realSize, EncodeRuns(c.runs))));
        MemoryVolume volume = layout.Volume();
        // Sectors past the last owed byte are never read: a failure there must go unnoticed.
        const std::uint64_t owedEnd = c.realSize % 4096 == 0 ? 4096 : (c.realSize % 4096 + 511) / 512 * 512;
        // 5000 bytes leave 904 in cluster 21, rounded up to two sectors, so owedEnd is 1024 and
        // reads fail from there to the end of cluster 22. The case whose runs end early is left
        // out: 12288 is not below 4096 + 4096.
        if (c.realSize > 0 && c.realSize < expected.size() + 4096)
            volume.FailReadsAt(lastNeeded * 4096 + owedEnd, 4096 - owedEnd + 4096);
        // An empty file owes nothing, so both of its clusters are made unreadable: one read of
        // either would show up as a call on the host.
        if (c.realSize == 0) volume.FailReadsAt(20 * 4096, 2 * 4096);
        RestoreRun run;
        run.Restore(volume, layout, layout.RecordOffset(1));
        // A shortfall makes the outcome Failed, yet the bytes that were found must still be in the
        // output, as the last check of the loop shows.
        EXPECT_EQ(run.outcome, c.shortfallBox ? CommandOutcome::Failed : CommandOutcome::Done) << c.what;
        EXPECT_EQ(run.host.calls,
                  c.shortfallBox ? std::vector<std::string>{c.shortfallBox} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(run.output.bytes(), expected) << c.what;
    }
}

// The runs span six clusters, but the real size of 20490 ends 10 bytes into the last one. Holes
// count toward the size like stored clusters do.
TEST(NtfsRestore, HolesAreZerosAndAreNeverRead) {
    TestNtfsVolume layout;
    // In the restored file the cluster called last comes before the one called first; the run list
    // sets the order, 30 and then 31.
    Bytes last = layout.FillCluster(30);
    Bytes first = layout.FillCluster(31);
    // A hole first (its clusters would be 0-2: the boot sector's), data, a hole after data.
    layout.PutRecord(
        1, DeletedFileRecord(
               u"sparse", NonResidentAttribute(0x80, 5 * 4096 + 10, EncodeRuns({{-1, 3}, {30, 1}, {-1, 1}, {31, 1}}))));
    MemoryVolume volume = layout.Volume();
    // Covers clusters 0-3, where a leading hole would be read if it were taken for data at cluster
    // 0. The second hole is covered by comparing the output with zeros.
    volume.FailReadsAt(0, 4 * 4096);
    RestoreRun run;
    run.Restore(volume, layout, layout.RecordOffset(1));
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    EXPECT_TRUE(run.host.calls.empty());
    EXPECT_EQ(run.output.bytes(), Concat({Bytes(3 * 4096, 0), last, Bytes(4096, 0), first}, 5 * 4096 + 10));
}

// Both 0x80 attributes are data streams and differ in having a name or not. Choosing by type alone
// could append the 26 bytes of the zone text or restore them instead of the file.
TEST(NtfsRestore, WritesTheUnnamedStreamOnly) {
    TestNtfsVolume layout;
    Bytes data = layout.FillCluster(20);
    Bytes zone(26, 'Z');
    layout.PutRecord(1, FileRecordBytes(0, {ResidentAttribute(0x30, testing::FileNameValue(u"download.exe")),
                                            NonResidentAttribute(0x80, 3000, EncodeRuns({{20, 1}})),
                                            ResidentAttribute(0x80, zone, u"Zone.Identifier")}));
    MemoryVolume volume = layout.Volume();
    RestoreRun run;
    run.Restore(volume, layout, layout.RecordOffset(1));
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    EXPECT_EQ(run.output.bytes(), Concat({data}, 3000));
}

// The layout's arguments are bytes per sector, sectors per cluster, bytes per record, number of
// records and bytes of the volume. Here a sector, a cluster and a record are all 4096 bytes.
TEST(NtfsRestore, FourKibSectorsAndRecords) {
    TestNtfsVolume layout(4096, 1, 4096, 8, 1 << 20);
    Bytes value(2000);
    // 251 is prime and does not divide 512, so data displaced by one or more whole strides within
    // this value differs from what is expected.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i % 251);
    layout.PutRecord(2, FileRecordBytes(0, {ResidentAttribute(0x80, value)}, 4096));
    MemoryVolume volume = layout.Volume();
    RestoreRun run;
    run.Restore(volume, layout, layout.RecordOffset(2));
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    EXPECT_EQ(run.output.bytes(), value) << "every 512-byte stride of the value fixed up";
}

TEST(NtfsRestore, FailuresOfTheRecord) {
    struct Case {
        const char* what;
        // Gets the volume and the row's offset by reference after the volume has been built, so a
        // case can spoil stored bytes, plan a failing read or point the row elsewhere.
        std::function<void(TestNtfsVolume&, MemoryVolume&, std::uint64_t&)> damage;
        std::vector<std::string> calls;
    } cases[] = {
        {"offset beyond the volume",
         [](TestNtfsVolume&, MemoryVolume&, std::uint64_t& offset) { offset = 1 << 30; },
         {"system: 22", "box product: Can't set file pointer"}},
        {"first sector unreadable",
         [](TestNtfsVolume&, MemoryVolume& v, std::uint64_t& offset) { v.FailReadsAt(offset + 8, 1, EIO); },
         {"system: 5", "box product: Can't read MFT"}},
        {"second sector unreadable",
         [](TestNtfsVolume&, MemoryVolume& v, std::uint64_t& offset) { v.FailReadsAt(offset + 700, 1, EIO); },
         {"system: 5", "box product: Can't read file record"}},
        {"no file record there (the volume's first sector)",
         [](TestNtfsVolume&, MemoryVolume&, std::uint64_t& offset) { offset = 0; },
         {"system: 117", "box product: Can't read file record"}},
        {"update sequence beyond the record",
         [](TestNtfsVolume&, MemoryVolume& v, std::uint64_t& offset) { StoreLe(v.bytes(), offset + 4, 1023, 2); },
         {"system: 117", "box product: Can't read file record"}},
    };
    // The message tells which part of the read failed: byte 8 lies in the record's first sector
    // and gives the MFT text, byte 700 lies in the second and gives the file record text. EIO
    // appears as "system: 5".
    for (const Case& c : cases) {
        TestNtfsVolume layout;
        layout.FillCluster(20);
        layout.PutRecord(1, DeletedFileRecord(u"f", NonResidentAttribute(0x80, 4096, EncodeRuns({{20, 1}}))));
        MemoryVolume volume = layout.Volume();
        std::uint64_t offset = layout.RecordOffset(1);
        c.damage(layout, volume, offset);
        RestoreRun run;
        run.Restore(volume, layout, offset);
        EXPECT_EQ(run.outcome, CommandOutcome::Failed) << c.what;
        EXPECT_EQ(run.host.calls, c.calls) << c.what;
        // The record has to be read and accepted before output begins, so none of these failures
        // leaves a partial file.
        EXPECT_TRUE(run.output.bytes().empty()) << c.what;
    }
}

TEST(NtfsRestore, FailuresInsideTheRunsKeepWhatCameBeforeAndGoOn) {
    TestNtfsVolume layout;
    Bytes c20 = layout.FillCluster(20), c21 = layout.FillCluster(21), c30 = layout.FillCluster(30);
    // Three runs: beyond the volume, clusters 20-21, cluster 30.
    Bytes runs = Concat({{0x31, 0x01, 0x00, 0x00, 0x10}, {0x31, 0x02, 0x14, 0x00, 0xF0}, {0x11, 0x01, 0x0A}, {0x00}});
    // The first run is 1 cluster at 0x100000. The next offset, 0xF00014, is negative in three
    // bytes: -1048556, which leads back to cluster 20. The last adds 10 and gives 30. The
    // unreachable run must therefore still move the base, or the later runs would be read from
    // wrong places.
    layout.PutRecord(1, DeletedFileRecord(u"f", NonResidentAttribute(0x80, 4 * 4096, runs)));
    MemoryVolume volume = layout.Volume();
    // One bad byte costs its whole 512-byte sector but not the cluster. Cluster 21 is the file's
    // third, so the gap is at file bytes 8192 + 1024 = 9216 to 9727.
    volume.FailReadsAt(21 * 4096 + 1024 + 5, 1, EIO);  // the third sector of cluster 21
    RestoreRun run;
    run.Restore(volume, layout, layout.RecordOffset(1));
    EXPECT_EQ(run.outcome, CommandOutcome::Failed) << "the file is not whole";
    // The unreachable run is reported with its own box, the unreadable sector with the system
    // error alone, and one closing box sums up both. 16384 - 4096 - 512 gives the 11776 bytes
    // restored.
    EXPECT_EQ(run.host.calls, (std::vector<std::string>{
                                  "system: 22", "box product: Can't set file pointer", "system: 5",
                                  "box product: Only 11776 of 16384 bytes of the file could be restored: some "
                                  "of its sectors could not be read; they are zeros in the restored file at bytes "
                                  "0-4095 and 9216-9727."}));
    // What could not be read is zeros in its place, so every later byte keeps its offset.
    Bytes partOf21 = c21;
    std::fill(partOf21.begin() + 1024, partOf21.begin() + 1536, std::uint8_t{0});
    EXPECT_EQ(run.output.bytes(), Concat({Bytes(4096, 0), c20, partOf21, c30}));
}

// With room for 300 bytes the first write already fails, for the file in runs as well as for the
// 700-byte resident value. Unlike a failed read, this ends the work at once, with no closing box
// about missing bytes.
TEST(NtfsRestore, AFailedWriteIsShownAndEndsTheRestore) {
    TestNtfsVolume layout;
    layout.FillCluster(20);
    layout.FillCluster(30);
    layout.PutRecord(1, DeletedFileRecord(u"f", NonResidentAttribute(0x80, 2 * 4096, EncodeRuns({{20, 1}, {30, 1}}))));
    layout.PutRecord(2, DeletedFileRecord(u"r", ResidentAttribute(0x80, Bytes(700, 1))));
    // Record 1 has a second readable run, so going on after the failure would raise its write
    // count to 2. Record 2 checks the resident path.
    for (std::size_t record : {std::size_t{1}, std::size_t{2}}) {
        MemoryVolume volume = layout.Volume();
        RestoreRun run(300);
        run.Restore(volume, layout, layout.RecordOffset(record));
        EXPECT_EQ(run.outcome, CommandOutcome::Failed) << record;
        EXPECT_EQ(run.host.calls, (std::vector<std::string>{"system: 28"})) << record;
        // The failed attempt is itself counted, so 1 means that it was the only one.
        EXPECT_EQ(run.output.writeCount(), 1u) << "nothing more after the failed write";
    }
}

TEST(NtfsRestore, DamagedValuesAndRunListsAreShown) {
    TestNtfsVolume layout;
    Bytes c20 = layout.FillCluster(20);
    Bytes resident = ResidentAttribute(0x80, Bytes(16, 1));
    // Offset 16 of a resident attribute holds the value's length. It now claims 5000 bytes where
    // 16 are stored, and the restore must refuse it with nothing written.
    StoreLe(resident, 16, 5000, 4);  // a value longer than its attribute
    layout.PutRecord(1, DeletedFileRecord(u"a", resident));
    // Nibble 9: the list stops after the first run with 4096 bytes still owed.
    layout.PutRecord(2, DeletedFileRecord(u"b", NonResidentAttribute(
                                                    0x80, 2 * 4096,
                                                    {0x11, 0x01, 0x14, 0x19, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})));
    // A list without its end byte whose runs cover the whole file is fine.
    layout.PutRecord(3, DeletedFileRecord(u"c", NonResidentAttribute(0x80, 4096, {0x11, 0x01, 0x14, 0x11, 0x01})));
    struct Case {
        std::size_t record;
        CommandOutcome outcome;
        std::vector<std::string> calls;
        Bytes output;
    } cases[] = {
        {1, CommandOutcome::Failed, {"system: 117"}, {}},
        {2,
         CommandOutcome::Failed,
         {"box product: Only 4096 of 8192 bytes of the file could be restored: its run list ends before the end of "
          "the file."},
         c20},
        {3, CommandOutcome::Done, {}, c20},
    };
    // Records 2 and 3 both have a damaged list; what differs is whether bytes are still owed when
    // it stops. Record 3's second entry promises two bytes and has one, but its first run already
    // gives all 4096, so no message appears.
    for (const Case& c : cases) {
        MemoryVolume volume = layout.Volume();
        RestoreRun run;
        run.Restore(volume, layout, layout.RecordOffset(c.record));
        EXPECT_EQ(run.outcome, c.outcome) << c.record;
        EXPECT_EQ(run.host.calls, c.calls) << c.record;
        EXPECT_EQ(run.output.bytes(), c.output) << c.record;
    }
}

// The two files share a name, so a restore that looked the record up by name could write the wrong
// contents. The row's stored position has to decide.
TEST(NtfsRestore, EachRowRestoresItsOwnFileThroughTheSession) {
    TestNtfsVolume layout;
    Bytes first(100, 'A'), second(200, 'B');
    layout.PutRecord(1, DeletedFileRecord(u"same.txt", ResidentAttribute(0x80, first)));
    layout.PutRecord(5, DeletedFileRecord(u"same.txt", ResidentAttribute(0x80, second)));
    RecordingHost host;
    RecoverySession session(host);
    // Gives the session a fresh copy of the volume for whatever path it opens. The lambda refers
    // to layout, which must therefore outlive the session's calls.
    session.openVolume = [&layout](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(new MemoryVolume(layout.Volume()));
    };
    ASSERT_EQ(session.OnScanDisk(std::string("/dev/test")), CommandOutcome::Done);
    ASSERT_EQ(session.foundFiles().size(), 2u);
    auto dir = testing::TempDir("ntfs-restore");
    // The rows are restored in reverse, so a restore that took the files in scan order instead of
    // by row index would fail.
    for (std::size_t row : {std::size_t{1}, std::size_t{0}}) {
        // The reply that the host gives as the save path; a separate file for each row keeps one
        // restore from hiding the other's result.
        host.saveReply = (dir / ("row" + std::to_string(row))).string();
        EXPECT_EQ(session.OnRestoreFile(row, std::string("/dev/test")), CommandOutcome::Done);
        std::ifstream in(*host.saveReply, std::ios::binary);
        Bytes restored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(restored, row == 0 ? first : second) << row;
    }
    // The one box comes from the scan: a successful restore shows none.
    EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"product: 2 files found"}));
}

}  // namespace
}  // namespace kestrova
