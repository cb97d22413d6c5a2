// The image operations with their answers given beforehand (ImageRequest), as kestrova-cli
// calls them: the folder and the image come from the request, every question goes to its
// confirm, and the host is asked nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/create_image.h"
#include "imaging/image_messages.h"
#include "imaging/write_image.h"
#include "imaging_test_support.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::RecordingHost;

// The host's dialogs: none of its calls may be one.
bool AskedTheHost(const RecordingHost& host) {
    // The questions and the folder dialog are logged with text after the word, as in "confirm, No
    // default: ...", so they are matched by prefix. The image dialog is logged as the bare word
    // "image" and is compared whole, which keeps other entries beginning that way from counting.
    for (const std::string& call : host.calls)
        if (call.starts_with("confirm") || call.starts_with("folder") || call == "image") return true;
    return false;
}

// Runs the same request twice against one folder, where disk_card.img already stands in the way of
// saving card.img. The refused pass must come first: it expects the earlier 4096 bytes to be still
// there, and the accepted pass then replaces them with 1048576.
TEST(ImageRequests, CreateReplacesAnEarlierImageOnlyWhenItsConfirmSaysYes) {
    const fs::path folder = testing::TempDir("image-request-create");
    const fs::path volumePath = folder / "card.img";
    const std::vector<std::uint8_t> bytes = testing::PatternBytes(1 << 20, 5);
    testing::WriteFile(volumePath, bytes);
    const fs::path earlier = folder / "disk_card.img";
    testing::WriteFile(earlier, testing::PatternBytes(4096, 9));
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        RecordingHost host;
        host.folderReply = "/nowhere";  // never asked
        CommandEnvironment environment(host);
        auto volume = OpenImageSource(environment, volumePath.string());
        ASSERT_TRUE(volume.ok());
        // Collects what the request's confirm was asked, so the checks can see that there was one
        // question and that it names the file about to be replaced.
        std::vector<std::u16string> questions;
        const ImageRequest request{volumePath.string(),
                                   "card.img",
                                   folder.string(),
                                   [&](const std::u16string& question) {
                                       questions.push_back(question);
                                       return yes;
                                   },
                                   {}};
        const ImageReport report = CreateImage(environment, std::move(volume).value(), request, 0);
        EXPECT_EQ(report.outcome, yes ? CommandOutcome::Done : CommandOutcome::Cancelled);
        // The words are the report's, for its caller to tell: the host was shown nothing.
        EXPECT_EQ(report.words, yes ? FormatImageSaved(earlier.string()) : std::u16string());
        EXPECT_TRUE(host.Boxes().empty());
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_NE(questions[0].find(u"disk_card.img"), std::u16string::npos);
        EXPECT_EQ(testing::ReadFile(earlier).size(), yes ? bytes.size() : 4096u);
        EXPECT_FALSE(AskedTheHost(host));
    }
    // The last pass answered yes, so the whole contents are compared here and not just the length.
    EXPECT_EQ(testing::ReadFile(earlier), bytes);
}

// The same lambda answers both questions and only counts them, so the count is what shows that
// neither was skipped nor sent to the host's own dialog.
TEST(ImageRequests, WriteAsksItsTwoQuestionsThroughTheRequestAndReadsTheVolumeBack) {
    const fs::path folder = testing::TempDir("image-request-write");
    const fs::path imagePath = folder / "contents.img";
    const fs::path targetPath = folder / "target.img";
    // Bytes without a file system bring up the question about unknown contents; an image of a
    // known kind would be asked about once less.
    const std::vector<std::uint8_t> image = testing::PatternBytes(256 * 1024, 3);  // no file system
    testing::WriteFile(imagePath, image);
    // The target is twice as long as the image, 524288 bytes against 262144, so the image fits and
    // the size check lets it pass.
    testing::WriteFile(targetPath, std::vector<std::uint8_t>(512 * 1024, 0));
    RecordingHost host;
    CommandEnvironment environment(host);
    auto target = OpenWriteTarget(targetPath.string());
    ASSERT_TRUE(target.ok());
    int asked = 0;
    const ImageRequest request{targetPath.string(),
                               "target.img",
                               {},
                               [&](const std::u16string&) {
                                   ++asked;
                                   return true;
                               },
                               imagePath.string()};
    const ImageReport report = WriteImage(environment, **target, request);
    EXPECT_EQ(report.outcome, CommandOutcome::Done);
    EXPECT_EQ(report.words, FormatReadBackIdentical(image.size(), "target.img"));
    EXPECT_TRUE(host.Boxes().empty());
    // Unknown contents, then the write over the target.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(AskedTheHost(host));
    std::vector<std::uint8_t> written = testing::ReadFile(targetPath);
    // The target keeps its full length after the write, so it is cut to the image's 262144 bytes
    // before the two are compared.
    written.resize(image.size());
    EXPECT_EQ(written, image);
}

}  // namespace
}  // namespace kestrova
