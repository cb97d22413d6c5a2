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
        folder_ = kestrova::testing::TempDir("gui-image");
    }

    void cleanup() { ui_.reset(); }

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
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder"}));
        const auto image = target / "disk_card.img";
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Kestrova File Recovery|none|Image file '" +
                                                  QString::fromStdString(image.string()) + "' has been saved."}));
        QVERIFY(ReadFileBytes(image) == bytes);
        QVERIFY(!ui_->dialog->progressDialog()->isVisible());
    }

    void createImageFolderCancelledDoesNothing() {
        const auto volume = folder_ / "card.img";
        WriteFileBytes(volume, PatternBytes(70'000, 2));
        ui_->OpenImage(volume);
        ui_->dialogs.folderReply.reset();
        ui_->Click("btnCreateImage");
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder"}));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(!ui_->dialog->progressDialog());
    }

    void cancelDuringCreateImageRemovesThePartialImage() {
        const auto volume = folder_ / "big.img";
        WriteFileBytes(volume, PatternBytes(16 * 1024 * 1024, 3));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());

        bool refused = false;
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            CDlgScan* progress = ui_->dialog->progressDialog();
            QVERIFY(progress && progress->isVisible());
            progress->grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/progress-dialog.png"));
            // A second long command while this one runs is refused: no dialog, no box.
            ui_->Click("btnWriteImage");
            refused = ui_->dialogs.questions.size() == 1;
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("scanCancel")), Qt::LeftButton);
            QVERIFY(!progress->isVisible());
        });
        ui_->Click("btnCreateImage");
        QVERIFY(refused);
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(!std::filesystem::exists(target / "disk_big.img"));
        QVERIFY(!ui_->dialog->IsLongCommandRunning());
    }

    void closingDuringAnOperationCancelsItThenCloses() {
        const auto volume = folder_ / "big.img";
        WriteFileBytes(volume, PatternBytes(16 * 1024 * 1024, 5));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());
        // Esc (or the close box) at the first pump of the copy.
        QTimer::singleShot(0, ui_->dialog.get(), [&] { QTest::keyClick(ui_->dialog.get(), Qt::Key_Escape); });
        ui_->Click("btnCreateImage");
        QVERIFY(!std::filesystem::exists(target / "disk_big.img"));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        // The dialog closes once the copy has returned, not under it.
        QVERIFY(ui_->dialog->isVisible());
        QTRY_VERIFY(!ui_->dialog->isVisible());
    }

    void rescueImageOfAHealthyVolumeSaysNoByteWasLost() {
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
        QVERIFY(std::filesystem::exists(target / "disk_card.map"));
        QVERIFY(!ui_->dialog->progressDialog()->isVisible());
    }

    void rescueShowsRescuedAndBadBytesUnderProcessingAndCancelKeepsTheMap() {
        const auto volume = folder_ / "big.img";
        WriteFileBytes(volume, PatternBytes(16 * 1024 * 1024, 7));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = QString::fromStdString(target.string());

        QString text, detail;
        int heightWithDetail = 0;
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            CDlgScan* progress = ui_->dialog->progressDialog();
            QVERIFY(progress && progress->isVisible());
            text = progress->findChild<QLabel*>(QStringLiteral("scanText"))->text();
            detail = progress->Detail();
            heightWithDetail = progress->height();
            progress->grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/rescue-progress-dialog.png"));
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("scanCancel")), Qt::LeftButton);
        });
        ui_->Find<QAction>("actionCreateRescueImage")->trigger();
        QCOMPARE(text, QStringLiteral("Processing..."));
        QVERIFY2(detail.startsWith(QStringLiteral("Rescued ")) && detail.contains(QStringLiteral(", bad 0 bytes\nat ")),
                 qPrintable(detail));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(std::filesystem::exists(target / "disk_big.img"));
        QVERIFY(std::filesystem::exists(target / "disk_big.map"));
        // The next operation's dialog has no second line and its own height again.
        CDlgScan* progress = ui_->dialog->progressDialog();
        progress->ShowProgress(true);
        QVERIFY(progress->Detail().isEmpty());
        QVERIFY(progress->height() < heightWithDetail);
        progress->ShowProgress(false);
    }

    void writeImageCopiesTheImageOverTheTarget() {
        const auto targetPath = folder_ / "target.img";
        WriteFileBytes(targetPath, std::vector<std::uint8_t>(200'000, 0xEE));
        const auto source = folder_ / "source.imz";
        const auto image = PatternBytes(100'000, 4);
        WriteFileBytes(source, image);
        ui_->OpenImage(targetPath);

        ui_->dialogs.openReply = QString::fromStdString(source.string());
        ui_->Click("btnWriteImage");
        QCOMPARE(ui_->dialogs.questions,
                 QStringList({"confirm: Confirmation|warning|Current disk data will be erased. Be sure the proper "
                              "disk image will be used. Continue?",
                              "open: Image Files (*.img *.imz);;Disk images (*.img *.imz *.dd *.raw *.bin *.iso);;"
                              "All files (*)"}));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        auto written = ReadFileBytes(targetPath);
        QCOMPARE(written.size(), std::size_t{200'000});
        QVERIFY(std::equal(image.begin(), image.end(), written.begin()));
        QVERIFY(std::all_of(written.begin() + 100'000, written.end(), [](std::uint8_t byte) { return byte == 0xEE; }));
    }

    void writeImageAnsweredNoLeavesTheTarget() {
        const auto targetPath = folder_ / "target.img";
        const std::vector<std::uint8_t> before(50'000, 0x11);
        WriteFileBytes(targetPath, before);
        ui_->OpenImage(targetPath);
        ui_->dialogs.confirmReply = false;
        ui_->Click("btnWriteImage");
        QCOMPARE(ui_->dialogs.questions.size(), 1);
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(ReadFileBytes(targetPath) == before);
    }
};

QObject* NewImageCommandsTest() { return new ImageCommandsTest; }

#include "image_commands_test.moc"
