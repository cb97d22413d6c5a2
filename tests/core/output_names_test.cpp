// The names a batch restore writes: same-name rows numbered in row order with at most two tries
// each and none dropped, the same names again on a second run, names too long for the output cut
// on a whole code point, and control characters and the characters FAT and exFAT refuse written
// as "_" (on ext4, and on real vfat and exFAT outputs through FUSE).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "base/text.h"
#include "imaging_loop_device.h"
#include "recovery/batch_restore.h"
#include "recovery/output_names.h"
#include "support/fixtures.h"
#include "volume/fd_volume.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A count of zero gives an empty string. The repeat is by bytes, so the text passed in must be
// whole UTF-8 characters for the result to be valid UTF-8.
std::string Repeat(std::string_view text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// The unit the length tests count in: three bytes in UTF-8 but one unit in UTF-16, so the two ways
// a file system can limit a name give different answers for the same text.
const std::string kCjk = "\xE4\xB8\xAD";  // U+4E2D, three bytes of UTF-8
// 86 characters are 258 bytes, three over the 255 bytes ext4 allows a name, yet just 86 UTF-16
// units, well inside exFAT's 255.
const std::u16string kCjk86 = FromUtf8(Repeat(kCjk, 86));

// The second argument says whether the output refuses the FAT set. Control characters are replaced
// either way, while the eight characters of that set change only when it is true.
TEST(OutputNames, ControlCharactersAndRefusedCharactersBecomeUnderscores) {
    struct Case {
        const char* what;
        std::u16string name;
        bool refuses;
        std::u16string disk;
    } cases[] = {
        {"terminal controls", u"a\001b\nc\033[31mred", false, u"a_b_c_[31mred"},
        {"delete and C1 controls", u"x\u007fy\u009bz\u00a0", false, u"x_y_z\u00a0"},
        {"kept where none is refused", u"a\"*:<>?\\|b", false, u"a\"*:<>?\\|b"},
        {"refused by FAT and exFAT", u"a\"*:<>?\\|b", true, u"a________b"},
        {"letters of any script", u"\u4e2d\u00e9.txt", true, u"\u4e2d\u00e9.txt"},
    };
    // One underscore stands for one character, so lengths hold: the eight refused characters
    // between a and b give eight underscores. Of an escape sequence only the ESC byte goes and
    // "[31m" stays, and U+00A0, the first character after the C1 range, is kept.
    for (const Case& c : cases) EXPECT_EQ(OnDiskName(c.name, c.refuses), c.disk) << c.what;
}

// The number and the extension are paid for first and the stem gets what is left. With 255 bytes,
// "~1.txt" takes 6 and leaves 249, exactly 83 three-byte characters. For the four-byte case "~3"
// leaves 253, which holds 63 characters (252 bytes), and the odd byte is given up rather than
// filled with part of a character.
TEST(OutputNames, AShortenedNameEndsOnAWholeCodePointAndKeepsItsExtension) {
    struct Case {
        const char* what;
        std::string name;
        unsigned n;
        std::size_t maxBytes;
        std::string shortened;
    } cases[] = {
        {"CJK with an extension", Repeat(kCjk, 86) + ".txt", 1, 255, Repeat(kCjk, 83) + "~1.txt"},
        {"CJK cut inside a character", Repeat(kCjk, 86), 12, 255, Repeat(kCjk, 84) + "~12"},
        {"four-byte characters", Repeat("\xF0\x9F\x98\x80", 70), 3, 255, Repeat("\xF0\x9F\x98\x80", 63) + "~3"},
        {"a dot far from the end", "Minutes of 3." + std::string(300, 'x'), 1, 255,
         "Minutes of 3." + std::string(240, 'x') + "~1"},
        {"a smaller limit", std::string(200, 'y') + ".jpeg", 2, 143, std::string(136, 'y') + "~2.jpeg"},
    };
    // In the case of the far dot the 301 characters from the dot on are not kept as an extension:
    // the cut falls among them, 13 + 240 + 2 = 255 bytes. With the limit of 143, "~2.jpeg" takes 7
    // and leaves 136.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shortened = ShortenedName(c.name, c.n, c.maxBytes);
        EXPECT_EQ(shortened, c.shortened);
        EXPECT_LE(shortened.size(), c.maxBytes);
    }
    // Only the part after the last dot counts as the extension, so the number goes in before ".gz"
    // and not before ".tar.gz".
    EXPECT_EQ(NumberedName("archive.tar.gz", 2), "archive.tar (2).gz");
}

// A batch of carved rows, each one byte of a small in-memory volume of its own (so that no two
// rows share a byte), restored into a folder through a seam that counts its creates and the
// names tried on each file as it is kept.
class NamedBatch {
public:
    // rows must cover the highest index later passed to Row, since row i is read from byte i. The
    // values step by 7 modulo 256 (3, 10, 17, ...), so they repeat only after 256 rows and a file
    // holding a neighbour's byte is noticed.
    explicit NamedBatch(std::size_t rows) : bytes_(rows) {
        for (std::size_t i = 0; i < rows; ++i) bytes_[i] = static_cast<std::uint8_t>(i * 7 + 3);
        volume_.volume = std::make_unique<MemoryVolume>(bytes_);
        volume_.bootSector.assign(512, 0);
    }
    // Adds row i or overwrites it, growing the list as needed. The reference returned points into
    // files, so a later call that grows the vector leaves it dangling.
    FoundFile& Row(std::size_t i, std::u16string_view name, std::u16string_view folder = u"") {
        if (files.size() <= i) files.resize(i + 1);
        FoundFile& file = files[i];
        file.name = std::u16string(name);
        file.folder = std::u16string(folder);
        file.size = 1;
        file.extras.SetLocator(CarvedExtentLocator{i, 1});
        return file;
    }
    // The whole expected content of the file restored for that row, as a row is one byte long.
    std::uint8_t ByteOf(std::size_t row) const { return bytes_[row]; }

    // The rows restored into folderFd through create; creates[i]: the files row i made,
    // tries[i]: the names tried on them.
    std::vector<RowRestoreReport> Restore(int folderFd, const CommandEnvironment::OutputCreator& create,
                                          bool skipExisting = false) {
        // Both counts start again at zero on each run, so a test reads the figures of the last
        // one. They are sized before the restore starts because the sinks keep references into
        // tries, which must not be reallocated while a sink lives.
        tries.assign(files.size(), 0);
        creates.assign(files.size(), 0);
        // The creator is not told which row it works for, so the row is taken from the progress
        // callback below: the number of rows done is the index of the row in hand. The counts are
        // right only while progress is reported before that row's file is made.
        std::size_t current = 0;
        auto counting = [&](const OutputRequest& request) -> Result<std::unique_ptr<OutputSink>> {
            // Counted before the call, so a create that fails is counted too.
            ++creates[current];
            auto created = create(request);
            if (!created.ok()) return created.error();
            return std::unique_ptr<OutputSink>(new CountedNames(std::move(created).value(), tries[current]));
        };
        ProgressBy atRow([&](std::uint64_t done, std::uint64_t) {
            current = static_cast<std::size_t>(done);
            return true;
        });
        return RestoreRowsIntoFolder(counting, volume_, folderFd, files,
                                     PlanBatch(*volume_.volume, volume_.bootSector, files), atRow, skipExisting);
    }

    std::vector<FoundFile> files;
    std::vector<std::size_t> tries;
    std::vector<std::size_t> creates;

private:
    // The file made, counting each name tried on it.
    class CountedNames final : public OutputSink {
    public:
        // Takes over the file but only borrows the counter, which is an element of the batch's
        // tries and has to outlive this sink.
        CountedNames(std::unique_ptr<OutputSink> file, std::size_t& tries) : file_(std::move(file)), tries_(tries) {}
        Status Write(std::span<const std::uint8_t> bytes) override { return file_->Write(bytes); }
        Status WriteZeros(std::uint64_t count) override { return file_->WriteZeros(count); }
        std::optional<std::uint64_t> RoomLeft() const override { return file_->RoomLeft(); }
        Status SetModificationTime(std::int64_t unixSeconds) override {
            return file_->SetModificationTime(unixSeconds);
        }
        Status Close() override { return file_->Close(); }
        Status Keep() override { return file_->Keep(); }
        // The count goes up before the name is passed on, so a refused name is a try as well. A
        // row whose first name is taken and whose second is accepted counts 2.
        Status KeepAs(const std::string& name) override {
            ++tries_;
            return file_->KeepAs(name);
        }

    private:
        std::unique_ptr<OutputSink> file_;
        std::size_t& tries_;
    };

    std::vector<std::uint8_t> bytes_;
    OpenedVolume volume_;
};

class FolderFd {
public:
    // A failed open leaves -1, which the destructor does not close. The tests don't check for it
    // here, so it would show up in the restore that is given the descriptor.
    explicit FolderFd(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two copies would close the same descriptor twice, and the second close could hit a
    // descriptor opened since.
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A file that is missing or can't be opened reads as an empty string, not as an error. Comparing
// with a row's one-byte content is therefore also a test that the file exists.
std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Outputs kept in memory by name, as new files in a folder whose entries on disk count as taken:
// a file is written first and takes its name when kept.
struct MemoryFolder {
    // Keyed by the bare name without its folder, so this double suits batches that restore into a
    // single folder.
    std::map<std::string, std::unique_ptr<MemoryOutput>> outputs;

    Result<std::unique_ptr<OutputSink>> Create(const OutputRequest& request) {
        struct Unnamed final : OutputSink {
            Unnamed(MemoryFolder& folder, int fd) : folder_(folder), fd_(fd) {}
            Status Write(std::span<const std::uint8_t> bytes) override { return bytes_->Write(bytes); }
            Status KeepAs(const std::string& name) override {
                struct stat info {};
                // Two places can hold the name: the map, for rows kept earlier in the run, which
                // never reach the disk, and the real folder, for the user's files. Links are not
                // followed, so even a dangling link counts as taken. On refusal the bytes stay
                // with the sink and another name can be tried.
                if (folder_.outputs.contains(name) || ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                    return SystemError(EEXIST, name);
                // The content leaves the sink here, so nothing may be written to it after it has
                // been named.
                folder_.outputs[name] = std::move(bytes_);
                return {};
            }
            MemoryFolder& folder_;
            int fd_;
            std::unique_ptr<MemoryOutput> bytes_ = std::make_unique<MemoryOutput>();
        };
        return std::unique_ptr<OutputSink>(new Unnamed(*this, request.folder));
    }
};

// The numbers are shared out before any name is tried: row 0 has the plain name, row i has "(i)".
// Row 0 finds the user's file in its place and goes to 62548, the first number no row owns. Had it
// taken "(1)", row 1 would have been pushed on, and so on down the batch. In total 62,549 tries
// name 62,548 files.
TEST(OutputNames, SameNameRowsTakeAtMostTwoTriesEachAndNoneIsDropped) {
    constexpr std::size_t kRows = 62'548;
    NamedBatch batch(kRows);
    for (std::size_t i = 0; i < kRows; ++i) batch.Row(i, u"photo.jpg");
    const fs::path out = testing::TempDir("names-same");
    std::ofstream(out / "photo.jpg") << "the user's own";
    FolderFd folder(out);
    MemoryFolder memory;
    const auto rows = batch.Restore(folder.get(), [&](const OutputRequest& r) { return memory.Create(r); });

    ASSERT_EQ(rows.size(), kRows);
    EXPECT_EQ(memory.outputs.size(), kRows) << "every row has a file of its own";
    EXPECT_EQ(batch.creates, std::vector<std::size_t>(kRows, 1)) << "one file made per row";
    EXPECT_EQ(*std::max_element(batch.tries.begin(), batch.tries.end()), 2u);
    EXPECT_EQ(batch.tries[0], 2u) << "its own name is the user's file";
    EXPECT_EQ(std::count(batch.tries.begin(), batch.tries.end(), 1u), static_cast<std::ptrdiff_t>(kRows - 1));
    // The row that found its name taken goes past every row's own number.
    EXPECT_EQ(rows[0].name, "photo (62548).jpg");
    // The samples include both sides of the step from four digits to five, and the last row.
    for (std::size_t i : {std::size_t{1}, std::size_t{2}, std::size_t{9'999}, std::size_t{10'000}, kRows - 1}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(rows[i].failure.empty()) << ToUtf8(rows[i].failure);
        EXPECT_EQ(rows[i].name, "photo (" + std::to_string(i) + ").jpg");
        // The content is compared as well as the name, which shows that the numbers were not
        // handed to the wrong rows: row 9,999 must hold 108 and row 10,000 must hold 115.
        EXPECT_EQ(memory.outputs.at(rows[i].name)->bytes(), std::vector<std::uint8_t>{batch.ByteOf(i)});
    }
    EXPECT_EQ(Text(out / "photo.jpg"), "the user's own");
}

// Rows 0, 2 and 3 share a folder and own the plain name, "(1)" and "(2)". The user already has the
// first two, so row 0 moves to "(3)" and row 2 to "(4)", past the numbers the rows own, while row
// 3 keeps "(2)". Row 1 is alone in docs and needs no number.
TEST(OutputNames, ASecondRunFindsEachRowUnderTheNameTheFirstGaveIt) {
    NamedBatch batch(6);
    batch.Row(0, u"notes.txt");
    batch.Row(1, u"notes.txt", u"/docs");
    batch.Row(2, u"notes.txt");
    batch.Row(3, u"notes.txt");
    batch.Row(4, kCjk86);
    batch.Row(5, u"a:b.txt");
    const fs::path out = testing::TempDir("names-twice");
    std::ofstream(out / "notes.txt") << "the user's own";
    std::ofstream(out / "notes (1).txt") << "the user's too";
    FolderFd folder(out);
    const auto first = batch.Restore(folder.get(), CreateOutputFile);
    std::vector<std::string> written;
    for (const RowRestoreReport& row : first) {
        EXPECT_TRUE(row.failure.empty()) << ToUtf8(row.failure);
        written.push_back(row.name);
    }
    EXPECT_EQ(written, (std::vector<std::string>{"notes (3).txt", "notes.txt", "notes (4).txt", "notes (2).txt",
                                                 Repeat(kCjk, 84) + "~1", "a:b.txt"}));
    EXPECT_TRUE(first[4].shortened);

    // A run that leaves alone what is there: each row finds its own file, in the first run's place.
    std::vector<OutputNames::Row> named;
    // The rows are described again from scratch, with the folder given as a prefix that ends in a
    // slash. Nothing is carried over from the first run but the files on disk.
    for (const FoundFile& file : batch.files) named.push_back({file.folder.empty() ? "" : "docs/", file.name.str()});
    OutputNames again(named);
    FolderFd docs(out / "docs");
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
        SCOPED_TRACE(i);
        const int fd = i == 1 ? docs.get() : folder.get();
        const std::string expected(1, static_cast<char>(batch.ByteOf(i)));
        // The predicate decides by content whether a candidate is the row's own file. The user's
        // files are longer than one byte and the six rows hold different bytes, so a match can't
        // be a file of someone else: row 0 has to pass over "notes.txt" and still arrive at "(3)".
        auto found = again.FindOwn(
            i, fd, [&](const std::string& name) { return Text((i == 1 ? out / "docs" : out) / name) == expected; });
        EXPECT_EQ(found, std::optional<std::string>(written[i]));
    }
}

// The batch run again with skipExisting: each row finds its file under the name the first run
// gave it (numbered past the user's files, shortened), makes nothing and names nothing; a row
// whose file was taken away gets that same name again.
TEST(OutputNames, ABatchRunAgainSkippingWhatIsThereLeavesEveryRowUnderItsName) {
    // Rows 0, 1 and 4 compete for one name in the top folder. Row 0 loses it to the user's file
    // and goes past "(1)" and "(2)", which rows 1 and 4 own, to "(3)". Row 3 comes to 262 bytes
    // and is cut to 249 + 6 = 255.
    NamedBatch batch(5);
    batch.Row(0, u"notes.txt");
    batch.Row(1, u"notes.txt");
    batch.Row(2, u"notes.txt", u"/docs");
    batch.Row(3, kCjk86 + u".txt");
    batch.Row(4, u"notes.txt");
    const fs::path out = testing::TempDir("names-skip");
    std::ofstream(out / "notes.txt") << "the user's own";
    FolderFd folder(out);
    std::vector<std::string> first;
    for (const RowRestoreReport& row : batch.Restore(folder.get(), CreateOutputFile)) first.push_back(row.name);
    ASSERT_EQ(first, (std::vector<std::string>{"notes (3).txt", "notes (1).txt", "notes.txt",
                                               Repeat(kCjk, 83) + "~1.txt", "notes (2).txt"}));

    const auto again = batch.Restore(folder.get(), CreateOutputFile, true);
    for (std::size_t i = 0; i < again.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(again[i].alreadyThere) << ToUtf8(again[i].failure);
        EXPECT_EQ(again[i].name, first[i]);
    }
    // The existing file is recognised before an output is created, so not even a temporary one is
    // made for a skipped row.
    EXPECT_EQ(batch.creates, std::vector<std::size_t>(5, 0));
    // The user's file, the docs folder, and the files of rows 0, 1, 3 and 4. A stray copy or a
    // leftover unnamed file in the folder would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6);

    // Opens a gap at "notes (2).txt" in the middle of the numbering. Row 4 must fill it with its
    // own number, and the rows around it must not shift.
    fs::remove(out / first[4]);
    const auto third = batch.Restore(folder.get(), CreateOutputFile, true);
    EXPECT_FALSE(third[4].alreadyThere);
    EXPECT_EQ(third[4].name, first[4]);
    EXPECT_EQ(Text(out / first[4]), std::string(1, static_cast<char>(batch.ByteOf(4))));
    EXPECT_EQ(batch.creates, (std::vector<std::size_t>{0, 0, 0, 0, 1}));
    EXPECT_EQ(Text(out / "notes.txt"), "the user's own");
}

// Rows 0 and 1 meet in one folder and share its numbering, "~1" then "~2". Row 2 has the same name
// in another folder, where the numbers begin again at "~1".
TEST(OutputNames, ALongNameIsShortenedToFitAndTheSummarySaysSo) {
    NamedBatch batch(4);
    batch.Row(0, kCjk86 + u".jpg");
    batch.Row(1, kCjk86 + u".jpg");
    batch.Row(2, kCjk86 + u".jpg", kCjk86);
    batch.Row(3, u"short.jpg");
    const fs::path out = testing::TempDir("names-long");
    FolderFd folder(out);
    const auto rows = batch.Restore(folder.get(), CreateOutputFile);
    const std::string stem = Repeat(kCjk, 83);  // 249 bytes, "~1.jpg" after them
    EXPECT_EQ(rows[0].name, stem + "~1.jpg");
    EXPECT_EQ(rows[1].name, stem + "~2.jpg");
    // Row 0 tries its full 262-byte name, is refused, and takes "~1". Row 1 has the same name in
    // the same folder and goes straight to "~2". Row 2, in a folder of its own, pays for the
    // refusal again.
    EXPECT_EQ(batch.tries, (std::vector<std::size_t>{2, 1, 2, 1})) << "a name refused once is shortened at once";
    EXPECT_EQ(Text(out / rows[1].name), std::string(1, static_cast<char>(batch.ByteOf(1))));
    // The folder is cut the same way, once for all its rows.
    EXPECT_TRUE(fs::is_regular_file(out / (Repeat(kCjk, 84) + "~1") / (stem + "~1.jpg")));
    EXPECT_FALSE(rows[3].shortened);

    // Only the shortened rows leave a line, in row order, so index 1 is row 1 and the short name
    // adds none. The last line is looked for in the text too, which shows that the list is not cut
    // off before its third entry.
    BatchRestoreSummary summary;
    for (const RowRestoreReport& row : rows) summary.Add(row);
    EXPECT_EQ(summary.restored, 4u);
    ASSERT_EQ(summary.shortened.size(), 3u);
    EXPECT_EQ(summary.shortened[1],
              kCjk86 + u".jpg: name too long for the output folder, written as " + FromUtf8(stem + "~2.jpg"));
    EXPECT_NE(ToUtf8(summary.Text()).find("\n" + ToUtf8(summary.shortened[2])), std::string::npos);
}

// The folder name carries a terminal title sequence, whose ESC and BEL each become one underscore
// while the printable "]0;title" between them stays. Folders go through the same replacement as
// file names.
TEST(OutputNames, ControlCharactersInNamesAndFoldersAreWrittenAsUnderscores) {
    NamedBatch batch(2);
    batch.Row(0, u"a\001b\nc\033[31mred");
    batch.Row(1, u"bell\a.txt", u"/dir\033]0;title\a");
    const fs::path out = testing::TempDir("names-control");
    FolderFd folder(out);
    const auto rows = batch.Restore(folder.get(), CreateOutputFile);
    for (const RowRestoreReport& row : rows) EXPECT_TRUE(row.failure.empty()) << ToUtf8(row.failure);
    EXPECT_TRUE(fs::is_regular_file(out / "a_b_c_[31mred"));
    EXPECT_TRUE(fs::is_regular_file(out / "dir_]0;title_" / "bell_.txt"));
}

// --- onto FAT-family outputs ---

// A FAT-family file system mounted through FUSE as the output: vfat by fusefat over the image,
// exFAT by exfat-fuse over a loop device of it. Nothing, with the reason, where a tool is missing.
class FuseOutput {
public:
    // The image has to be formatted before it can be mounted. When either step fails whyNot holds
    // the reason and the result is empty, which the tests turn into a skip.
    static std::optional<FuseOutput> Vfat(const fs::path& folder, std::string& whyNot) {
        FuseOutput output(folder);
        if (!output.Make({"mkfs.fat", "-F", "16", output.image_.string()}, whyNot, "mkfs.fat (dosfstools)")) return {};
        if (!output.Mount({"fusefat", "-o", "rw+", output.image_.string(), output.root_.string()}, whyNot,
                          "fusefat (or /dev/fuse)"))
            return {};
        // Moved into the optional, since copying is deleted. The local object is destroyed right
        // after and must no longer count as mounted, or it would take the mount away from the
        // caller.
        return output;
    }
    static std::optional<FuseOutput> ExFat(const fs::path& folder, std::string& whyNot) {
        FuseOutput output(folder);
        if (!output.Make({"mkfs.exfat", output.image_.string()}, whyNot, "mkfs.exfat (exfatprogs)")) return {};
        auto loop = testing::LoopDevice::Attach(output.image_, whyNot);
        if (!loop) return {};
        // Held for as long as the mount is. The destructor unmounts in its body and members are
        // destroyed after that, so the loop device goes only once the file system is off it.
        output.loop_.emplace(std::move(*loop));
        if (!output.Mount({"mount.exfat-fuse", output.loop_->path(), output.root_.string()}, whyNot,
                          "mount.exfat-fuse (exfat-fuse, or /dev/fuse)"))
            return {};
        return output;
    }
    // The paths are copied, but the duty to unmount passes to the new object alone.
    FuseOutput(FuseOutput&& other) noexcept
        : image_(other.image_), root_(other.root_), loop_(std::move(other.loop_)), mounted_(other.mounted_) {
        other.mounted_ = false;
    }
    FuseOutput(const FuseOutput&) = delete;
    FuseOutput& operator=(const FuseOutput&) = delete;
    FuseOutput& operator=(FuseOutput&&) = delete;
    ~FuseOutput() {
        if (mounted_) Run({"fusermount", "-u", root_.string()});
    }
    const fs::path& root() const { return root_; }

private:
    explicit FuseOutput(const fs::path& folder) : image_(folder / "output.img"), root_(folder / "mnt") {
        fs::create_directories(root_);
        // resize_file works only on a file that exists, so an empty one is made first. It is then
        // stretched to 16 MiB, as the mkfs tools format a file at the size it has.
        std::ofstream(image_).close();
        fs::resize_file(image_, 16 * 1024 * 1024);
    }
    int Run(std::vector<std::string> arguments) const {
        return testing::RunProgram(std::move(arguments), nullptr, image_.string() + ".out");
    }
    // Any status but 0 is reported as a missing tool, so a tool that is there but fails gives the
    // same reason. What it printed is the place to look then.
    bool Make(std::vector<std::string> arguments, std::string& whyNot, const char* tool) const {
        if (Run(std::move(arguments)) == 0) return true;
        whyNot = std::string("needs ") + tool + " to make the output file system";
        return false;
    }
    bool Mount(std::vector<std::string> arguments, std::string& whyNot, const char* tool) {
        // Set from the exit status, so the destructor runs fusermount only for a mount that
        // succeeded.
        mounted_ = Run(std::move(arguments)) == 0;
        if (!mounted_) whyNot = std::string("needs ") + tool + " to mount the output";
        return mounted_;
    }

    fs::path image_, root_;
    std::optional<testing::LoopDevice> loop_;
    bool mounted_ = false;
};

// Needs a root where these names are still free, as the results are looked up under exact names
// without a number. Row 2 traced: the quotes around q, the brackets around x, the bar and the
// backslash become one underscore each, giving "_q__x__y_z.txt".
void ExpectRefusedCharactersWrittenAsUnderscores(const fs::path& root) {
    NamedBatch batch(4);
    batch.Row(0, u"what?.txt");
    batch.Row(1, u"a:b*c.txt", u"/f:1");
    batch.Row(2, u"\"q\"<x>|y\\z.txt");
    batch.Row(3, u"tab\there.txt");
    FolderFd folder(root);
    const auto rows = batch.Restore(folder.get(), CreateOutputFile);
    for (const RowRestoreReport& row : rows) EXPECT_TRUE(row.failure.empty()) << ToUtf8(row.failure);
    EXPECT_EQ(Text(root / "what_.txt"), std::string(1, static_cast<char>(batch.ByteOf(0))));
    EXPECT_TRUE(fs::is_regular_file(root / "f_1" / "a_b_c.txt"));
    EXPECT_TRUE(fs::is_regular_file(root / "_q__x__y_z.txt"));
    EXPECT_TRUE(fs::is_regular_file(root / "tab_here.txt"));
    // The refusal is learnt once, on an empty file of its own before the first row's file is
    // named: no finished file is ever renamed to a refused name (fusefat would lose it).
    EXPECT_EQ(batch.tries, (std::vector<std::size_t>{1, 1, 1, 1}));
}

TEST(OutputNamesOnFat, VfatRefusedCharactersBecomeUnderscores) {
    std::string whyNot;
    auto output = FuseOutput::Vfat(testing::TempDir("names-vfat"), whyNot);
    // The skip returns from the test, so output is not dereferenced when it is empty.
    if (!output) GTEST_SKIP() << "Skipped: " << whyNot;
    ExpectRefusedCharactersWrittenAsUnderscores(output->root());
}

TEST(OutputNamesOnFat, ExFatRefusedCharactersBecomeUnderscoresAndLongNamesFit) {
    std::string whyNot;
    auto output = FuseOutput::ExFat(testing::TempDir("names-exfat"), whyNot);
    if (!output) GTEST_SKIP() << "Skipped: " << whyNot;
    ExpectRefusedCharactersWrittenAsUnderscores(output->root());
    // exFAT counts a name in UTF-16 units: 86 CJK characters fit whole, 300 are cut to fit.
    NamedBatch batch(2);
    // The name that ext4 forces down to 84 characters and "~1". Here it must come through whole
    // and not be marked as shortened, so a limit counted in bytes would fail this test.
    batch.Row(0, kCjk86);
    batch.Row(1, FromUtf8(Repeat(kCjk, 300)));
    FolderFd folder(output->root());
    const auto rows = batch.Restore(folder.get(), CreateOutputFile);
    EXPECT_EQ(rows[0].name, ToUtf8(kCjk86));
    EXPECT_FALSE(rows[0].shortened);
    EXPECT_TRUE(rows[1].shortened);
    // The exact cut is not fixed here. What is checked is that the name in the report is the one
    // on disk, and its length in bytes is printed if it is not.
    EXPECT_TRUE(fs::is_regular_file(output->root() / rows[1].name)) << rows[1].name.size();
}

}  // namespace
}  // namespace kestrova
