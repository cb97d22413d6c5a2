// The keys and the ways out of the main window: Enter restores the selected row and Esc does
// nothing, closing with a scan's rows asks first, closing while a command runs is refused, the
// Menu key opens a row's menu, the buttons show the focus and their keys, and a file named on
// the command line opens as a dropped one does.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include "dlg_scan.h"
#include "gui_test_support.h"
#include "recovery_app.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

namespace {

// Sends keys, close requests and command-line names to the main dialog and checks whether it stays
// open, what it asks and what it writes. Most tests first scan the fat32-tree fixture to get file
// rows, then put the focus on a list and send it a key, since keys go to the widget named in the
// call. Questions and boxes are recorded by the scripted dialogs, and the scan helper empties both
// lists, so counts start at zero. Events during a running copy are sent from a zero timer queued
// before the command starts.
QString PathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The recorded form of the question, with the row count filled in. It spells the plural only, so
// it fits counts above 1.
QString CloseQuestion(int rows) {
    return QStringLiteral(
               "confirm: Confirmation|warning|Close Kestrova? The %1 deleted files found will have to be "
               "found again. [No]")
        .arg(rows);
}

}  // namespace

class KeyboardAndCloseTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;
    std::filesystem::path folder_;

    void Scan(const std::string& fixture) { ScanFixture(*ui_, fixture); }
    // The call must be fully qualified: inside the class the member's name hides the free
    // function. The entry is filled in only when the result is not -1.
    int KnownRow(const std::string& fixture, kestrova::testing::ManifestEntry& entry) const {
        return kestrova::gui::testing::KnownRow(*ui_, fixture, entry);
    }

private slots:
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
        folder_ = kestrova::testing::TempDir("gui-keys");
    }

    void cleanup() { ui_.reset(); }

    void enterOnAFileRowRestoresItAndTheWindowStays() {
        Scan("fat32-tree");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow("fat32-tree", entry);
        // A row of -1 would leave the entry empty and the hash comparison below without meaning.
        QVERIFY(row >= 0);
        const auto output = folder_ / "by-enter";
        ui_->dialogs.saveReply = PathText(output);
        // Selecting does not move the keyboard focus, so the focus is set separately.
        ui_->SelectFileRow(row);
        ui_->Files()->setFocus();
        QTest::keyClick(ui_->Files(), Qt::Key_Return);
        // One question, the save dialog: Enter goes straight to restoring without a confirmation.
        QCOMPARE(ui_->dialogs.questions.size(), 1);
        QVERIFY(ui_->dialogs.questions.constFirst().startsWith(QStringLiteral("save: ")));
        // The restored bytes are checked against the manifest's hash, so this covers the content
        // and not just that a file appeared.
        QCOMPARE(kestrova::testing::Sha256OfFile(output), entry.sha256);
        QVERIFY(ui_->dialog->isVisible());
        // The keypad's Enter does the same.
        const auto again = folder_ / "by-keypad-enter";
        // A new path, so the second hash cannot be met by the file from the first restore.
        ui_->dialogs.saveReply = PathText(again);
        // Qt reports the keypad's key as Key_Enter and the main one as Key_Return, so the list has
        // to handle both.
        QTest::keyClick(ui_->Files(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(kestrova::testing::Sha256OfFile(again), entry.sha256);
        QVERIFY(ui_->dialog->isVisible());
    }

    void enterElsewhereAndEscapeLeaveTheWindowOpen() {
        Scan("fat32-tree");
        // Taken after the scan and compared at the end, to show that the keys neither rescan nor
        // empty the list.
        const int rows = ui_->Files()->model()->rowCount();
        ui_->Disks()->setFocus();
        QTest::keyClick(ui_->Disks(), Qt::Key_Return);
        QTest::keyClick(ui_->Disks(), Qt::Key_Escape);
        ui_->Files()->setFocus();
        QTest::keyClick(ui_->Files(), Qt::Key_Escape);
        // Enter on the file list with no row selected restores nothing.
        ui_->Files()->selectionModel()->clearSelection();
        QTest::keyClick(ui_->Files(), Qt::Key_Return);
        QVERIFY(ui_->dialog->isVisible());
        QVERIFY(ui_->dialogs.questions.isEmpty());
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QCOMPARE(ui_->Files()->model()->rowCount(), rows);
    }

    // QtTest runs the test function once for each row added here, with a fresh window every time.
    void closingWithAScansRowsAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit") << "exit";
        QTest::newRow("CloseBox") << "close";
    }

    void closingWithAScansRowsAsksFirst() {
        QFETCH(QString, how);
        Scan("fat32-tree");
        // The number in the question is the session's count of found files; the view is expected
        // to show the same number of rows.
        const int rows = static_cast<int>(ui_->dialog->session().foundFiles().size());
        QVERIFY(rows > 1);
        // Reads the way of closing from the data row, so that Exit and the close box are held to
        // the same behaviour.
        auto closeWindow = [&] {
            if (how == QStringLiteral("exit"))
                ui_->Find<QAction>("actionExit")->trigger();
            else
                ui_->dialog->close();
        };
        ui_->dialogs.confirmReply = false;
        closeWindow();
        QCOMPARE(ui_->dialogs.questions, QStringList({CloseQuestion(rows)}));
        QVERIFY(ui_->dialog->isVisible());
        // After No the rows must still be there, as the question was about losing them.
        QCOMPARE(ui_->Files()->model()->rowCount(), rows);

        ui_->dialogs.confirmReply = true;
        closeWindow();
        // The list was not emptied in between, so 2 means that the second attempt asked once more.
        QCOMPARE(ui_->dialogs.questions.size(), 2);
        QVERIFY(!ui_->dialog->isVisible());
    }

    void closingAnEmptyListAsksNothing() {
        // No scan has run, so there are no found files to lose and the window closes at once.
        ui_->Find<QAction>("actionExit")->trigger();
        QVERIFY(ui_->dialogs.questions.isEmpty());
        QVERIFY(!ui_->dialog->isVisible());
    }

    void closingWhileACommandRunsIsRefusedAndTheCommandEnds() {
        const auto volume = folder_ / "big.img";
        // Large enough that the copy is still under way when the queued lambda runs.
        WriteFileBytes(volume, PatternBytes(16 * 1024 * 1024, 5));
        ui_->OpenImage(volume);
        const auto target = folder_ / "out";
        std::filesystem::create_directory(target);
        ui_->dialogs.folderReply = PathText(target);
        bool runningAfter = false;
        // The close box, Exit and Esc at the copy's first pump.
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            // Three ways out are tried in a row while the copy waits for this lambda to return.
            ui_->dialog->close();
            ui_->Find<QAction>("actionExit")->trigger();
            QTest::keyClick(ui_->dialog.get(), Qt::Key_Escape);
            // Read inside the lambda, because the command is over by the time the click returns.
            runningAfter = ui_->dialog->IsLongCommandRunning() && ui_->dialog->progressDialog()->isVisible();
        });
        ui_->Click("btnCreateImage");
        QVERIFY(runningAfter);
        const auto image = target / "disk_big.img";
        // The single box is the copy's own success message; the refused attempts add none.
        QCOMPARE(ui_->dialogs.boxes,
                 QStringList({"Kestrova File Recovery|none|Image file '" + PathText(image) + "' has been saved."}));
        // The full 16 MB show that the attempts to close did not cut the copy short.
        QCOMPARE(std::filesystem::file_size(image), std::uintmax_t{16 * 1024 * 1024});
        // Handles events for a while, so that a close merely put off until after the copy would
        // show up in the next check.
        QTest::qWait(50);
        QVERIFY(ui_->dialog->isVisible());
    }

    void theMenuKeyAndShiftF10OpenTheRowsMenu_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Stored as plain ints to suit the int columns; the test turns them back into Qt's key and
        // modifier types.
        QTest::newRow("MenuKey") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("ShiftF10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }

    void theMenuKeyAndShiftF10OpenTheRowsMenu() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Scan("fat32-tree");
        auto* menu = ui_->Find<QMenu>("fileListMenu");
        ui_->Files()->setFocus();
        // No row selected: no menu.
        QTest::keyClick(ui_->Files(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!menu->isVisible());
        ui_->SelectFileRow(1);
        QTest::keyClick(ui_->Files(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Retried for a while, as the menu need not be open when the key click returns.
        QTRY_VERIFY(menu->isVisible());
        // The menu opens on the selected row.
        const QRect row = ui_->Files()->visualRect(ui_->Files()->model()->index(1, 0));
        // The menu's position is global and the row's rectangle is in viewport coordinates, so one
        // has to be converted before comparing.
        const QPoint at = ui_->Files()->viewport()->mapFromGlobal(menu->pos());
        // One row height of leeway around the row's middle: for a row 20 pixels high, up to 20
        // above or below passes.
        QVERIFY2(std::abs(at.y() - row.center().y()) <= row.height(), qPrintable(QString::number(at.y())));
        menu->hide();
        // The platform's keyboard context-menu event that may follow the key opens nothing more.
        QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(1, 1), QPoint(1, 1));
        QApplication::sendEvent(ui_->Files()->viewport(), &keyboard);
        QVERIFY(!menu->isVisible());
    }

    void theButtonsShowTheFocusAndTheirKeys() {
        QStringList tips;
        for (const char* name : {"btnCreateImage", "btnWriteImage", "btnRefresh", "btnScan", "btnFind", "btnRestore"})
            tips << ui_->Button(name)->toolTip();
        QCOMPARE(tips, QStringList({"Create image (Ctrl+I)", "Write image (Ctrl+Shift+I)", "Refresh (F5)",
                                    "Scan disk (Ctrl+D)", "Find file (Ctrl+F)", "Restore file (Ctrl+S)"}));

        CIconButton* scan = ui_->Button("btnScan");
        // Moves the focus off the button first, so the first picture surely lacks the frame.
        ui_->Disks()->setFocus();
        const QImage without = scan->grab().toImage();
        scan->setFocus(Qt::TabFocusReason);
        QVERIFY(scan->hasFocus());
        const QImage with = scan->grab().toImage();
        QVERIFY(with != without);
        // The frame is drawn in the caption's colour, along the frame's top line.
        const QRect frame = scan->FocusFrameRect();
        // The pixels are compared by exact colour, so it is taken from the button's own palette.
        const QRgb pen = scan->palette().color(QPalette::ButtonText).rgb();
        int drawn = 0;
        const qreal ratio = with.devicePixelRatio();
        // The frame is in logical units and the image in device pixels: at a ratio of 2, x = 5 is
        // read at pixel 10.
        for (int x = frame.left(); x <= frame.right(); ++x)
            if (with.pixel(QPoint(int(x * ratio), int(frame.top() * ratio))) == pen) ++drawn;
        // More than a quarter of the line has to match, so a line with gaps passes: for a width of
        // 80, at least 21 pixels.
        QVERIFY2(drawn > frame.width() / 4, qPrintable(QString::number(drawn)));
    }

    void aFileOnTheCommandLineOpensAsADroppedOne() {
        // The program name in front and the option are dropped; the other names stay in their
        // order.
        QCOMPARE(CommandLineFiles({"kestrova", "--verbose", "disk.img", "other.img"}),
                 QStringList({"disk.img", "other.img"}));
        const auto image = kestrova::testing::FixtureImage("fat32-tree");
        OpenCommandLineFiles(*ui_->dialog, {PathText(image)});
        // The dialog starts without any disk rows, so the one row is the opened file, and it is
        // also the selected one.
        QCOMPARE(ui_->Disks()->model()->rowCount(), 1);
        QCOMPARE(ui_->dialog->SelectedDisk(), image.string());
    }
};

// The object has no parent; whoever calls this owns it.
QObject* NewKeyboardAndCloseTest() { return new KeyboardAndCloseTest; }

#include "keyboard_and_close_test.moc"
