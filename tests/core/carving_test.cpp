// The carver and its recognisers on files made by the tools that make such files (Pillow,
// Python's zipfile; tools/make-carving-samples.py): each is found whole between random bytes,
// however the stream is cut into reads, and nothing is found where the structure breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

#include "base/text.h"
#include "carving/carved_rows.h"
#include "carving/carver.h"
#include "recovery/carving_pass.h"
#include "recovery/found_file_export.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/fd_volume.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

std::vector<std::uint8_t> Sample(const std::string& name) {
    std::ifstream file(std::string(KESTROVA_FIXTURE_DIR) + "/carving/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A unit of random bytes, the file from byte 4096 on, random bytes to the next 4 KiB and two
// units more.
std::vector<std::uint8_t> AmongRandomBytes(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> stream = RandomBytes(4096, 1);
    Append(stream, file);
    Append(stream, RandomBytes((4096 - stream.size() % 4096) % 4096 + 8192, 2));
    return stream;
}

// Streams bytes (from volume offset base on) through the carver in reads of pieceSize.
std::vector<CarvedFile> Carve(const std::vector<std::uint8_t>& bytes, std::size_t pieceSize, std::uint64_t base = 0) {
    std::vector<CarvedFile> found;
    Carver carver(CarvedFormats(), [&found](const CarvedFile& file) { found.push_back(file); });
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
        carver.Feed(base + at, ByteView(bytes).Sub(at, std::min(pieceSize, bytes.size() - at)));
    carver.Finish();
    return found;
}

struct SampleCase {
    const char* name;
    const char* file;
    const char* extension;
    bool verified;
};

class SampleFile : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleFile, IsFoundWholeBetweenRandomBytes) {
    const std::vector<std::uint8_t> file = Sample(GetParam().file);
    ASSERT_FALSE(file.empty()) << GetParam().file;
    // Reads of whole 4 KiB units as the free-extent reader gives them, of 1 MiB, and of an odd
    // size that cuts sectors.
    for (std::size_t pieceSize : {std::size_t{4096}, std::size_t{1} << 20, std::size_t{1000}}) {
        const std::vector<CarvedFile> found = Carve(AmongRandomBytes(file), pieceSize);
        ASSERT_EQ(found.size(), 1u) << "reads of " << pieceSize;
        EXPECT_EQ(found[0].start, 4096u);
        EXPECT_EQ(found[0].length, file.size()) << "reads of " << pieceSize;
        EXPECT_EQ(found[0].extension, GetParam().extension);
        EXPECT_EQ(found[0].verified, GetParam().verified);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SampleFile,
    ::testing::Values(
        SampleCase{"Jpeg", "photo.jpg", "JPG", false}, SampleCase{"ProgressiveJpeg", "progressive.jpg", "JPG", false},
        SampleCase{"JpegWithMpfSecondImage", "camera.jpg", "JPG", false}, SampleCase{"Png", "picture.png", "PNG", true},
        SampleCase{"ZipDeflatedAndStored", "archive.zip", "ZIP", true},
        SampleCase{"ZipStreamedWithDescriptors", "streamed.zip", "ZIP", true},
        SampleCase{"Docx", "letter.docx", "DOCX", true},
        SampleCase{"MacroEnabledWorkbook", "budget.xlsm", "XLSM", true}, SampleCase{"Epub", "book.epub", "EPUB", true},
        SampleCase{"PictureInsideZip", "nested.zip", "ZIP", true}, SampleCase{"Pdf", "report.pdf", "PDF", false},
        SampleCase{"PdfWithIncrementalUpdate", "updated.pdf", "PDF", false},
        SampleCase{"AnimatedGif", "animation.gif", "GIF", false}, SampleCase{"Bmp", "bitmap.bmp", "BMP", false},
        SampleCase{"Sqlite", "notes.sqlite", "SQLITE", false}, SampleCase{"Wav", "sound.wav", "WAV", false},
        SampleCase{"WebP", "sticker.webp", "WEBP", false}, SampleCase{"Tiff", "scan.tif", "TIF", false},
        SampleCase{"Mp4", "clip.mp4", "MP4", false}, SampleCase{"Mov", "clip.mov", "MOV", false},
        SampleCase{"M4a", "tone.m4a", "M4A", false}, SampleCase{"Mp3WithId3Tag", "song.mp3", "MP3", false},
        SampleCase{"Mp3FramesOnly", "frames.mp3", "MP3", false}),
    [](const ::testing::TestParamInfo<SampleCase>& test) { return std::string(test.param.name); });

struct BrokenCase {
    const char* name;
    const char* file;
    // Where the file is changed, as a share of its size, and how: cut there (random bytes
    // follow) or one byte flipped.
    double at;
    bool cut;
};

class BrokenFile : public ::testing::TestWithParam<BrokenCase> {};

// A file whose structure (or checksum) no longer holds is not carved: no row would restore it.
TEST_P(BrokenFile, IsNotCarved) {
    std::vector<std::uint8_t> file = Sample(GetParam().file);
    const auto at = static_cast<std::size_t>(static_cast<double>(file.size()) * GetParam().at);
    if (GetParam().cut) {
        file.resize(at);
        Append(file, RandomBytes(4096, 3));
    } else {
        file[at] ^= 0x40;
    }
    const std::vector<CarvedFile> found = Carve(AmongRandomBytes(file), 4096);
    EXPECT_TRUE(found.empty()) << found.front().extension << " of " << found.front().length;
}

INSTANTIATE_TEST_SUITE_P(Formats, BrokenFile,
                         ::testing::Values(BrokenCase{"PngCut", "picture.png", 0.5, true},
                                           BrokenCase{"PngWithBadChunkCrc", "picture.png", 0.5, false},
                                           BrokenCase{"ZipCut", "archive.zip", 0.7, true},
                                           BrokenCase{"ZipCutInItsDirectory", "archive.zip", 0.97, true},
                                           BrokenCase{"PdfCut", "report.pdf", 0.6, true},
                                           BrokenCase{"GifCut", "animation.gif", 0.5, true}),
                         [](const ::testing::TestParamInfo<BrokenCase>& test) { return std::string(test.param.name); });

// After a PDF's "%%EOF" an update follows only when its trailer names the PDF's own last
// cross-reference section (/Prev); one naming another section belongs to some other file.
TEST(Carver, PdfGoesOnOnlyThroughAnUpdateThatNamesItsSection) {
    const std::vector<std::uint8_t> pdf = Sample("report.pdf");  // its startxref is 1694
    for (const std::uint64_t previous : {std::uint64_t{1694}, std::uint64_t{777}}) {
        const std::string objects = "9 0 obj\n<< >>\nendobj\n";
        const std::string update = objects + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 10 /Prev " +
                                   std::to_string(previous) + " >>\nstartxref\n" +
                                   std::to_string(pdf.size() + objects.size()) + "\n%%EOF\n";
        std::vector<std::uint8_t> stream = pdf;
        stream.insert(stream.end(), update.begin(), update.end());
        const std::vector<CarvedFile> found = Carve(AmongRandomBytes(stream), 4096);
        ASSERT_EQ(found.size(), 1u) << "/Prev " << previous;
        EXPECT_EQ(found[0].length, previous == 1694 ? stream.size() : pdf.size()) << "/Prev " << previous;
    }
}

// A ZIP whose structure holds but whose entry no longer inflates to its CRC-32 is carved, and
// not passed off as verified.
TEST(Carver, ZipWithADamagedEntryIsCarvedUnverified) {
    std::vector<std::uint8_t> file = Sample("archive.zip");
    const std::string text(file.begin(), file.end());
    const std::size_t name = text.find("c.bin");
    ASSERT_NE(name, std::string::npos);
    file[name + 5 + 20] ^= 0x40;  // inside c.bin's deflated data
    const std::vector<CarvedFile> found = Carve(AmongRandomBytes(file), 4096);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, file.size());
    EXPECT_FALSE(found[0].verified);
}

// A claimed unit between two reads breaks the stream: the file across it is not carved, the
// one after it is.
TEST(Carver, AFileAcrossAGapInTheStreamIsNotCarved) {
    const std::vector<std::uint8_t> png = Sample("picture.png");
    std::vector<CarvedFile> found;
    Carver carver(CarvedFormats(), [&found](const CarvedFile& file) { found.push_back(file); });
    carver.Feed(0, ByteView(png).Sub(0, 1024));
    carver.Feed(8192, ByteView(png).Sub(1024, png.size() - 1024));  // the unit at 4096 was not read
    std::vector<std::uint8_t> padded = png;
    padded.resize(4096, 0);
    carver.Feed(16384, ByteView(padded));
    carver.Finish();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 16384u);
}

// Files follow one another without a byte between them: each is found, in order.
// A TIFF whose first IFD lists two SubIFDs elsewhere (as cameras' raw files do; no sample tool
// writes one): the file ends where the second SubIFD's strip ends, far past the list itself.
TEST(Carver, TiffFollowsAListOfSubIfds) {
    std::vector<std::uint8_t> tiff(2000, 0x55);
    const auto put = [&tiff](std::size_t at, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) tiff[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const auto entry = [&put](std::size_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                              std::uint32_t value) {
        put(at, tag, 2);
        put(at + 2, type, 2);
        put(at + 4, count, 4);
        put(at + 8, value, 4);
    };
    std::copy_n("II*", 4, tiff.begin());
    put(4, 8, 4);
    put(8, 1, 2);  // the first IFD: SubIFDs, two LONG offsets at 32
    entry(10, 330, 4, 2, 32);
    put(22, 0, 4);
    put(32, 64, 4);
    put(36, 128, 4);
    for (const auto& [ifd, strip, length] : {std::tuple{64U, 1000U, 200U}, std::tuple{128U, 1500U, 500U}}) {
        put(ifd, 2, 2);
        entry(ifd + 2, 273, 4, 1, strip);
        entry(ifd + 14, 279, 4, 1, length);
        put(ifd + 26, 0, 4);
    }
    const std::vector<CarvedFile> found = Carve(AmongRandomBytes(tiff), 4096);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].extension, "TIF");
    EXPECT_EQ(found[0].length, tiff.size());
}

TEST(Carver, FilesBackToBackAreEachFound) {
    std::vector<std::uint8_t> stream;
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    for (const char* name : {"photo.jpg", "picture.png", "report.pdf", "letter.docx", "progressive.jpg"}) {
        expected.emplace_back(stream.size(), name);
        Append(stream, Sample(name));
        stream.resize((stream.size() + 511) / 512 * 512, 0);
    }
    const std::vector<CarvedFile> found = Carve(stream, 4096);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].start, expected[i].first) << expected[i].second;
        EXPECT_EQ(found[i].length, Sample(expected[i].second).size()) << expected[i].second;
    }
}

TEST(CarvedRow, IsNamedForItsSectorAndListedUnderItsType) {
    const FoundFile row = CarvedRow(CarvedFile{4096 * 3, 961, "DOCX", true}, FileSystemKind::Fat32);
    EXPECT_EQ(row.name, u"F24.DOCX");
    EXPECT_EQ(row.folder, u"/(carved)/docx");
    EXPECT_EQ(row.size, 961u);
    EXPECT_FALSE(row.time.valid);
    EXPECT_FALSE(row.hasUnixTime);
    EXPECT_EQ(row.conditionPercent, 100);
    const auto* carved = row.Locator().As<CarvedExtentLocator>();
    ASSERT_NE(carved, nullptr);
    EXPECT_EQ(carved->start, 4096u * 3);
    EXPECT_EQ(carved->length, 961u);
    EXPECT_NE(FoundFileJson(row, 1).find("\"reason\":null"), std::string::npos) << FoundFileJson(row, 1);

    const FoundFile unverified = CarvedRow(CarvedFile{512, 100, "JPG", false}, FileSystemKind::None);
    EXPECT_EQ(unverified.name, u"F1.JPG");
    const std::string json = FoundFileJson(unverified, 2);
    EXPECT_NE(json.find("\"reason\":\"carved: content not verified\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"fileSystem\":\"none\""), std::string::npos) << json;
}

TEST(CarvingPass, SkipsAFileAListedRowStartsAtAndKeepsToTheFilter) {
    std::vector<std::uint8_t> stream = AmongRandomBytes(Sample("photo.jpg"));
    Append(stream, Sample("picture.png"));
    stream.resize((stream.size() + 4095) / 4096 * 4096, 0);
    std::vector<std::string> listed;
    CarvingPass::Context context;
    context.fileSystem = FileSystemKind::Fat32;
    context.listedStarts = [] { return std::vector<std::uint64_t>{4096}; };
    context.list = [&listed](FoundFile row) { listed.push_back(ToUtf8(row.name.str())); };
    CarvingPass pass(context);
    pass.Read(FreeExtent{0, 0, std::span<const std::uint8_t>(stream)});
    pass.Finish();
    EXPECT_EQ(listed, std::vector<std::string>{"F32.PNG"});

    listed.clear();
    context.listedStarts = nullptr;
    context.filter = u".JPG";
    CarvingPass filtered(context);
    filtered.Read(FreeExtent{0, 0, std::span<const std::uint8_t>(stream)});
    filtered.Finish();
    EXPECT_EQ(listed, std::vector<std::string>{"F8.JPG"});
}

TEST(DeepScanDetail, SaysTheBytesReadInTheUnitOfTheTotal) {
    const std::uint64_t gib = std::uint64_t{1} << 30;
    EXPECT_EQ(ToUtf8(DeepScanDetail(412 * gib, 1863 * gib, 12)), "Deep scan: 412 of 1,863 GB - 12 files found");
    EXPECT_EQ(ToUtf8(DeepScanDetail(3 << 20, 40 << 20, 1)), "Deep scan: 3 of 40 MB - 1 file found");
}

// A session over a fixture image opened as a device would be.
struct ImageSession {
    explicit ImageSession(const std::string& image) : disk(testing::FixtureImage(image).string()) {
        session.openVolume = [](const std::string& path) -> Result<std::unique_ptr<Volume>> {
            auto volume = FdVolume::Open(path);
            if (!volume.ok()) return volume.error();
            return std::unique_ptr<Volume>(std::move(volume).value());
        };
    }
    testing::RecordingHost host;
    RecoverySession session{host};
    std::string disk;
};

// The deep scan of a disk with no file system says how far it has read; the plain scan still
// refuses the disk in the words it always had.
TEST(CarvingSession, ADiskWithNoFileSystemIsCarvedByTheDeepScanOnly) {
    ImageSession plain("carving-raw");
    EXPECT_EQ(plain.session.OnScanDisk(plain.disk), CommandOutcome::Failed);
    EXPECT_EQ(plain.host.Boxes(),
              std::vector<std::string>{"error: NTFS, FAT and exFAT file systems are supported only"});

    ImageSession deep("carving-raw");
    ASSERT_EQ(deep.session.OnDeepScanDisk(deep.disk), CommandOutcome::Done);
    EXPECT_EQ(deep.host.Boxes(), std::vector<std::string>{"product: 22 files found"});
    ASSERT_FALSE(deep.host.details.empty());
    EXPECT_TRUE(deep.host.details.back().starts_with("Deep scan: ")) << deep.host.details.back();
    EXPECT_NE(deep.host.details.back().find(" KB - "), std::string::npos) << deep.host.details.back();
}

// Cancel during the pass keeps the rows found before it: a disk of three 1 MiB reads, a file in
// each, cancelled once the first has been listed.
TEST(CarvingSession, CancelKeepsTheRowsFoundSoFar) {
    std::vector<std::uint8_t> disk(3u << 20, 0);
    std::size_t at = 4096;
    for (const char* name : {"photo.jpg", "picture.png", "report.pdf"}) {
        const std::vector<std::uint8_t> file = Sample(name);
        std::copy(file.begin(), file.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
        at += 1u << 20;
    }
    testing::RecordingHost host;
    RecoverySession session{host};
    session.openVolume = [&disk](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(std::make_unique<MemoryVolume>(disk));
    };
    host.onPump = [&session] {
        if (session.foundFiles().size() >= 1) session.Cancel();
    };
    EXPECT_EQ(session.OnDeepScanDisk("disk"), CommandOutcome::Cancelled);
    ASSERT_EQ(session.foundFiles().size(), 1u);
    EXPECT_EQ(session.foundFiles()[0].name, u"F8.JPG");
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"product: Cancelled: 1 file found so far"});
}

}  // namespace
}  // namespace kestrova
