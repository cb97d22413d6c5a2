// The carver and its recognisers on files made by the tools that make such files (Pillow,
// Python's zipfile; tools/make-carving-samples.py): each is found whole between random bytes,
// however the stream is cut into reads, and nothing is found where the structure breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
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
        EXPECT_EQ(found[0].unchecked, 0u) << "reads of " << pieceSize;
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
        SampleCase{"PdfWithObjectAndCrossReferenceStreams", "compact.pdf", "PDF", false},
        SampleCase{"LinearizedPdf", "linearized.pdf", "PDF", false},
        SampleCase{"PdfWithAPictureOnASectorBoundary", "nested.pdf", "PDF", false},
        SampleCase{"DocxWithAStoredPictureOnASectorBoundary", "pictured.docx", "DOCX", true},
        SampleCase{"AnimatedGif", "animation.gif", "GIF", false}, SampleCase{"Bmp", "bitmap.bmp", "BMP", false},
        SampleCase{"Sqlite", "notes.sqlite", "SQLITE", false},
        SampleCase{"SqliteOfManyLeaves", "records.sqlite", "SQLITE", false},
        SampleCase{"SqliteWithFreeAndOverflowPages", "store.sqlite", "SQLITE", false},
        SampleCase{"AutoVacuumedSqliteWithPointerMaps", "incremental.sqlite", "SQLITE", false},
        SampleCase{"Wav", "sound.wav", "WAV", false}, SampleCase{"WebP", "sticker.webp", "WEBP", false},
        SampleCase{"Tiff", "scan.tif", "TIF", false}, SampleCase{"Mp4", "clip.mp4", "MP4", false},
        SampleCase{"Mov", "clip.mov", "MOV", false}, SampleCase{"M4a", "tone.m4a", "M4A", false},
        SampleCase{"Mp3WithId3Tag", "song.mp3", "MP3", false}, SampleCase{"Mp3FramesOnly", "frames.mp3", "MP3", false},
        SampleCase{"WordDocument", "letter.doc", "DOC", false}, SampleCase{"ExcelWorkbook", "budget.xls", "XLS", false},
        SampleCase{"PowerPointWithFatSectorsAfterItsData", "slides.ppt", "PPT", false}),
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
                                           BrokenCase{"GifCut", "animation.gif", 0.5, true},
                                           BrokenCase{"DocCutBeforeItsDirectory", "letter.doc", 0.5, true},
                                           BrokenCase{"PptCutBeforeItsLastFatSectors", "slides.ppt", 0.1, true}),
                         [](const ::testing::TestParamInfo<BrokenCase>& test) { return std::string(test.param.name); });

// A file whose structure names offsets that are not its own: an xref entry that misses its
// object's header by a byte, a central directory that names a local header a byte off.
struct MisnamedCase {
    const char* name;
    const char* file;
    void (*move)(std::vector<std::uint8_t>& file);
};

class MisnamedFile : public ::testing::TestWithParam<MisnamedCase> {};

TEST_P(MisnamedFile, IsNotCarved) {
    std::vector<std::uint8_t> file = Sample(GetParam().file);
    GetParam().move(file);
    const std::vector<CarvedFile> found = Carve(AmongRandomBytes(file), 4096);
    EXPECT_TRUE(found.empty()) << found.front().extension << " of " << found.front().length;
}

void MoveFirstPdfEntry(std::vector<std::uint8_t>& file) {
    const std::string text(file.begin(), file.end());
    const std::size_t entry = text.find(" f \n") + 4;  // the in-use entry after object 0's
    std::uint8_t& last = file.at(entry + 9);
    last = last == '9' ? '8' : static_cast<std::uint8_t>(last + 1);
}

void MoveDirectoryOffset(std::vector<std::uint8_t>& file) {
    const std::string text(file.begin(), file.end());
    ++file.at(text.rfind("notes/b.txt") - 4);  // the central header's local header offset
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MisnamedFile,
    ::testing::Values(MisnamedCase{"PdfEntryOffItsObject", "report.pdf", MoveFirstPdfEntry},
                      MisnamedCase{"ZipDirectoryNamingAnotherOffset", "archive.zip", MoveDirectoryOffset}),
    [](const ::testing::TestParamInfo<MisnamedCase>& test) { return std::string(test.param.name); });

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

// Bytes written into a volume at a byte offset.
void Place(std::vector<std::uint8_t>& volume, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), volume.begin() + static_cast<std::ptrdiff_t>(at));
}

// "%PDF-" at the start of every sector, as many false starts as a volume can hold, with four
// whole files among them: each is found whole, none is hidden by the candidates open before it
// or swallowed by them, and each sector is fed to at most kMaxOpen + 1 candidates (those open,
// and one starting there): the work grows with the volume, not with the starts met.
TEST(Carver, APdfHeaderInEverySectorNeitherHidesNorSwallowsTheFilesAmongIt) {
    std::vector<std::uint8_t> volume(8u << 20, 0);
    for (std::size_t at = 0; at < volume.size(); at += 512)
        std::copy_n("%PDF-1.4\n", 9, volume.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<std::pair<std::size_t, const char*>> files = {
        {1u << 20, "photo.jpg"}, {3u << 20, "archive.zip"}, {5u << 20, "report.pdf"}, {7u << 20, "picture.png"}};
    for (const auto& [at, name] : files) Place(volume, at, Sample(name));
    std::vector<CarvedFile> found;
    Carver carver(CarvedFormats(), [&found](const CarvedFile& file) { found.push_back(file); });
    for (std::size_t at = 0; at < volume.size(); at += 1u << 20) carver.Feed(at, ByteView(volume).Sub(at, 1u << 20));
    carver.Finish();
    ASSERT_EQ(found.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(found[i].start, files[i].first) << files[i].second;
        EXPECT_EQ(found[i].length, Sample(files[i].second).size()) << files[i].second;
    }
    EXPECT_LE(carver.candidateBytes(), (Carver::kMaxOpen + 1) * volume.size());
}

// The first 10 KiB of a 20 KiB database, zeros after them: its page count claims 20 KiB, but
// only the pages of the first 10 read as what the b-tree names them, so half of it is unchecked.
TEST(Carver, AHalfSqliteDatabaseKeepsItsClaimedSizeWithTheTailUnchecked) {
    std::vector<std::uint8_t> database = Sample("records.sqlite");
    ASSERT_EQ(database.size(), 20480u);
    std::fill(database.begin() + 10240, database.end(), 0);
    const std::vector<CarvedFile> found = Carve(AmongRandomBytes(database), 4096);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, 20480u);
    EXPECT_EQ(found[0].unchecked, 10240u);
    const FoundFile row = CarvedRow(found[0], FileSystemKind::None);
    EXPECT_EQ(row.conditionPercent, 50);
    const std::string json = FoundFileJson(row, 1);
    EXPECT_NE(json.find("\"reason\":\"carved: tail does not check\""), std::string::npos) << json;
}

// A hostile b-tree: page 2 names itself as its right-most child. The walk visits each page once
// and ends; the page, and what only it would have led to, do not check.
TEST(Carver, ASqlitePageNamingItselfEndsTheWalk) {
    std::vector<std::uint8_t> database = Sample("records.sqlite");
    ASSERT_EQ(database[1024], 5) << "page 2 is the table's interior root";
    std::copy_n(std::array<std::uint8_t, 4>{0, 0, 0, 2}.begin(), 4, database.begin() + 1024 + 8);
    const std::vector<CarvedFile> found = Carve(AmongRandomBytes(database), 4096);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].unchecked, 20480u - 1024u);
}

// The header counts one free page more than its freelist chain reaches: the chain is not the
// freelist the header names, so its pages do not check, and the row is not whole.
TEST(Carver, ASqliteFreelistShortOfItsCountDoesNotCheck) {
    std::vector<std::uint8_t> database = Sample("store.sqlite");
    ASSERT_NE(database[39], 0) << "the sample has free pages";
    ++database[39];  // the low byte of the big-endian count at offset 36
    const std::vector<CarvedFile> found = Carve(AmongRandomBytes(database), 4096);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, database.size());
    EXPECT_GT(found[0].unchecked, 0u);
}

// A compound file built by hand, for what no office program writes: a FAT of fatCount sectors
// (the DIFAT chain names those past the header's 109), one directory sector, and one stream of
// eight sectors. Sectors in order: the FAT's, the DIFAT's, the directory, the stream.
struct CompoundFile {
    static constexpr std::uint32_t kEnd = 0xFFFFFFFE;
    static constexpr std::uint32_t kFree = 0xFFFFFFFF;

    CompoundFile(unsigned sectorShift, std::uint32_t fatCount, const std::string& streamName)
        : shift(sectorShift), fatSectors(fatCount) {
        const std::uint32_t perSector = SectorSize() / 4;
        difatSectors = fatCount > 109 ? (fatCount - 109 + perSector - 2) / (perSector - 1) : 0;
        bytes.assign((std::size_t{Directory()} + 8 + 2) * SectorSize(), 0);
        std::copy_n("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8, bytes.begin());
        Put(0, 0x18, 0x3E, 2);
        Put(0, 0x1A, shift == 9 ? 3 : 4, 2);
        Put(0, 0x1C, 0xFFFE, 2);
        Put(0, 0x1E, shift, 2);
        Put(0, 0x20, 6, 2);
        Put(0, 0x2C, fatCount, 4);
        Put(0, 0x30, Directory(), 4);
        Put(0, 0x38, 4096, 4);
        Put(0, 0x3C, kEnd, 4);
        Put(0, 0x44, difatSectors > 0 ? fatCount : kEnd, 4);
        Put(0, 0x48, difatSectors, 4);
        for (std::uint32_t i = 0; i < 109; ++i) Put(0, 0x4C + 4 * i, i < fatCount ? i : kFree, 4);
        for (std::uint32_t d = 0; d < difatSectors; ++d) {
            for (std::uint32_t i = 0; i + 1 < perSector; ++i) {
                const std::uint32_t fat = 109 + d * (perSector - 1) + i;
                Put(Sector(fatCount + d), 4 * i, fat < fatCount ? fat : kFree, 4);
            }
            Put(Sector(fatCount + d), 4 * (perSector - 1), d + 1 < difatSectors ? fatCount + d + 1 : kEnd, 4);
        }
        for (std::uint32_t i = 0; i < fatCount * perSector; ++i) SetFat(i, kFree);
        for (std::uint32_t i = 0; i < fatCount; ++i) SetFat(i, 0xFFFFFFFD);
        for (std::uint32_t d = 0; d < difatSectors; ++d) SetFat(fatCount + d, 0xFFFFFFFC);
        SetFat(Directory(), kEnd);
        for (std::uint32_t i = 0; i < 8; ++i) SetFat(Directory() + 1 + i, i < 7 ? Directory() + 2 + i : kEnd);
        Entry(0, "Root Entry", 5, kEnd, 0);
        Put(Sector(Directory()), 0x4C, 1, 4);  // the root's child: the stream
        Entry(1, streamName, 2, Directory() + 1, 8 * SectorSize());
    }

    std::uint32_t SectorSize() const { return 1u << shift; }
    std::uint32_t Directory() const { return fatSectors + difatSectors; }
    std::size_t Sector(std::uint32_t index) const { return std::size_t{index + 1} * SectorSize(); }
    void Put(std::size_t base, std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) bytes.at(base + at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void SetFat(std::uint32_t index, std::uint32_t value) {
        const std::uint32_t perSector = SectorSize() / 4;
        Put(Sector(index / perSector), 4 * (index % perSector), value, 4);
    }
    void Entry(std::uint32_t id, const std::string& name, std::uint8_t type, std::uint32_t start, std::uint64_t size) {
        const std::size_t at = Sector(Directory()) + 128 * id;
        for (std::size_t i = 0; i < name.size(); ++i) Put(at, 2 * i, static_cast<unsigned char>(name[i]), 2);
        Put(at, 0x40, 2 * (name.size() + 1), 2);
        Put(at, 0x42, type, 1);
        for (std::size_t field : {std::size_t{0x44}, std::size_t{0x48}, std::size_t{0x4C}}) Put(at, field, kFree, 4);
        Put(at, 0x74, start, 4);
        Put(at, 0x78, size, 8);
    }

    unsigned shift;
    std::uint32_t fatSectors;
    std::uint32_t difatSectors = 0;
    std::vector<std::uint8_t> bytes;
};

struct CompoundCase {
    const char* name;
    unsigned shift;
    std::uint32_t fatSectors;
    const char* stream;
    bool installerClass;
    const char* extension;
};

class HandMadeCompoundFile : public ::testing::TestWithParam<CompoundCase> {};

// The size is where the highest sector ends that the FAT, the DIFAT or a chain reaches; the type
// is what the root's entries (or its class id) say.
TEST_P(HandMadeCompoundFile, IsCarvedWholeAsItsType) {
    CompoundFile file(GetParam().shift, GetParam().fatSectors, GetParam().stream);
    if (GetParam().installerClass) {
        const std::uint8_t installer[16] = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
        std::copy_n(installer, 16,
                    file.bytes.begin() + static_cast<std::ptrdiff_t>(file.Sector(file.Directory()) + 0x50));
    }
    for (std::size_t pieceSize : {std::size_t{4096}, std::size_t{1000}}) {
        const std::vector<CarvedFile> found = Carve(AmongRandomBytes(file.bytes), pieceSize);
        ASSERT_EQ(found.size(), 1u) << "reads of " << pieceSize;
        EXPECT_EQ(found[0].start, 4096u);
        EXPECT_EQ(found[0].length, file.bytes.size());
        EXPECT_EQ(found[0].extension, GetParam().extension);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, HandMadeCompoundFile,
    ::testing::Values(CompoundCase{"DocumentWithADifatChain", 9, 110, "WordDocument", false, "DOC"},
                      CompoundCase{"WorkbookOf4096ByteSectors", 12, 1, "Workbook", false, "XLS"},
                      CompoundCase{"Excel5Book", 9, 1, "Book", false, "XLS"},
                      CompoundCase{"OutlookMessage", 9, 1, "__substg1.0_0037001F", false, "MSG"},
                      CompoundCase{"InstallerByItsClassId", 9, 1, "Property", true, "MSI"},
                      CompoundCase{"ThumbnailCache", 9, 1, "Catalog", false, "DB"},
                      CompoundCase{"OtherCompoundFile", 9, 1, "Contents", false, "OLE"}),
    [](const ::testing::TestParamInfo<CompoundCase>& test) { return std::string(test.param.name); });

struct HostileCompoundCase {
    const char* name;
    std::uint32_t fatSectors;
    void (*spoil)(CompoundFile& file);
};

class HostileCompoundFile : public ::testing::TestWithParam<HostileCompoundCase> {};

// Hostile structure is no compound file, and costs no more than the bytes it is fed.
TEST_P(HostileCompoundFile, IsNotCarved) {
    CompoundFile file(9, GetParam().fatSectors, "WordDocument");
    GetParam().spoil(file);
    std::vector<std::uint8_t> stream = AmongRandomBytes(file.bytes);
    Append(stream, RandomBytes(1u << 20, 4));
    std::vector<CarvedFile> found;
    Carver carver(CarvedFormats(), [&found](const CarvedFile& carved) { found.push_back(carved); });
    carver.Feed(0, ByteView(stream));
    carver.Finish();
    EXPECT_TRUE(found.empty()) << found.front().extension << " of " << found.front().length;
    EXPECT_LE(carver.candidateBytes(), (Carver::kMaxOpen + 1) * stream.size());
}

INSTANTIATE_TEST_SUITE_P(
    Structures, HostileCompoundFile,
    ::testing::Values(
        // The first DIFAT sector names itself as the next.
        HostileCompoundCase{
            "DifatLoop", 300,
            [](CompoundFile& file) { file.Put(file.Sector(file.fatSectors), 508, file.fatSectors, 4); }},
        HostileCompoundCase{"DifatShorterThanTheHeaderCounts", 300,
                            [](CompoundFile& file) { file.Put(file.Sector(file.fatSectors), 508, 0xFFFFFFFE, 4); }},
        HostileCompoundCase{"ChainPastTheFatsEnd", 1,
                            [](CompoundFile& file) { file.SetFat(file.Directory() + 4, 128 + 5); }},
        HostileCompoundCase{"ChainLoop", 1,
                            [](CompoundFile& file) { file.SetFat(file.Directory() + 8, file.Directory() + 1); }},
        HostileCompoundCase{"ChainShorterThanItsStream", 1,
                            [](CompoundFile& file) { file.SetFat(file.Directory() + 4, 0xFFFFFFFE); }},
        HostileCompoundCase{"FatSectorNotMarkedInTheFat", 1, [](CompoundFile& file) { file.SetFat(0, 0xFFFFFFFE); }},
        HostileCompoundCase{"HugeSectorShift", 1, [](CompoundFile& file) { file.Put(0, 0x1E, 30, 2); }},
        HostileCompoundCase{"FatOfMoreSectorsThanAFileHas", 1,
                            [](CompoundFile& file) { file.Put(0, 0x2C, 0x7FFFFFFF, 4); }}),
    [](const ::testing::TestParamInfo<HostileCompoundCase>& test) { return std::string(test.param.name); });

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
    context.list = [&listed](FoundFile row) { listed.push_back(ToUtf8(row.name.str())); };
    CarvingPass pass(context);
    pass.AddListedStarts({4096});
    pass.Read(FreeExtent{0, 0, std::span<const std::uint8_t>(stream)});
    pass.Finish();
    EXPECT_EQ(listed, std::vector<std::string>{"F32.PNG"});

    listed.clear();
    context.filter = u".JPG";
    CarvingPass filtered(context);
    filtered.Read(FreeExtent{0, 0, std::span<const std::uint8_t>(stream)});
    filtered.Finish();
    EXPECT_EQ(listed, std::vector<std::string>{"F8.JPG"});
}

constexpr std::uint64_t kPhotoBytes = 2932;  // the photo.jpg sample's

struct ListedRowCase {
    const char* name;
    bool onePiece;
    std::uint64_t extraBytes;  // the listed row's size past the carved file's
    std::int8_t condition;
    bool carvedListed;
    std::int8_t conditionAfter;  // the listed row's
};

class CarvedFileAtAListedRow : public ::testing::TestWithParam<ListedRowCase> {};

// A file carved where a listed row's data start (the rows known only once the reader has
// ended) is dropped only when the row gives the same bytes at a condition no worse; otherwise
// both stay, and the row is lowered below the carved file where their bytes differ, to the share
// of its bytes the two agree on.
TEST_P(CarvedFileAtAListedRow, IsDroppedOnlyForTheSameBytesNoWorse) {
    const ListedRowCase& tested = GetParam();
    const std::vector<std::uint8_t> photo = Sample("photo.jpg");
    ASSERT_EQ(photo.size(), kPhotoBytes);
    std::vector<std::uint8_t> stream = AmongRandomBytes(photo);
    stream.resize((stream.size() + 4095) / 4096 * 4096, 0);
    std::vector<std::string> listed;
    std::vector<std::pair<std::size_t, std::int8_t>> lowered;
    CarvingPass::Context context;
    context.fileSystem = FileSystemKind::Fat32;
    context.listedRows = [&] {
        ListedRowData row;
        row.row = 5;
        row.start = 4096;
        row.size = photo.size() + tested.extraBytes;
        row.onePiece = tested.onePiece;
        row.leadingBytes = tested.onePiece ? row.size : 1024;
        row.conditionPercent = tested.condition;
        return std::vector<ListedRowData>{row};
    };
    context.lower = [&](const std::vector<std::pair<std::size_t, std::int8_t>>& rows) { lowered = rows; };
    context.list = [&listed](FoundFile row) { listed.push_back(ToUtf8(row.name.str())); };
    CarvingPass pass(context);
    pass.Read(FreeExtent{0, 0, std::span<const std::uint8_t>(stream)});
    EXPECT_TRUE(listed.empty()) << "listed before the reader's rows are known";
    pass.Finish();
    EXPECT_EQ(listed, tested.carvedListed ? std::vector<std::string>{"F8.JPG"} : std::vector<std::string>{});
    std::int8_t after = tested.condition;
    for (const auto& [row, condition] : lowered)
        if (row == 5) after = condition;
    EXPECT_EQ(after, tested.conditionAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, CarvedFileAtAListedRow,
                         ::testing::Values(ListedRowCase{"SameBytesWhole", true, 0, 100, false, 100},
                                           ListedRowCase{"SameBytesWorse", true, 0, 40, true, 40},
                                           ListedRowCase{"OtherClusters", false, 0, 100, true,
                                                         static_cast<std::int8_t>(1024 * 100 / kPhotoBytes)},
                                           ListedRowCase{
                                               "Longer", true, 4096, 100, true,
                                               static_cast<std::int8_t>(kPhotoBytes * 100 / (kPhotoBytes + 4096))},
                                           ListedRowCase{"OtherClustersWorse", false, 0, 30, true, 30}),
                         [](const auto& tested) { return std::string(tested.param.name); });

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
              std::vector<std::string>{"error: NTFS, FAT, exFAT and ext file systems are supported only"});

    ImageSession deep("carving-raw");
    ASSERT_EQ(deep.session.OnDeepScanDisk(deep.disk), CommandOutcome::Done);
    EXPECT_EQ(deep.host.Boxes(), std::vector<std::string>{"product: 22 files found"});
    ASSERT_FALSE(deep.host.details.empty());
    EXPECT_TRUE(deep.host.details.back().starts_with("Deep scan: ")) << deep.host.details.back();
    EXPECT_NE(deep.host.details.back().find(" KB - "), std::string::npos) << deep.host.details.back();
}

// What an overwritten PDF leaves (its first 954 bytes in sector 0), then a whole JPEG at 1 MiB,
// a whole ZIP at 2 MiB and a whole PDF at 3 MiB: the later PDF's end is not the fragment's, so
// the three files are three rows, each restored byte-exact, and no row holds another.
TEST(CarvingSession, APdfFragmentDoesNotSwallowTheWholeFilesAfterIt) {
    std::vector<std::uint8_t> disk(4u << 20, 0);
    const std::vector<std::uint8_t> pdf = Sample("report.pdf");
    Place(disk, 0, std::vector<std::uint8_t>(pdf.begin(), pdf.begin() + 954));
    const char* const files[] = {"photo.jpg", "archive.zip", "report.pdf"};
    for (std::size_t i = 0; i < 3; ++i) Place(disk, (i + 1) << 20, Sample(files[i]));
    testing::RecordingHost host;
    RecoverySession session{host};
    session.openVolume = [&disk](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(std::make_unique<MemoryVolume>(disk));
    };
    ASSERT_EQ(session.OnDeepScanDisk("disk"), CommandOutcome::Done);
    std::vector<std::string> names;
    for (const RowView& row : session.foundFiles()) names.push_back(ToUtf8(row.name.str()));
    ASSERT_EQ(names, (std::vector<std::string>{"F2048.JPG", "F4096.ZIP", "F6144.PDF"}));
    const std::filesystem::path out = testing::TempDir("carving-fragment");
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(session.foundFiles()[row].conditionPercent, 100) << files[row];
        host.saveReply = (out / files[row]).string();
        ASSERT_EQ(session.OnRestoreFile(row, std::string("disk")), CommandOutcome::Done) << files[row];
        std::ifstream restored(out / files[row], std::ios::binary);
        EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(restored), {}), Sample(files[row]))
            << files[row];
    }
}

// What an overwritten .doc leaves (its first 4 KiB), then a .doc, a JPEG, an .xls, a PDF and a
// .ppt on a disk: the fragment's FAT names a directory sector that is not one, so it is no row
// and takes nothing in; the five files are restored byte-exact.
TEST(CarvingSession, OfficeCompoundFilesAmongOthersAreRestoredByteExact) {
    std::vector<std::uint8_t> disk(8u << 20, 0);
    const std::vector<std::uint8_t> doc = Sample("letter.doc");
    Place(disk, 0, std::vector<std::uint8_t>(doc.begin(), doc.begin() + 4096));
    const char* const files[] = {"letter.doc", "photo.jpg", "budget.xls", "report.pdf", "slides.ppt"};
    for (std::size_t i = 0; i < std::size(files); ++i) Place(disk, 8192 + i * (1u << 20), Sample(files[i]));
    testing::RecordingHost host;
    RecoverySession session{host};
    session.openVolume = [&disk](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(std::make_unique<MemoryVolume>(disk));
    };
    ASSERT_EQ(session.OnDeepScanDisk("disk"), CommandOutcome::Done);
    std::vector<std::string> names;
    for (const RowView& row : session.foundFiles()) names.push_back(ToUtf8(row.name.str()));
    ASSERT_EQ(names, (std::vector<std::string>{"F16.DOC", "F2064.JPG", "F4112.XLS", "F6160.PDF", "F8208.PPT"}));
    const std::filesystem::path out = testing::TempDir("carving-office");
    for (std::size_t row = 0; row < std::size(files); ++row) {
        host.saveReply = (out / files[row]).string();
        ASSERT_EQ(session.OnRestoreFile(row, std::string("disk")), CommandOutcome::Done) << files[row];
        std::ifstream restored(out / files[row], std::ios::binary);
        EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(restored), {}), Sample(files[row]))
            << files[row];
    }
}

// The half database's row restores all its claimed bytes, and says that its tail may not be its
// own: the restore is not reported whole.
TEST(CarvingSession, AHalfSqliteDatabaseIsNotRestoredAsWhole) {
    std::vector<std::uint8_t> disk(1u << 20, 0);
    std::vector<std::uint8_t> database = Sample("records.sqlite");
    std::fill(database.begin() + 10240, database.end(), 0);
    Place(disk, 4096, database);
    testing::RecordingHost host;
    RecoverySession session{host};
    session.openVolume = [&disk](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(std::make_unique<MemoryVolume>(disk));
    };
    ASSERT_EQ(session.OnDeepScanDisk("disk"), CommandOutcome::Done);
    ASSERT_EQ(session.foundFiles().size(), 1u);
    EXPECT_EQ(session.foundFiles()[0].conditionPercent, 50);
    host.calls.clear();
    host.saveReply = (testing::TempDir("carving-half-sqlite") / "half.sqlite").string();
    EXPECT_EQ(session.OnRestoreFile(0, std::string("disk")), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"product: 10240 of 20480 bytes at the end of the file are not "
                                                     "reached by its own structure; they may not be this file's."});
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

// What a carve that goes on later relies on: every file told lies before the closed offset of
// the read that told it, and every file the whole stream gives that starts before an offset the
// carver said was closed had been told by then (the raw sample holds files nested in others).
TEST(CarverClosedOffset, CoversExactlyTheFilesToldSoFar) {
    const std::vector<std::uint8_t> stream = testing::FixtureBytes("carving-raw");
    const std::vector<CarvedFile> whole = Carve(stream, 4096);
    ASSERT_GT(whole.size(), 10u);
    std::vector<CarvedFile> told;
    Carver carver(CarvedFormats(), [&told](const CarvedFile& file) { told.push_back(file); });
    std::uint64_t lastClosed = 0;
    for (std::size_t at = 0; at < stream.size(); at += 4096) {
        carver.Feed(at, ByteView(stream).Sub(at, std::min<std::size_t>(4096, stream.size() - at)));
        const std::uint64_t closed = carver.ClosedBefore();
        EXPECT_GE(closed, lastClosed);
        lastClosed = closed;
        for (const CarvedFile& file : told) EXPECT_LT(file.start, closed);
        const auto before = static_cast<std::size_t>(std::count_if(
            whole.begin(), whole.end(), [closed](const CarvedFile& file) { return file.start < closed; }));
        EXPECT_EQ(told.size(), before) << "closed before " << closed;
    }
    carver.Finish();
    EXPECT_EQ(told.size(), whole.size());
}

}  // namespace
}  // namespace kestrova
