// NTFS volumes whose files were deleted as Windows deletes them (tools/make-ntfs-windows-
// fixtures.sh): files of a compressed folder, and a file spread over extension records behind
// an attribute list. These tests hold what is true of the volumes themselves, read with the
// decoders: the records are left as Windows leaves them, the LZNT1 decoder and the unit walk
// rebuild every compressed file ntfs-3g wrote, and the extension records' $DATA pieces join
// into the spread file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/format_text.h"
#include "base/text.h"
#include "ntfs/ntfs_attribute_list.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_compression_units.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_lznt1.h"
#include "ntfs/ntfs_mft_extents.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/boot_sector.h"
#include "volume/fd_volume.h"

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ManifestEntry;

// The manifest's "# record <number> <path>" and "# extension <number> <path>" lines.
std::multimap<std::string, std::uint64_t> ReadRecordLines(const std::string& name, const std::string& kind) {
    // A manifest that cannot be opened gives an empty map, so callers check the count before they
    // use an entry. A multimap is needed because one path can have several extension records.
    std::ifstream in(std::filesystem::path(KESTROVA_FIXTURE_DIR) / (name + ".manifest"));
    std::multimap<std::string, std::uint64_t> records;
    const std::string prefix = "# " + kind + " ";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(prefix)) continue;
        // Only the blank after the number splits the line, so a path may hold blanks itself. In "#
        // record 71 a b.txt" the prefix is 9 long, blank is 11, the number is 71 and the path "a
        // b.txt".
        const std::size_t blank = line.find(' ', prefix.size());
        records.emplace(line.substr(blank + 1), std::stoull(line.substr(prefix.size(), blank - prefix.size())));
    }
    return records;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::optional<NtfsAttribute> FindAttribute(ByteView record, std::uint32_t type) {
    // Returns the first match in record order. Named attributes are passed over, since a named
    // $DATA is an alternate stream and not the file's own contents.
    AttributeWalker walker(record, ReadFileRecordHeader(record).firstAttributeOffset);
    while (auto attribute = walker.Next())
        if (attribute->Type() == type && attribute->NameLength() == 0) return attribute;
    return std::nullopt;
}

// One fixture volume opened for reading records by number and clusters by number.
class Image {
public:
    // The steps build on each other: the boot sector gives the MFT's place, record 0 gives the
    // runs for mft_, and only then can Record() find any other record.
    explicit Image(const std::string& name) : volume_(FdVolume::Open(testing::FixtureImage(name).string()).value()) {
        BootSectorBytes bootSector{};
        EXPECT_EQ(volume_->ReadAt(0, bootSector).value(), bootSector.size());
        boot_ = *ParseNtfsBootSector(bootSector);
        // Record 0 lies at the MFT's first cluster; its unnamed $DATA maps every other record.
        const Bytes record0 = ReadRecordAt(boot_.mftStartCluster * boot_.ClusterSize());
        const auto data = FindAttribute(record0, kAttrData);
        EXPECT_TRUE(data.has_value());
        std::vector<PlacedRun> runs;
        EXPECT_TRUE(AppendPlacedRuns(data->RunList(), 0, runs));
        for (const PlacedRun& placed : runs) mft_.Add(placed.firstVcn, placed.run);
        // Attribute 0xB0 of record 0 is the MFT's $BITMAP, with one bit for each file record.
        mftBitmap_ = Value(record0, 0xB0);
        // Record 6 is $Bitmap, whose data has one bit for each cluster. It is read through mft_,
        // so this must come after the runs are added.
        clusterBitmap_ = Value(Record(6), kAttrData);
    }

    const NtfsBootSector& boot() const { return boot_; }
    Volume& volume() { return *volume_; }

    Bytes Record(std::uint64_t number) {
        // The number becomes a byte offset within the MFT, 71 * 1024 = 72704 for record 71, which
        // the extents turn into a place on the volume. A number they do not cover fails the test
        // and gives an empty record.
        const auto offset = mft_.VolumeOffset(number * kRecordSize, boot_);
        EXPECT_TRUE(offset.has_value()) << number;
        return offset ? ReadRecordAt(*offset) : Bytes();
    }
    // Reads whole clusters, so the last one of a file brings bytes from beyond its end, which
    // callers cut off. The cast needs a first cluster of 0 or more: holes must be left out before
    // the call.
    Bytes Clusters(std::int64_t first, std::uint64_t count) {
        Bytes bytes(count * boot_.ClusterSize());
        EXPECT_EQ(volume_->ReadAt(static_cast<std::uint64_t>(first) * boot_.ClusterSize(), bytes).value(),
                  bytes.size());
        return bytes;
    }
    // Returns a copy, so the record may be a temporary, as in the constructor. A missing attribute
    // gives empty bytes without failing the test; a non-resident value that cannot be read fails
    // it.
    Bytes Value(ByteView record, std::uint32_t type) {
        const auto attribute = FindAttribute(record, type);
        if (!attribute) return {};
        if (!attribute->IsNonResident()) {
            const auto value = attribute->ResidentValue();
            return value ? Bytes(value->data(), value->data() + value->size()) : Bytes();
        }
        auto value = ReadNonResidentValue(*volume_, boot_, *attribute, 1 << 20);
        EXPECT_TRUE(value.ok());
        return value.ok() ? std::move(value.value()) : Bytes();
    }
    bool RecordInMftBitmap(std::uint64_t number) const { return Bit(mftBitmap_, number); }
    bool ClusterInBitmap(std::int64_t cluster) const {
        return Bit(clusterBitmap_, static_cast<std::uint64_t>(cluster));
    }

private:
    static constexpr std::uint64_t kRecordSize = 1024;  // mkntfs's record on 512-byte sectors

    static bool Bit(const Bytes& bits, std::uint64_t index) {
        // The lowest bit of a byte comes first: index 71 is bit 7 of byte 8. An index past the end
        // counts as clear.
        return index / 8 < bits.size() && (bits[index / 8] >> (index % 8) & 1) != 0;
    }
    Bytes ReadRecordAt(std::uint64_t offset) {
        Bytes record(kRecordSize);
        EXPECT_EQ(volume_->ReadAt(offset, record).value(), record.size());
        // On disk each 512-byte stride ends in the update sequence number. The real words must be
        // put back before anything decodes the record, or an attribute that crosses a stride end
        // would be read wrong.
        ApplyFixups(record, ReadFileRecordHeader(record));
        return record;
    }

    std::unique_ptr<FdVolume> volume_;
    NtfsBootSector boot_;
    MftExtentMap mft_;
    // Read once in the constructor and not refreshed.
    Bytes mftBitmap_, clusterBitmap_;
};

void ExpectDeletedAsWindowsDoes(Image& image, std::uint64_t number, const Bytes& record) {
    // Deletion shows in three places: the in-use flag in the record, its sequence number, and its
    // bit in the MFT's bitmap. The raised sequence number makes older references to the record
    // stale.
    EXPECT_EQ(ReadFileRecordHeader(record).recordFlags & kRecordInUse, 0) << number;
    EXPECT_EQ(ByteView(record).Le16(16), 2) << number << ": ntfs-3g's sequence number 1, raised by one";
    EXPECT_FALSE(image.RecordInMftBitmap(number)) << number;
}

// The file's bytes rebuilt from its compressed $DATA, unit by unit; counts the kinds of unit.
Bytes Decompress(Image& image, ByteView record, std::map<UnitStorage, int>& kinds) {
    const auto data = FindAttribute(record, kAttrData);
    // Compressed data has clusters of its own, so a resident value is not handled here; the caller
    // sees the empty result as a wrong size.
    if (!data || !data->IsNonResident()) return {};
    EXPECT_EQ(data->bytes().Le16(12) & 0x0001, 1) << "the compressed flag";
    const std::uint64_t clusterSize = image.boot().ClusterSize();
    // Byte 34 holds the unit size as a power of two: 4 stands for 16 clusters.
    const auto unitClusters = CompressionUnitClusters(data->bytes().Le8(34), clusterSize);
    EXPECT_TRUE(unitClusters.ok());
    if (!unitClusters.ok()) return {};
    std::vector<PlacedRun> runs;
    EXPECT_TRUE(AppendPlacedRuns(data->RunList(), data->LowestVcn(), runs));
    const std::uint64_t size = data->RealSize();
    // The size is rounded up to whole clusters: 5000 bytes in clusters of 4096 make 2, and exactly
    // 4096 make 1.
    CompressionUnitWalker walker(runs, unitClusters.value(), (size + clusterSize - 1) / clusterSize);
    Bytes file, unitBytes(unitClusters.value() * clusterSize);
    while (const CompressionUnit* unit = walker.Next()) {
        ++kinds[unit->storage];
        Bytes stored;
        // A unit's clusters may lie in several places, and the compressed bytes run on across the
        // breaks, so they are joined before decoding.
        for (const ClusterExtent& extent : unit->dataExtents) {
            const Bytes clusters = image.Clusters(extent.firstCluster, extent.length);
            stored.insert(stored.end(), clusters.begin(), clusters.end());
        }
        if (unit->storage == UnitStorage::Raw) {
            unitBytes = stored;
        } else if (unit->storage == UnitStorage::Zeros) {
            // Such a unit has no clusters to read, and the buffer still holds the unit before it,
            // so it must be cleared.
            std::fill(unitBytes.begin(), unitBytes.end(), std::uint8_t{0});
        } else {
            EXPECT_EQ(unit->storage, UnitStorage::Compressed) << "unit at VCN " << unit->firstVcn;
            const Lznt1Outcome outcome = DecodeLznt1Unit(stored, unitBytes);
            EXPECT_TRUE(outcome.ok()) << "unit at VCN " << unit->firstVcn << ": " << outcome.ToError().context;
        }
        file.insert(file.end(), unitBytes.begin(), unitBytes.end());
    }
    // Units are whole, so the last one reaches past the end of the file. The min lets this only
    // shorten: missing units stay visible as a short size and are not made up with zeros.
    file.resize(std::min<std::size_t>(file.size(), size));
    return file;
}

TEST(NtfsCompressedFixture, DecompressesEveryFileToItsOriginal) {
    Image image("ntfs-compressed");
    const auto records = ReadRecordLines("ntfs-compressed", "record");
    // Shared by all the files, so the counts below are totals over the whole folder.
    std::map<UnitStorage, int> kinds;
    std::size_t checked = 0;
    for (const ManifestEntry& file : testing::ReadManifest("ntfs-compressed")) {
        if (!file.path.starts_with("packed/")) continue;
        std::uint64_t number = 0;
        if (file.state == "deleted") {
            // Stops the test before find() could return end(), which must not be dereferenced.
            ASSERT_EQ(records.count(file.path), 1u) << file.path;
            number = records.find(file.path)->second;
        } else {
            number = 71;  // packed/kept.txt, written after the files that are deleted
        }
        const Bytes record = image.Record(number);
        if (file.state == "live") {
            EXPECT_EQ(ReadFileRecordHeader(record).recordFlags & kRecordInUse, kRecordInUse);
        } else {
            ExpectDeletedAsWindowsDoes(image, number, record);
        }
        const Bytes bytes = Decompress(image, record, kinds);
        // Checked apart from the hash, so a failure shows whether the length or only the contents
        // are wrong.
        EXPECT_EQ(bytes.size(), file.size) << file.path;
        EXPECT_EQ(testing::Sha256Hex(bytes), file.sha256) << file.path;
        ++checked;
    }
    // Without this count the test would pass on an empty manifest, as the loop would check
    // nothing.
    EXPECT_EQ(checked, 7u);
    // Every way of storing a unit occurs, and nothing else.
    EXPECT_GE(kinds[UnitStorage::Raw], 3);
    EXPECT_GE(kinds[UnitStorage::Compressed], 8);
    EXPECT_GE(kinds[UnitStorage::Zeros], 4);
    // The lookups above add a missing kind with count 0, so the lower bounds show that these three
    // occur, and the size of 3 that no fourth does.
    EXPECT_EQ(kinds.size(), 3u);
}

TEST(NtfsCompressedFixture, FreesTheDeletedFilesClusters) {
    Image image("ntfs-compressed");
    for (const auto& [path, number] : ReadRecordLines("ntfs-compressed", "record")) {
        const Bytes record = image.Record(number);
        const auto data = FindAttribute(record, kAttrData);
        ASSERT_TRUE(data.has_value()) << path;
        std::vector<PlacedRun> runs;
        // Starting at VCN 0 is enough here, as only the cluster numbers are used.
        ASSERT_TRUE(AppendPlacedRuns(data->RunList(), 0, runs));
        // Sparse runs are skipped because a hole has no clusters whose bits could be looked up.
        for (const PlacedRun& placed : runs)
            for (std::uint32_t i = 0; i < placed.run.length && !placed.run.sparse; ++i)
                EXPECT_FALSE(image.ClusterInBitmap(placed.run.firstCluster + i)) << path;
    }
}

TEST(NtfsCompressedFixture, AScanListsTheDeletedFilesWithTheirSizes) {
    const std::string image = testing::FixtureImage("ntfs-compressed").string();
    testing::RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    for (const ManifestEntry& file : testing::ReadManifest("ntfs-compressed")) {
        if (file.state != "deleted") continue;
        // Rows are matched by their start: the name without its folder, then the manifest's size,
        // which is that of the unpacked file. The closing bar makes the size match in full.
        const std::string row = BaseName(file.path) + "|" + ToUtf8(FormatSizeText(file.size)) + "|";
        // Exactly one, so a file listed twice fails as well as one left out.
        EXPECT_EQ(std::count_if(host.rows.begin(), host.rows.end(),
                                [&](const std::string& listed) { return listed.starts_with(row); }),
                  1)
            << row;
    }
}

TEST(NtfsAttributeListFixture, TheSpreadFilesNameAndDataLieInExtensionRecords) {
    // ntfs-3g keeps the first $DATA piece (from VCN 0, with the sizes) in the base record and
    // moves the $FILE_NAME and the later pieces to extension records; the list is non-resident.
    Image image("ntfs-attrlist");
    const auto bases = ReadRecordLines("ntfs-attrlist", "record");
    const auto extensions = ReadRecordLines("ntfs-attrlist", "extension");
    ASSERT_EQ(bases.count("spread.txt"), 1u);
    const std::uint64_t baseNumber = bases.find("spread.txt")->second;
    const Bytes base = image.Record(baseNumber);
    ExpectDeletedAsWindowsDoes(image, baseNumber, base);
    const auto listAttribute = FindAttribute(base, kAttrAttributeList);
    ASSERT_TRUE(listAttribute.has_value());
    EXPECT_TRUE(listAttribute->IsNonResident());
    EXPECT_FALSE(FindAttribute(base, kAttrFileName).has_value()) << "the name lies in an extension record";

    // The list names each extension record; the manifest names the same ones.
    const Bytes list = image.Value(base, kAttrAttributeList);
    std::vector<std::uint64_t> listed, expected;
    // The list has an entry for each attribute, so one record can come up several times, and the
    // base record's own attributes are listed too. Only the other records are kept, each once.
    AttributeListDecoder entries(list);
    while (auto entry = entries.Next())
        if (entry->recordNumber != baseNumber &&
            std::find(listed.begin(), listed.end(), entry->recordNumber) == listed.end())
            listed.push_back(entry->recordNumber);
    for (auto [it, end] = extensions.equal_range("spread.txt"); it != end; ++it) expected.push_back(it->second);
    // The list and the manifest need not name the records in the same order, so both are sorted
    // before they are compared.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_GE(expected.size(), 3u);
    EXPECT_EQ(listed, expected);

    // Every record's unnamed $DATA piece, joined in VCN order, gives the file's bytes.
    std::vector<Bytes> records = {base};
    records.reserve(expected.size() + 1);
    for (std::uint64_t number : expected) {
        records.push_back(image.Record(number));
        ExpectDeletedAsWindowsDoes(image, number, records.back());
        // A file reference holds the record number in its low 48 bits and a sequence number in the
        // top 16, which the mask removes.
        EXPECT_EQ(ByteView(records.back()).Le64(32) & 0xFFFFFFFFFFFF, baseNumber) << "base reference";
    }
    std::vector<NtfsAttribute> pieces;
    // An extension record may hold no $DATA, for instance only the name, so a record without a
    // piece is no failure.
    for (const Bytes& record : records)
        if (auto data = FindAttribute(record, kAttrData)) pieces.push_back(*data);
    ASSERT_GE(pieces.size(), 3u);
    // Record numbers say nothing about the order of the pieces; the lowest VCN does.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.LowestVcn() < b.LowestVcn(); });
    ASSERT_EQ(pieces.front().LowestVcn(), 0u);
    std::vector<PlacedRun> runs;
    for (const NtfsAttribute& piece : pieces) {
        // Each piece must start where the last run ended: after a run at VCN 40 of 8 clusters the
        // next piece starts at 48. A gap or an overlap would shift all the bytes behind it.
        EXPECT_EQ(runs.empty() ? 0 : runs.back().firstVcn + runs.back().run.length, piece.LowestVcn()) << "pieces join";
        // Cluster steps start again from 0 in each piece's run list, so the lists are decoded one
        // by one and not joined as bytes.
        ASSERT_TRUE(AppendPlacedRuns(piece.RunList(), piece.LowestVcn(), runs));
    }
    // Shows that the file really is in many fragments, so that joining the pieces is put to the
    // test.
    EXPECT_GE(runs.size(), 500u);
    Bytes bytes;
    for (const PlacedRun& placed : runs) {
        ASSERT_FALSE(placed.run.sparse);
        const Bytes clusters = image.Clusters(placed.run.firstCluster, placed.run.length);
        bytes.insert(bytes.end(), clusters.begin(), clusters.end());
    }
    // The size is taken from the piece at VCN 0, the one that carries the sizes for the whole
    // stream.
    bytes.resize(std::min<std::size_t>(bytes.size(), pieces.front().RealSize()));
    for (const ManifestEntry& file : testing::ReadManifest("ntfs-attrlist")) {
        if (file.path == "spread.txt") {
            EXPECT_EQ(testing::Sha256Hex(bytes), file.sha256);
        }
    }
}

}  // namespace
}  // namespace kestrova
