// Create image and Write image from the window: the folder chooser and the open dialog through
// the window layer, the copy itself on image files opened as disk rows, and Cancel in the
// progress dialog.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "dlg_scan.h"
#include "gui_test_support.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

namespace {

// Drives the create, rescue and write image commands through the dialog's buttons and actions,
// with ordinary files opened as disk rows in place of real disks. A test prepares files in a
// temporary folder, sets the scripted replies, starts the command and compares the recorded
// questions, the message boxes and the bytes on disk. The commands run inside the click or
// trigger, so whatever must happen halfway is queued beforehand with a zero timer. Refused or
// declined commands are also checked for leaving the target as it was.
const QString kUnknownContentsQuestion = QStringLiteral(
    "confirm: Confirmation|warning|This file holds no file system or partition table that Kestrova "
    "knows. Write it anyway? [No]");

}  // namespace

// init builds a new dialog with new scripted dialogs for each test function, so recorded
// questions, boxes and replies start afresh and a progress dialog exists only if this test caused
// it.
class ImageCommandsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;
    std::filesystem::path folder_;

private slots:
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
        // Reached only when the window was exposed: a failed QVERIFY returns from init, and QtTest
        // then skips the test function.
        folder_ = kestrova::testing::TempDir("gui-image");
    }

    void cleanup() { ui_.reset(); }

    // The 300,001 bytes make nine full chunks of 32,768 (294,912 bytes) and a last one of 5,089,
    // so a copy that drops or pads the rest fails the comparison.
    void createImageCopiesTheVolumeByteForByte() {
        // Not a whole number of 32768-byte chunks: the last one is shorter.
        const auto bytes = PatternBytes(300'001, 1);
        const auto volume = folder_ / "card.img";
        WriteFileBytes(volume, bytes);
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());

        ui_->Click("btnCreateImage");
        // OpenImage clears the questions it caused, so the list holds only what the command itself
        // asked.
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder"}));
        const auto image = target / "disk_card.img";
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Kestrova File Recovery|none|Image file '" +
                                                  QString::fromStdString(image.string()) + "' has been saved."}));
        QVERIFY(ReadFileBytes(image) == bytes);
        // The progress dialog still exists after the command and is only hidden; a command that
        // stops before copying leaves a null pointer here instead.
        QVERIFY(!ui_->dialog->progressDialog()->isVisible());
    }

    void createImageFolderCancelledDoesNothing() {
        const auto volume = folder_ / "card.img";
        WriteFileBytes(volume, PatternBytes(70'000, 2));
        ui_->OpenImage(volume);
        // An empty reply stands for a folder chooser closed without a choice.
        ui_->dialogs.folderReply.reset();
        ui_->Click("btnCreateImage");
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder"}));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(!ui_->dialog->progressDialog());
    }

    void cancelDuringCreateImageRemovesThePartialImage() {
        const auto volume = folder_ / "big.img";
        // 16 MiB keep the copy busy long enough for the timer's lambda to run while it is still
        // going.
        WriteFileBytes(volume, PatternBytes(16 * 1024 * 1024, 3));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());

        bool refused = false;
        // Has to be queued before the click, because the click returns only when the command is
        // over. The lambda runs when the copy handles events, and its references to local
        // variables stay valid since the test function is still on the stack.
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            CDlgScan* progress = ui_->dialog->progressDialog();
            // A QVERIFY in here leaves only the lambda, not the test; refused then stays false and
            // the check after the click fails too.
            QVERIFY(progress && progress->isVisible());
            progress->grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/progress-dialog.png"));
            // A second long command while this one runs is refused: no dialog, no box.
            ui_->Click("btnWriteImage");
            // The one question is the folder chooser of the running command; a write command that
            // had started would have added its own warning.
            refused = ui_->dialogs.questions.size() == 1;
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("scanCancel")), Qt::LeftButton);
            // The dialog hides as soon as Cancel is clicked, before the command itself has
            // returned.
            QVERIFY(!progress->isVisible());
        });
        ui_->Click("btnCreateImage");
        // Also proves that the lambda ran at all, since refused starts as false.
        QVERIFY(refused);
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(!std::filesystem::exists(target / "disk_big.img"));
        QVERIFY(!ui_->dialog->IsLongCommandRunning());
    }

    void rescueImageOfAHealthyVolumeSaysNoByteWasLost() {
        // 3,146,728 bytes: three whole MiB and 1,000 bytes more, so the rescue also has to copy a
        // short end.
        const auto bytes = PatternBytes(3 * 1048576 + 1000, 6);
        const auto volume = folder_ / "card.img";
        WriteFileBytes(volume, bytes);
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());

        ui_->Find<QAction>("actionCreateRescueImage")->trigger();
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder"}));
        const auto image = target / "disk_card.img";
        QCOMPARE(ui_->dialogs.boxes,
                 QStringList({"Kestrova File Recovery|none|Image file '" + QString::fromStdString(image.string()) +
                              "' has been saved; 0 bytes could not be read."}));
        QVERIFY(ReadFileBytes(image) == bytes);
        // The map is written next to the image under the same base name and stays there even when
        // nothing was lost.
        QVERIFY(std::filesystem::exists(target / "disk_card.map"));
        QVERIFY(!ui_->dialog->progressDialog()->isVisible());
    }

    // Unlike a cancelled Create image, which deletes its partial file, a cancelled rescue leaves
    // both the image and its map in the folder.
    void rescueShowsRescuedAndBadBytesUnderProcessingAndCancelKeepsTheMap() {
        const auto volume = folder_ / "big.img";
        WriteFileBytes(volume, PatternBytes(16 * 1024 * 1024, 7));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());

        // Filled by the lambda while the rescue runs and checked after it, where a failing check
        // ends the whole test.
        QString text, detail;
        int heightWithDetail = 0;
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            CDlgScan* progress = ui_->dialog->progressDialog();
            QVERIFY(progress && progress->isVisible());
            text = progress->findChild<QLabel*>(QStringLiteral("scanText"))->text();
            detail = progress->Detail();
            // Measured while the second line is shown, as the height that the dialog must fall
            // below once that line is gone.
            heightWithDetail = progress->height();
            progress->grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/rescue-progress-dialog.png"));
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("scanCancel")), Qt::LeftButton);
        });
        ui_->Find<QAction>("actionCreateRescueImage")->trigger();
        QCOMPARE(text, QStringLiteral("Processing..."));
        // The numbers depend on how far the rescue got, so only the fixed parts are compared; the
        // bad count is known to be 0 because the source is a readable file.
        QVERIFY2(detail.startsWith(QStringLiteral("Rescued ")) && detail.contains(QStringLiteral(", bad 0 bytes\nat ")),
                 qPrintable(detail));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(std::filesystem::exists(target / "disk_big.img"));
        QVERIFY(std::filesystem::exists(target / "disk_big.map"));
        // The next operation's dialog has no second line and its own height again.
        CDlgScan* progress = ui_->dialog->progressDialog();
        // Shows the same dialog object again without running a command, which is enough to see
        // that the detail and the extra height were reset.
        progress->ShowProgress(true);
        QVERIFY(progress->Detail().isEmpty());
        QVERIFY(progress->height() < heightWithDetail);
        progress->ShowProgress(false);
    }

    void writeImageCopiesTheImageOverTheTarget() {
        const auto targetPath = folder_ / "target.img";
        // The target is twice as long as the image and filled with one value, so any byte written
        // past the image's end can be seen.
        WriteFileBytes(targetPath, std::vector<std::uint8_t>(200'000, 0xEE));
        // Despite the .imz name the file holds plain pattern bytes, and they are expected on the
        // target unchanged.
        const auto source = folder_ / "source.imz";
        const auto image = PatternBytes(100'000, 4);
        WriteFileBytes(source, image);
        ui_->OpenImage(targetPath);

        ui_->dialogs.openReply = QString::fromStdString(source.string());
        ui_->Click("btnWriteImage");
        const QString target = QString::fromStdString(targetPath.string());
        // The order matters: the warning about erasing comes before the file is chosen, the doubt
        // about its contents after that, and the question naming both sides last. KB here are
        // 1,024 bytes, cut and not rounded: 100,000 / 1,024 = 97.6 gives 97, and 200,000 / 1,024 =
        // 195.3 gives 195.
        QCOMPARE(ui_->dialogs.questions,
                 QStringList({"confirm: Confirmation|warning|Current disk data will be erased. Be sure the proper "
                              "disk image will be used. Continue?\n\n" +
                                  target + " [No]",
                              "open: Image Files (*.img *.imz);;Disk images (*.img *.dd *.raw *.E01 *.vhd *.vhdx "
                              "*.vmdk *.qcow2);;All files (*)",
                              kUnknownContentsQuestion,
                              "confirm: Confirmation|warning|Write source.imz (97 KB) over " + target +
                                  " (195 KB)? Everything on it will be replaced. [No]"}));
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Kestrova File Recovery|none|Wrote 97 KB to " + target +
                                                  " and read it back: identical."}));
        auto written = ReadFileBytes(targetPath);
        // The target keeps its length: 100,000 bytes come from the image and the 100,000 behind
        // them stay 0xEE.
        QCOMPARE(written.size(), std::size_t{200'000});
        QVERIFY(std::equal(image.begin(), image.end(), written.begin()));
        QVERIFY(std::all_of(written.begin() + 100'000, written.end(), [](std::uint8_t byte) { return byte == 0xEE; }));
        QCOMPARE(ui_->dialog->progressDialog()->windowTitle(), QStringLiteral("Write image"));
    }

    // For contents that are recognised the unknown-contents question is left out, so three
    // questions remain: the erase warning, the open dialog and the one naming both files.
    void writeImageOfAKnownVolumeAsksOnceMoreNamingBoth() {
        const auto floppy = kestrova::testing::FixtureImage("fat12-floppy");
        const auto size = std::filesystem::file_size(floppy);
        const auto targetPath = folder_ / "card.img";
        // 4,096 bytes longer than the floppy image, so the image fits and the target has a tail of
        // its own.
        WriteFileBytes(targetPath, std::vector<std::uint8_t>(size + 4096, 0xA5));
        ui_->OpenImage(targetPath);
        ui_->dialogs.questions.clear();
        ui_->dialogs.openReply = QString::fromStdString(floppy.string());
        // The original question, then the one that names both, answered No.
        ui_->dialogs.confirmReplies = {true, false};
        ui_->Click("btnWriteImage");
        QCOMPARE(ui_->dialogs.questions.size(), 3);
        QVERIFY2(ui_->dialogs.questions[2].startsWith("confirm: Confirmation|warning|Write fat12-floppy.img ("),
                 qPrintable(ui_->dialogs.questions[2]));
        QVERIFY(ui_->dialogs.questions[2].endsWith("? Everything on it will be replaced. [No]"));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        // Answering No to the last question is still in time: not a byte of the target has
        // changed.
        QVERIFY(ReadFileBytes(targetPath) == std::vector<std::uint8_t>(size + 4096, 0xA5));

        ui_->dialogs.questions.clear();
        // The two queued replies are used up by the first run; this run gets the standing answer,
        // which is yes, and the open reply set earlier still applies.
        ui_->Click("btnWriteImage");
        QCOMPARE(ui_->dialogs.questions.size(), 3);
        QCOMPARE(ui_->dialogs.boxes.size(), 1);
        QVERIFY2(ui_->dialogs.boxes[0].endsWith(" and read it back: identical."), qPrintable(ui_->dialogs.boxes[0]));
        const auto written = ReadFileBytes(targetPath);
        QCOMPARE(written.size(), std::size_t(size + 4096));
        // Only the first size bytes have to match the floppy. The vector returned by ReadFileBytes
        // lives to the end of the full expression, so its iterator is valid during the comparison.
        QVERIFY(std::equal(written.begin(), written.begin() + std::ptrdiff_t(size), ReadFileBytes(floppy).begin()));
    }

    void writeImageRefusesAnImageLargerThanTheTarget() {
        const auto targetPath = folder_ / "small.img";
        const std::vector<std::uint8_t> before(1048576, 0xDD);
        WriteFileBytes(targetPath, before);
        const auto source = folder_ / "large.img";
        WriteFileBytes(source, PatternBytes(64 * 1048576, 9));
        ui_->OpenImage(targetPath);
        ui_->dialogs.openReply = QString::fromStdString(source.string());
        ui_->Click("btnWriteImage");
        QCOMPARE(ui_->dialogs.questions.size(), 2);  // the original question and the open dialog
        // Megabytes are counted by 1,000,000 and cut: 64 * 1,048,576 = 67,108,864 bytes give 67,
        // and 1,048,576 give 1. The size check comes before the contents are questioned, or a
        // third question would have been recorded.
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Error|critical|The image holds 67 MB; the disk holds 1 MB."}));
        // The target file is neither written nor grown.
        QVERIFY(ReadFileBytes(targetPath) == before);
        // The refusal comes before the progress dialog is first created, so the pointer is still
        // null.
        QVERIFY(!ui_->dialog->progressDialog());
    }

    void writeImageOfUnknownContentsAnsweredNoLeavesTheTarget() {
        const auto targetPath = folder_ / "target.img";
        const std::vector<std::uint8_t> before(300'000, 0x03);
        WriteFileBytes(targetPath, before);
        const auto text = folder_ / "notes.txt";
        // 19,000 bytes fit easily into the 300,000 of the target, so the size check cannot be what
        // stops the command.
        WriteFileBytes(text, std::vector<std::uint8_t>(19'000, 'a'));
        ui_->OpenImage(targetPath);
        ui_->dialogs.openReply = QString::fromStdString(text.string());
        // Replies are taken in order by the confirm questions alone: true for the erase warning,
        // false for the unknown contents. The open dialog between them uses openReply.
        ui_->dialogs.confirmReplies = {true, false};
        ui_->Click("btnWriteImage");
        QCOMPARE(ui_->dialogs.questions.size(), 3);
        QCOMPARE(ui_->dialogs.questions[2], kUnknownContentsQuestion);
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(ReadFileBytes(targetPath) == before);
    }

    void createImageAsksBeforeReplacingAnImage() {
        const auto bytes = PatternBytes(70'000, 11);
        const auto volume = folder_ / "card.img";
        WriteFileBytes(volume, bytes);
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        const auto image = target / "disk_card.img";
        // Differs from the new image in length and in content, so the comparisons tell clearly
        // which of the two is on disk.
        const std::vector<std::uint8_t> earlier(5000, 0x44);
        WriteFileBytes(image, earlier);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());
        const QString question = "confirm: Confirmation|warning|Image file '" + QString::fromStdString(image.string()) +
                                 "' already exists. Replace it? [No]";

        // The standing answer for confirm questions; the folder chooser is not affected and still
        // returns the folder.
        ui_->dialogs.confirmReply = false;
        ui_->Click("btnCreateImage");
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder", question}));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(ReadFileBytes(image) == earlier);

        // Questions pile up over several commands, so they are cleared to compare the second run
        // alone. The boxes were empty after the first run and need no clearing.
        ui_->dialogs.questions.clear();
        ui_->dialogs.confirmReply = true;
        ui_->Click("btnCreateImage");
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder", question}));
        QCOMPARE(ui_->dialogs.boxes.size(), 1);
        QVERIFY(ReadFileBytes(image) == bytes);
    }

    void createImageRefusesAFolderWithoutRoom() {
        const auto volume = folder_ / "card.img";
        WriteFileBytes(volume, PatternBytes(300'000, 12));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());
        std::string asked;
        // Replaces the lookup of free space, so the shortage does not depend on the machine that
        // runs the test. The value is below the 300,000 bytes of the volume.
        ui_->dialog->commands().folderFreeBytes = [&](const std::string& folder) -> std::optional<std::uint64_t> {
            asked = folder;
            return 100'000;
        };
        ui_->Click("btnCreateImage");
        // The space is asked for the chosen folder itself, not for the path of the image to be
        // made.
        QCOMPARE(asked, target.string());
        // Both sizes are cut to whole units of 1,024 bytes: 300,000 / 1,024 = 292.9 gives 292, and
        // 100,000 / 1,024 = 97.6 gives 97.
        QCOMPARE(ui_->dialogs.boxes,
                 QStringList({"Error|critical|The image needs 292 KB; the folder's disk has 97 KB free."}));
        QVERIFY(!std::filesystem::exists(target / "disk_card.img"));
        QVERIFY(!ui_->dialog->progressDialog());
    }

    void theProgressBoxNamesTheCommandAndCountsTheBytes() {
        const auto volume = folder_ / "big.img";
        WriteFileBytes(volume, PatternBytes(16 * 1024 * 1024, 13));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());
        QString title, bytes, detail;
        bool framed = false;
        // Only reads the dialog and does not cancel, so the copy runs on to its end after the
        // lambda returns.
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            CDlgScan* progress = ui_->dialog->progressDialog();
            title = progress->windowTitle();
            bytes = progress->BytesLine();
            detail = progress->Detail();
            // A title can be seen only on a window with a title bar, so the flags are checked
            // along with the text.
            framed =
                !(progress->windowFlags() & Qt::FramelessWindowHint) && (progress->windowFlags() & Qt::WindowTitleHint);
            progress->grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/image-progress-dialog.png"));
        });
        ui_->Click("btnCreateImage");
        QCOMPARE(title, QStringLiteral("Create image"));
        QCOMPARE(detail, "Copying " + QString::fromStdString(volume.string()) + " to " +
                             QString::fromStdString((target / "disk_big.img").string()));
        QVERIFY(framed);
        // The line may end after the total or go on with more behind a dash, depending on the
        // moment it was read. The total is cut as well: 16,777,216 bytes are 16.7 million and show
        // as 16 MB, not 17.
        QVERIFY2(bytes.endsWith(QStringLiteral(" of 16 MB")) || bytes.contains(QStringLiteral(" of 16 MB - ")),
                 qPrintable(bytes));
    }

    void writeImageAnsweredNoLeavesTheTarget() {
        const auto targetPath = folder_ / "target.img";
        const std::vector<std::uint8_t> before(50'000, 0x11);
        WriteFileBytes(targetPath, before);
        ui_->OpenImage(targetPath);
        // Every confirm question is now answered No, so the command ends at the erase warning; the
        // single recorded question shows that the open dialog never came up.
        ui_->dialogs.confirmReply = false;
        ui_->Click("btnWriteImage");
        QCOMPARE(ui_->dialogs.questions.size(), 1);
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(ReadFileBytes(targetPath) == before);
    }
};

// As with the other test classes, gui_test_main takes ownership of the returned object.
QObject* NewImageCommandsTest() { return new ImageCommandsTest; }

#include "image_commands_test.moc"
