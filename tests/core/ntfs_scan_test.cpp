// The NTFS scan over hand-made volumes: which records become rows, with which texts and
// offsets, every failure of the scan's table, cancel, progress and the reading in blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "base/text.h"
#include "ntfs/ntfs_mft_reader.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs_test_volume.h"
#include "recovery/session.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

using testing::Bytes;
using testing::DeletedFileRecord;
using testing::EncodeRuns;
using testing::FileNameValue;
using testing::FileRecordBytes;
using testing::NonResidentAttribute;
using testing::RecordingHost;
using testing::ResidentAttribute;
using testing::TestNtfsVolume;

// Runs the NTFS reader through a recovery session over volumes held in memory and compares what a
// recording host was shown: rows, boxes, progress and pumps, in order. A test lays records into a
// layout, turns it into a volume, may damage that volume or make its reads fail, and scans it
// through ScanRun. The layout also gives the boot sector, so it must live as long as the scan
// needs it. The later tests add reading ahead on another thread, and an MFT whose runs are split
// between record 0 and an extension record.
constexpr char kTime[] = "2010.11.29 16:20:39";  // 1291047639, TZ=UTC

// The byte count becomes the size column of the row: 700 bytes are listed as "deleted.txt|700 |".
Bytes ResidentData(std::size_t size) { return ResidentAttribute(0x80, Bytes(size, 'd')); }

// The session is built on the host beside it, so the host must stay declared first: members are
// initialized in the order of their declaration. The outcome starts as Failed, so a test that
// expects Done can't pass without a scan.
struct ScanRun {
    RecordingHost host;
    RecoverySession session{host};
    CommandOutcome outcome = CommandOutcome::Failed;

    // The filter is set before the scan because the session applies it while rows are listed. The
    // boot sector is made from the layout at this moment, not read from the volume, so a test can
    // change layout.mftCluster after the volume was built and the scan still sees the new value.
    void Scan(MemoryVolume& volume, const TestNtfsVolume& layout, std::u16string filter = u"") {
        session.filter() = std::move(filter);
        outcome = session.RunScan(NtfsReader(), volume, layout.BootSector());
    }
    // For tests that need no read failures or read counts: the volume is built from the layout as
    // it stands now and lasts for this one scan.
    void Scan(const TestNtfsVolume& layout, std::u16string filter = u"") {
        MemoryVolume volume = layout.Volume();
        Scan(volume, layout, std::move(filter));
    }
};

TEST(NtfsScan, ListsDeletedFilesWithNamesOnly) {
    TestNtfsVolume layout;
    layout.PutRecord(1, DeletedFileRecord(u"deleted.txt", ResidentData(700)));
    // Records 2 to 5 have names and data like record 1 and differ in their flags: in use,
    // directory, both, and another bit. None becomes a row, so only flags of exactly zero count as
    // a deleted file.
    layout.PutRecord(2, DeletedFileRecord(u"in-use.txt", ResidentData(10), 1291047639, 0x0001));
    layout.PutRecord(3, DeletedFileRecord(u"deleted-dir", ResidentData(10), 1291047639, 0x0002));
    layout.PutRecord(4, DeletedFileRecord(u"dir", ResidentData(10), 1291047639, 0x0003));
    layout.PutRecord(5, DeletedFileRecord(u"other-flag", ResidentData(10), 1291047639, 0x0008));
    layout.PutRecord(6, FileRecordBytes(0, {ResidentData(5)}));  // no name at all
    // The first name is empty, so the row takes the next one, and the third is ignored: the first
    // name with any text wins.
    layout.PutRecord(7, FileRecordBytes(0, {ResidentAttribute(0x30, FileNameValue(u"")),
                                            ResidentAttribute(0x30, FileNameValue(u"second-name")),
                                            ResidentAttribute(0x30, FileNameValue(u"third-name"))}));
    // The size comes from the attribute's size field, not from its two clusters: 5000000000 /
    // 1048576 is 4768.37, shown as "4768 MB". With no standard information attribute in the
    // record, the time column stays empty.
    layout.PutRecord(8, FileRecordBytes(0, {ResidentAttribute(0x30, FileNameValue(u"big")),
                                            NonResidentAttribute(0x80, 5000000000ULL, EncodeRuns({{40, 2}}))}));
    ScanRun run;
    run.Scan(layout);
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    // The whole call list is compared, so the order counts too: old rows are cleared only once
    // progress is on, and the count box comes after progress is off.
    EXPECT_EQ(run.host.calls,
              (std::vector<std::string>{"progress on", "clear", std::string("row deleted.txt|700 |") + kTime,
                                        "row second-name|0 |",  // no data attribute in the record: size 0
                                        "row big|4768 MB|", "progress off", "box product: 3 files found"}));
    const auto& rows = run.session.foundFiles();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].position, static_cast<std::int64_t>(layout.RecordOffset(1)));
    EXPECT_EQ(rows[0].entryPosition, rows[0].position);
    EXPECT_EQ(rows[0].fileSystem, FileSystemKind::Ntfs);
    EXPECT_TRUE(rows[0].hasUnixTime);
    // The text column shows 1291047639 while this field is 60 seconds earlier, so the two are
    // taken from different time stamps of the record.
    EXPECT_EQ(rows[0].unixTime, 1291047639 - 60) << "the data's last change";
    EXPECT_EQ(rows[1].position, static_cast<std::int64_t>(layout.RecordOffset(7)));
    EXPECT_EQ(rows[2].position, static_cast<std::int64_t>(layout.RecordOffset(8)));
}

TEST(NtfsScan, FilterIsACaseSensitiveSubstringAsTyped) {
    TestNtfsVolume layout;
    layout.PutRecord(1, DeletedFileRecord(u"ABC.TXT", ResidentData(1)));
    layout.PutRecord(2, DeletedFileRecord(u"report.doc", ResidentData(1)));
    layout.PutRecord(3, DeletedFileRecord(u"a b", ResidentData(1)));
    // The filter is not trimmed: " b" finds "a b" but "b " does not, as nothing follows the b. "o"
    // finds report.doc alone, and a count of one takes the singular "file".
    struct Case {
        std::u16string filter;
        std::vector<std::string> names;
        const char* count;
    } cases[] = {
        {u"", {"ABC.TXT", "report.doc", "a b"}, "product: 3 files found"},
        {u"abc", {}, "product: 0 files found"},
        {u"ABC", {"ABC.TXT"}, "product: 1 file found"},
        {u"DOC", {}, "product: 0 files found"},
        {u"o", {"report.doc"}, "product: 1 file found"},
        {u" b", {"a b"}, "product: 1 file found"},
        {u"b ", {}, "product: 0 files found"},
    };
    for (const Case& c : cases) {
        ScanRun run;
        run.Scan(layout, c.filter);
        std::vector<std::string> names;
        // A recorded row is name, size and time with bars between them, so the text before the
        // first bar is the name.
        for (const std::string& row : run.host.rows) names.push_back(row.substr(0, row.find('|')));
        EXPECT_EQ(names, c.names) << ToUtf8(c.filter);
        EXPECT_EQ(run.host.Boxes().back(), c.count);
    }
}

TEST(NtfsScan, TimeStampsAtAndAboveTwoToThe63GiveNoTimeText) {
    TestNtfsVolume layout;
    for (std::size_t i = 0; i < 3; ++i) {
        // The first stamp is the largest that fits a signed 64-bit number and still gives a date,
        // in the year 30828. The next one sets the top bit, and from there on the time column is
        // empty, though the row itself stays.
        const std::uint64_t stamps[] = {(std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63, UINT64_MAX};
        layout.PutRecord(
            i + 1,
            FileRecordBytes(0, {ResidentAttribute(0x10, testing::StandardInformationValue(stamps[i])),
                                ResidentAttribute(0x30, FileNameValue(u"t" + std::u16string(1, u'0' + char16_t(i))))}));
    }
    ScanRun run;
    run.Scan(layout);
    EXPECT_EQ(run.host.rows, (std::vector<std::string>{"t0|0 |30828.09.14 02:48:05", "t1|0 |", "t2|0 |"}));
}

TEST(NtfsScan, RecordOffsetsFollowTheBytesRead) {
    // 512-byte sectors, 4096-byte clusters, 1024-byte records: slots without "FILE" are passed
    // a sector at a time, so a record that begins in the middle of a slot is still found.
    TestNtfsVolume layout;
    layout.PutRecord(1, DeletedFileRecord(u"one", ResidentData(1)));
    // This record fills the second half of slot 3 and the first half of slot 4. The scan therefore
    // goes on half a slot out of step and must still meet record 6 at the start of its own slot.
    layout.PutBytes(layout.RecordOffset(3) + 512, DeletedFileRecord(u"shifted", ResidentData(1)));
    layout.PutRecord(6, DeletedFileRecord(u"six", ResidentData(1)));
    ScanRun run;
    run.Scan(layout);
    const auto& rows = run.session.foundFiles();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].name, u"shifted");
    EXPECT_EQ(rows[1].position, static_cast<std::int64_t>(layout.RecordOffset(3) + 512));
    EXPECT_EQ(rows[2].position, static_cast<std::int64_t>(layout.RecordOffset(6)));
}

TEST(NtfsScan, FourKibSectorRecordsUseFixUpsEvery512Bytes) {
    // mkntfs -s 4096 writes 4096-byte records with usaCount 9. A name that lies across a stride
    // end reads right only when every 512-byte stride is fixed up.
    TestNtfsVolume layout(4096, 1, 4096, 8, 1 << 20);
    // The name has 247 characters, 494 bytes in UTF-16. With the 72-byte value before it, it ends
    // past byte 566 of the record, so it must cross the end of the first 512-byte stride, whose
    // last two bytes hold the update sequence number until they are fixed up.
    std::u16string name = u"four-k-" + std::u16string(240, u'n');
    layout.PutRecord(2, FileRecordBytes(0,
                                        {ResidentAttribute(0x10, Bytes(72, 0)),
                                         ResidentAttribute(0x30, FileNameValue(name)), ResidentData(2000)},
                                        4096));
    layout.PutRecord(3, DeletedFileRecord(u"next", ResidentData(1)));  // a 1024-byte record in a 4096 slot
    ScanRun run;
    run.Scan(layout);
    const auto& rows = run.session.foundFiles();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, name);
    EXPECT_EQ(rows[0].size, 2000u);
    EXPECT_EQ(rows[0].position, static_cast<std::int64_t>(layout.RecordOffset(2)));
    EXPECT_EQ(rows[1].position, static_cast<std::int64_t>(layout.RecordOffset(3)));
}

TEST(NtfsScan, RefusesABootSectorWithoutGeometry) {
    for (int field : {11, 13}) {
        TestNtfsVolume layout;
        auto sector = layout.BootSector();
        sector[static_cast<std::size_t>(field)] = 0;
        // Bytes 11 and 12 hold the bytes per sector, low byte first. For 512, which is 0x0200, the
        // low byte is zero already, so the field becomes zero only when byte 12 is cleared.
        sector[12] = 0;
        RecordingHost host;
        RecoverySession session(host);
        MemoryVolume volume = layout.Volume();
        EXPECT_EQ(session.RunScan(NtfsReader(), volume, sector), CommandOutcome::Failed);
        // The refusal is the only call: progress is never switched on and the list is not cleared.
        EXPECT_EQ(host.calls,
                  (std::vector<std::string>{"box error: NTFS, FAT, exFAT and ext file systems are supported only"}));
    }
}

// The failures before the listing starts: the previous rows stay and no count is shown.
TEST(NtfsScan, FailuresBeforeTheListingEndTheScan) {
    // Each failure shows two boxes, the system's error number and then the product's text; on
    // Linux 22 is EINVAL, 5 is EIO and 117 is EUCLEAN. The text depends on the sector that fails:
    // byte 100 of record 0 lies in its first sector and gives "Can't read MFT", byte 600 in its
    // second and gives "Can't read file record".
    struct Case {
        const char* what;
        std::function<void(TestNtfsVolume&, MemoryVolume&)> damage;
        std::vector<std::string> boxes;
    } cases[] = {
        {"MFT beyond the volume",
         [](TestNtfsVolume& layout, MemoryVolume&) { layout.mftCluster = 1 << 20; },
         {"system: 22", "product: Can't set file pointer"}},
        {"MFT cluster beyond any offset",
         [](TestNtfsVolume& layout, MemoryVolume&) { layout.mftCluster = UINT64_MAX / 2; },
         {"system: 22", "product: Can't set file pointer"}},
        {"record 0 first sector",
         [](TestNtfsVolume& layout, MemoryVolume& volume) { volume.FailReadsAt(layout.MftOffset() + 100, 1); },
         {"system: 5", "product: Can't read MFT"}},
        {"record 0 second sector",
         [](TestNtfsVolume& layout, MemoryVolume& volume) { volume.FailReadsAt(layout.MftOffset() + 600, 1, EIO); },
         {"system: 5", "product: Can't read file record"}},
        {"record 0 update sequence too long",
         [](TestNtfsVolume& layout, MemoryVolume& volume) { StoreLe(volume.bytes(), layout.MftOffset() + 6, 200, 2); },
         {"system: 117", "product: Can't read MFT"}},
    };
    for (const Case& c : cases) {
        TestNtfsVolume layout;
        layout.PutRecord(1, DeletedFileRecord(u"a", ResidentData(1)));
        MemoryVolume volume = layout.Volume();
        c.damage(layout, volume);
        ScanRun run;
        run.Scan(volume, layout);
        EXPECT_EQ(run.outcome, CommandOutcome::Failed) << c.what;
        EXPECT_EQ(run.host.Boxes(), c.boxes) << c.what;
        EXPECT_EQ(std::count(run.host.calls.begin(), run.host.calls.end(), "clear"), 0) << c.what;
    }
}

// The failures inside the runs: the run is left, the next run is scanned, the count follows.
TEST(NtfsScan, FailuresInsideARunSkipTheRestOfThatRun) {
    // Two runs of 8 records each: clusters 4-5 and 10-11.
    auto make = [] {
        // With 512-byte sectors and 8 sectors to a cluster, a 4096-byte cluster holds four
        // 1024-byte records, so each run of two clusters holds eight.
        TestNtfsVolume layout(512, 8, 1024, 16);
        layout.SetMftRuns({{4, 2}, {10, 2}}, 16 * 1024);
        // Slot 0 is the MFT's own record, which is in use and gives no row. An undamaged volume
        // would thus list 7 records of the first run and 8 of the second, 15 in all.
        for (std::size_t i = 1; i < 8; ++i)
            layout.PutRecord(i, DeletedFileRecord(u"r" + std::u16string(1, u'0' + char16_t(i)), ResidentData(1)));
        for (std::size_t i = 0; i < 8; ++i)
            layout.PutBytes(10 * 4096 + i * 1024,
                            DeletedFileRecord(u"s" + std::u16string(1, u'0' + char16_t(i)), ResidentData(1)));
        return layout;
    };
    // Byte 21504. Records 1 to 4 lie before it in the first run, so a read that fails here leaves
    // 4 rows from that run and 8 from the next.
    const std::uint64_t r5 = 4 * 4096 + 5 * 1024;
    // The row counts follow from where each run is left. For example, the volume cut at 10 * 4096
    // + 3 * 1024 + 512 keeps s0 to s2 whole and only the first sector of s3, so 7 + 3 rows remain.
    // A broken update sequence loses its own record alone: 15 - 1 = 14.
    struct Case {
        const char* what;
        std::function<void(TestNtfsVolume&, MemoryVolume&)> damage;
        std::vector<std::string> boxes;
        std::size_t rows;
    } cases[] = {
        {"first sector of record 5",
         [&](TestNtfsVolume&, MemoryVolume& v) { v.FailReadsAt(r5 + 10, 1); },
         {"system: 5", "product: Can't read MFT", "product: 12 files found"},
         4 + 8},
        {"second sector of record 5",
         [&](TestNtfsVolume&, MemoryVolume& v) { v.FailReadsAt(r5 + 1000, 4, EIO); },
         {"system: 5", "product: Can't read file record", "product: 12 files found"},
         4 + 8},
        {"first run beyond the volume",
         [](TestNtfsVolume& layout, MemoryVolume& v) {
             // Cluster 1 << 20 starts at 4 GiB, far past the end of the volume. The runs are
             // stored in record 0, so the volume must be built again for the scan to read them;
             // changing the layout alone would not reach its bytes.
             layout.SetMftRuns({{1 << 20, 2}, {10, 2}}, 16 * 1024);
             v = layout.Volume();
         },
         {"system: 22", "product: Can't set file pointer", "product: 8 files found"},
         8},
        {"first run at a negative cluster",
         [](TestNtfsVolume& layout, MemoryVolume& v) {
             // The low half of a run's header byte is the width of the length, the high half the
             // width of the cluster offset, which is signed and relative to the run before. 0xF0
             // is -16, and the second run is reached only if the refused first run still counts as
             // the base for +26.
             Bytes runs = {0x11, 0x02, 0xF0, 0x21, 0x02, 0x1A, 0x00, 0x00};  // -16, then +26 = 10
             layout.PutRecord(0, FileRecordBytes(1, {NonResidentAttribute(0x80, 16384, runs)}));
             v = layout.Volume();
         },
         {"system: 22", "product: Can't set file pointer", "product: 8 files found"},
         8},
        {"a record with a broken update sequence is passed over",
         [&](TestNtfsVolume&, MemoryVolume& v) { StoreLe(v.bytes(), r5 + 6, 300, 2); },
         {"product: 14 files found"},
         14},
        {"the volume ends inside the second run",
         [](TestNtfsVolume&, MemoryVolume& v) { v.bytes().resize(10 * 4096 + 3 * 1024 + 512); },
         {"system: 61", "product: Can't read file record", "product: 10 files found"},
         7 + 3},
        {"a run list that runs off its attribute",
         [](TestNtfsVolume& layout, MemoryVolume& v) {
             // The first two runs are whole, clusters 4-5 and 10-11, and still give all 15 rows.
             // The header 0x33 calls for six more bytes that the list doesn't have, which adds one
             // failure.
             Bytes runs = {0x11, 0x02, 0x04, 0x11, 0x02, 0x06, 0x33};  // no end byte; a header past the end
             layout.PutRecord(0, FileRecordBytes(1, {NonResidentAttribute(0x80, 16384, runs)}));
             v = layout.Volume();
         },
         {"system: 117", "product: Can't read MFT", "product: 15 files found"},
         15},
    };
    for (const Case& c : cases) {
        TestNtfsVolume layout = make();
        MemoryVolume volume = layout.Volume();
        c.damage(layout, volume);
        ScanRun run;
        run.Scan(volume, layout);
        // A failure inside the runs still ends as Done, unlike one in record 0, because the
        // listing has begun and its count is shown.
        EXPECT_EQ(run.outcome, CommandOutcome::Done) << c.what;
        EXPECT_EQ(run.host.Boxes(), c.boxes) << c.what;
        EXPECT_EQ(run.host.rows.size(), c.rows) << c.what;
    }
}

TEST(NtfsScan, ScansEachRunAndSkipsHolesAndResidentData) {
    TestNtfsVolume layout(512, 8, 1024, 16);
    // The MFT's runs: 2 clusters, a hole, 2 clusters; then a resident data attribute.
    layout.PutRecord(0, FileRecordBytes(1, {NonResidentAttribute(0x80, 16384, EncodeRuns({{4, 2}, {-1, 3}, {10, 2}})),
                                            ResidentAttribute(0x80, Bytes(8, 1))}));
    layout.PutRecord(1, DeletedFileRecord(u"a", ResidentData(1)));
    layout.PutBytes(10 * 4096, DeletedFileRecord(u"b", ResidentData(1)));
    ScanRun run;
    run.Scan(layout);
    // The exact list also shows that neither the three-cluster hole nor the resident attribute
    // causes a box: both are passed over silently.
    EXPECT_EQ(run.host.calls, (std::vector<std::string>{"progress on", "clear", "row a|1 |" + std::string(kTime),
                                                        "row b|1 |" + std::string(kTime), "progress off",
                                                        "box product: 2 files found"}));
}

TEST(NtfsScan, ProgressIsTheShareOfTheRunAndIsSentWhenItMoves) {
    TestNtfsVolume layout(512, 8, 1024, 16);  // 4 clusters of 4 records
    for (std::size_t i = 1; i < 16; ++i) layout.PutRecord(i, DeletedFileRecord(u"f", ResidentData(1)));
    ScanRun run;
    // Positions are recorded only on request, so that the other tests can compare whole call lists
    // without them.
    run.host.recordPositions = true;
    run.Scan(layout);
    std::vector<std::string> positions;
    for (const std::string& call : run.host.calls)
        if (call.starts_with("pos ")) positions.push_back(call);
    // The share is that of the clusters already passed: 0, 1, 2 and 3 of 4. Four records share a
    // cluster, so 16 records send only four positions, and 100 is not sent.
    EXPECT_EQ(positions, (std::vector<std::string>{"pos 0", "pos 25", "pos 50", "pos 75"}));
}

TEST(NtfsScan, CancelStopsAtTheNextPumpAndStillCounts) {
    TestNtfsVolume layout(512, 8, 1024, 16);
    layout.SetMftRuns({{4, 2}, {10, 2}}, 16 * 1024);
    for (std::size_t i = 1; i < 8; ++i) layout.PutRecord(i, DeletedFileRecord(u"a", ResidentData(1)));
    for (std::size_t i = 0; i < 8; ++i) layout.PutBytes(10 * 4096 + i * 1024, DeletedFileRecord(u"b", ResidentData(1)));
    ScanRun run;
    // Cancel waits for the first row, so it strikes during the listing and not while record 0 is
    // still being read.
    run.host.onPump = [&run] {
        if (!run.host.rows.empty()) run.session.Cancel();
    };
    run.Scan(layout);
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    // The first cluster's records 1-3 were listed before the pump at the next cluster noticed.
    EXPECT_EQ(run.host.rows.size(), 3u);
    // The count is the only box: a cancel is not reported as a failure, and the second run is not
    // begun.
    EXPECT_EQ(run.host.Boxes(), (std::vector<std::string>{"product: 3 files found"}));
    EXPECT_EQ(run.host.calls[run.host.calls.size() - 2], "progress off");
    EXPECT_FALSE(run.session.IsProcessing());
}

TEST(NtfsScan, PumpsOftenEnoughForCancelInALongRun) {
    // One run of 1024 clusters whose 4096 slots hold no record: 8192 sectors are passed.
    TestNtfsVolume layout(512, 8, 1024, 4096, 6 << 20);
    ScanRun run;
    run.Scan(layout);
    // Once per attribute of record 0 and once after the last (3 + 1), once as the run begins (1),
    // at every new position (99) and every 256 passes (32).
    EXPECT_EQ(run.host.pumpCount, 3 + 1 + 1 + 99 + 8192 / 256);
}

TEST(NtfsScan, ReadsTheMftInLargeBlocks) {
    static_assert(MftBlockReader::kBlockSize >= (1 << 20));
    TestNtfsVolume layout(512, 8, 1024, 4096, 6 << 20);  // 4 MiB of MFT
    for (std::size_t i = 1; i < 4096; i += 7) layout.PutRecord(i, DeletedFileRecord(u"x", ResidentData(3)));
    MemoryVolume volume = layout.Volume();
    ScanRun run;
    run.Scan(volume, layout);
    // Records 1, 8, 15 and so on up to 4089: 4088 / 7 + 1 = 585.
    EXPECT_EQ(run.host.rows.size(), 585u);
    EXPECT_LE(volume.readCount(), 2u + 4u) << "record 0's two reads, then blocks of 1 MiB or more";
}

TEST(NtfsScan, AFailedBlockFallsBackToRecordReadsAndFailsTheRightRecord) {
    TestNtfsVolume layout(512, 8, 1024, 2048, 4 << 20);
    for (std::size_t i = 1; i < 2048; ++i) layout.PutRecord(i, DeletedFileRecord(u"x", ResidentData(3)));
    MemoryVolume volume = layout.Volume();
    // Byte 4 of the record's second sector. One bad sector makes the read of the whole block fail,
    // yet the records before it in that block must still be listed, which takes reading them one
    // by one.
    volume.FailReadsAt(layout.RecordOffset(700) + 512 + 4, 2, EIO);
    ScanRun run;
    run.Scan(volume, layout);
    // Records 1 to 699. The MFT is a single run here, so leaving the run at record 700 ends the
    // listing.
    EXPECT_EQ(run.host.rows.size(), 699u);
    EXPECT_EQ(run.host.Boxes(),
              (std::vector<std::string>{"system: 5", "product: Can't read file record", "product: 699 files found"}));
}

// On a file or a device the next block of the MFT is read on another thread while this one is
// scanned. Whatever the reads meet, the scan must come out exactly as when it reads alone:
// the same rows, the same boxes, the failure at the same record.
TEST(NtfsScan, ReadingAheadChangesNothingTheScanShows) {
    struct Case {
        const char* what;
        std::size_t failedRecord;  // 0: no read fails
        std::size_t failedByte;    // where in that record
    };
    constexpr std::size_t kPerBlock = MftBlockReader::kBlockSize / 1024;  // records of a block
    static_assert(kPerBlock * 2 <= 4096, "the MFT below spans blocks read ahead");
    // The failures fall where a block read ahead could be mishandled: before any such block is
    // used, on its first record, inside it, on its very last sector and near the end of the run.
    const Case cases[] = {
        {"every read succeeds", 0, 0},
        {"a record in the first block", 700, 512 + 4},
        {"the first record of a block read ahead", kPerBlock, 8},
        {"a record inside a block read ahead", kPerBlock + 300, 100},
        {"the second sector of the last record of a block", 2 * kPerBlock - 1, 600},
        {"the last block, the run's end", 4000, 8},
    };
    for (const Case& c : cases) {
        TestNtfsVolume layout(512, 8, 1024, 4096, 6 << 20);  // 4 MiB of MFT
        // Each name carries its record number, so a row that is lost, doubled or out of order
        // shows up when the two lists are compared.
        for (std::size_t i = 1; i < 4096; i += 3)
            layout.PutRecord(i,
                             DeletedFileRecord(std::u16string(u"r").append(Widen(std::to_string(i))), ResidentData(3)));
        std::size_t reads[2] = {};
        // Scans a fresh volume with the same failure each time; only the permission for concurrent
        // reads differs. The run is returned by pointer because its session is built on the host
        // inside the same object, so the pair must stay where it is.
        auto scan = [&](bool readAhead) {
            MemoryVolume volume = layout.Volume();
            volume.SetConcurrentReads(readAhead);
            if (c.failedRecord != 0) volume.FailReadsAt(layout.RecordOffset(c.failedRecord) + c.failedByte, 2, EIO);
            auto run = std::make_unique<ScanRun>();
            run->Scan(volume, layout);
            reads[readAhead] = volume.readCount();
            return run;
        };
        auto alone = scan(false);
        auto ahead = scan(true);
        // Read counts are compared only when no read fails. After a failure the scan may leave a
        // run with a block already read ahead, and then the counts need not agree.
        if (c.failedRecord == 0) {
            EXPECT_EQ(reads[true], reads[false]) << "every block read ahead was used, none read twice";
        }
        EXPECT_EQ(ahead->outcome, alone->outcome) << c.what;
        EXPECT_EQ(ahead->host.rows, alone->host.rows) << c.what;
        EXPECT_EQ(ahead->host.Boxes(), alone->host.Boxes()) << c.what;
        if (c.failedRecord != 0) {
            // Names lie at records 1, 4, 7 and so on, so this counts those below the failed one.
            // For 700 it is 698 / 3 + 1 = 233, the last being record 697.
            EXPECT_EQ(ahead->host.rows.size(), (c.failedRecord - 2) / 3 + 1) << c.what << ": the records before it";
        }
    }
}

TEST(NtfsScan, CancelWhileABlockIsReadAheadEndsCleanly) {
    TestNtfsVolume layout(512, 8, 1024, 4096, 6 << 20);
    for (std::size_t i = 1; i < 4096; ++i) layout.PutRecord(i, DeletedFileRecord(u"x", ResidentData(3)));
    MemoryVolume volume = layout.Volume();
    volume.SetConcurrentReads(true);
    ScanRun run;
    // Ten rows are reached within the first few clusters, while the next block may still be on its
    // way on the other thread. The scan has to end without waiting for more of the MFT.
    run.host.onPump = [&run] {
        if (run.host.rows.size() >= 10) run.session.Cancel();
    };
    run.Scan(volume, layout);
    EXPECT_EQ(run.outcome, CommandOutcome::Done);
    // A full first block would give one row fewer than it has slots, since slot 0 is the MFT's own
    // record.
    EXPECT_LT(run.host.rows.size(), MftBlockReader::kBlockSize / 1024 - 1) << "stopped inside the first block";
    EXPECT_LE(volume.readCount(), 2u + 2u) << "record 0, the first block and at most the one read ahead";
}

TEST(NtfsScan, ThroughScanDiskOfTheSession) {
    TestNtfsVolume layout;
    layout.PutRecord(1, DeletedFileRecord(u"via-session.txt", ResidentData(42)));
    RecordingHost host;
    RecoverySession session(host);
    // Gives the session a volume in memory whatever path it asks for. The layout is captured by
    // reference, so it must outlive the scan. Here no reader or boot sector is handed over: the
    // session has to recognize NTFS by itself.
    session.openVolume = [&layout](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(new MemoryVolume(layout.Volume()));
    };
    EXPECT_EQ(session.OnScanDisk(std::string("/dev/test")), CommandOutcome::Done);
    EXPECT_EQ(host.rows, (std::vector<std::string>{"via-session.txt|42 |" + std::string(kTime)}));
    EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"product: 1 file found"}));
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// An attribute list entry: type, its length 32, no name, first VCN, the holding record.
Bytes ListEntry(std::uint32_t type, std::uint64_t startingVcn, std::uint64_t recordNumber) {
    // The zeros leave the entry without a name. Its fixed fields end at byte 26, and the length is
    // rounded up to 32 to keep entries on 8-byte boundaries.
    Bytes entry(32, 0);
    StoreLe(entry, 0, type, 4);
    StoreLe(entry, 4, entry.size(), 2);
    StoreLe(entry, 8, startingVcn, 8);
    // A file reference has the record number in its low 48 bits and the sequence number above
    // them, here 1. Record 3 is thus 0x0001000000000003.
    StoreLe(entry, 16, recordNumber | (std::uint64_t{1} << 48), 8);
    return entry;
}

// List entries must follow each other without gaps, because a reader steps from one to the next by
// the length each entry states.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A volume whose MFT is in two pieces: VCN 0-3 (records 0-15) at clusters 4-7, held by record
// 0, and VCN 4-5 (records 16-23) at clusters 40-41, held by extension record 3.
struct SplitMft {
    TestNtfsVolume layout{512, 8, 1024, 16, 1 << 20};

    // The list can lie inside record 0 or in cluster 30, to which a run then points. The extension
    // itself is put in record 3 whatever number the list names, so another number makes the list
    // point elsewhere.
    explicit SplitMft(bool nonResidentList = false, std::uint64_t extensionRecord = 3) {
        Bytes list = Join({ListEntry(0x10, 0, 0), ListEntry(0x80, 0, 0), ListEntry(0x80, 4, extensionRecord)});
        Bytes listAttribute = ResidentAttribute(0x20, list);
        if (nonResidentList) {
            layout.PutBytes(30 * 4096, list);
            listAttribute = NonResidentAttribute(0x20, list.size(), EncodeRuns({{30, 1}}));
        }
        layout.PutRecord(
            0, FileRecordBytes(1, {ResidentAttribute(0x10, testing::StandardInformationValue(0)), listAttribute,
                                   NonResidentAttribute(0x80, 24 * 1024, EncodeRuns({{4, 4}}))}));
        // The runs of each record count from zero again, so 40 is the cluster itself and not a
        // step from cluster 4. The size is 0 here because the piece that starts at VCN 0 states it
        // for the whole attribute: 24 records.
        Bytes extension = NonResidentAttribute(0x80, 0, EncodeRuns({{40, 2}}));
        // Record 0's piece covers VCN 0 to 3, so this one has to start at 4, the same number its
        // list entry gives.
        StoreLe(extension, 16, 4, 8);  // lowest VCN
        layout.PutRecord(3, FileRecordBytes(1, {extension}));
        layout.PutRecord(5, DeletedFileRecord(u"in-record-0-runs", ResidentData(1)));
        // Puts names at offsets 0, 3 and 6 of the second piece, which are MFT records 16, 19 and
        // 22.
        for (std::size_t i = 0; i < 8; i += 3)
            layout.PutBytes(
                40 * 4096 + i * 1024,
                DeletedFileRecord(u"in-extension-" + std::u16string(1, u'0' + char16_t(i)), ResidentData(1)));
    }
};

TEST(NtfsScan, ScansTheMftRunsThatItsAttributeListPlacesInExtensionRecords) {
    for (bool nonResidentList : {false, true}) {
        SplitMft mft(nonResidentList);
        ScanRun run;
        run.Scan(mft.layout);
        EXPECT_EQ(run.outcome, CommandOutcome::Done);
        std::vector<std::string> names;
        for (const RowView& file : run.session.foundFiles()) names.push_back(ToUtf8(file.name));
        // The order of the rows shows that the pieces are scanned by VCN: record 0's run first,
        // then the extension's.
        EXPECT_EQ(names,
                  (std::vector<std::string>{"in-record-0-runs", "in-extension-0", "in-extension-3", "in-extension-6"}))
            << nonResidentList;
        EXPECT_EQ(run.session.foundFiles()[2].position, 40 * 4096 + 3 * 1024);
        EXPECT_EQ(run.host.Boxes(), (std::vector<std::string>{"product: 4 files found"}));
    }
}

TEST(NtfsScan, AnUnreadableExtensionRecordIsShownAndTheRestStays) {
    struct Case {
        const char* what;
        std::function<void(SplitMft&, MemoryVolume&)> damage;
        std::vector<std::string> boxes;
    } cases[] = {
        // Once while the first run is read (its records after 3 are skipped), once as the
        // extension record.
        {"extension record unreadable",
         [](SplitMft& mft, MemoryVolume& v) { v.FailReadsAt(mft.layout.RecordOffset(3), 1); },
         {"system: 5", "product: Can't read MFT", "system: 5", "product: Can't read MFT", "product: 0 files found"}},
        {"extension record beyond the known runs",
         [](SplitMft&, MemoryVolume&) {},
         {"system: 117", "product: Can't read MFT", "product: 1 file found"}},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        // Record 20 would lie in VCN 5 (20 * 1024 / 4096), within the very piece whose runs the
        // extension should supply, so it can't be located from the runs of record 0. Only the file
        // in record 5 is found then.
        SplitMft mft(false, i == 0 ? 3 : 20);
        MemoryVolume volume = mft.layout.Volume();
        cases[i].damage(mft, volume);
        ScanRun run;
        run.Scan(volume, mft.layout);
        // The scan is still Done: an extension that can't be used costs its own runs, not the
        // whole scan.
        EXPECT_EQ(run.outcome, CommandOutcome::Done) << cases[i].what;
        EXPECT_EQ(run.host.Boxes(), cases[i].boxes) << cases[i].what;
    }
}

}  // namespace
}  // namespace kestrova
