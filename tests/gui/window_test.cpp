// The window as a desktop user drives it beyond the original dialog: rows that restore from their own
// volume, whole-disk images, a window that grows, multi-select, sorting, the status line, the
// keyboard and mouse, dropped files, progress of a long restore and the open dialog's filters.
#include <sys/stat.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

#include "base/format_text.h"
#include "dlg_find.h"
#include "dlg_scan.h"
#include "gui_test_support.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

namespace {

// Stands between the parts of the status line; the expected texts below are joined with it.
const QString kSeparator = QStringLiteral("  \u00b7  ");

QString PathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it, so a test
// starts with a new window, empty dialog logs and its own folder. Most tests set a reply, press a
// button, then compare the recorded boxes, the status line or the hash of the restored file.
class WindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;
    std::filesystem::path folder_;

    void Scan(const std::string& fixture) { ScanFixture(*ui_, fixture); }
    // Finds the view row of a file the fixture's manifest describes and fills in its entry. The
    // call needs its full namespace, since the plain name would find this member again. Callers
    // check for a negative row before they use it.
    int KnownRow(const std::string& fixture, kestrova::testing::ManifestEntry& entry) const {
        return kestrova::gui::testing::KnownRow(*ui_, fixture, entry);
    }

    // A view row counts in the order shown, which sorting changes, so it goes through SourceRow to
    // the session's own index. The result is a value: a const reference bound to it keeps that
    // copy alive to the end of the scope, whatever the list does later.
    kestrova::FoundFile FileOfViewRow(int row) {
        auto* model = static_cast<FoundFileModel*>(ui_->Files()->model());
        return ui_->dialog->session().foundFiles().Copy(model->SourceRow(row));
    }

    // Takes the wording from the program's own formatter, so the status line tests check that the
    // count is there and right, not how it is phrased.
    static QString CountText(int rows) { return QString::fromStdU16String(kestrova::FormatCountMessage(rows)); }
    QString StatusLine() const { return ui_->Find<QLabel>("statusLine")->text(); }

    // visualRect answers in viewport coordinates, so clicks at this point must be sent to the
    // list's viewport and not to the list itself.
    QPoint CellCentre(int row, int column = 0) const {
        return ui_->Files()->visualRect(ui_->Files()->model()->index(row, column)).center();
    }

private slots:
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        // Mouse clicks and geometry checks need a window that is on the screen and laid out. If
        // this fails, Qt Test skips the test body.
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
        folder_ = kestrova::testing::TempDir("gui-window");
    }

    // Destroys the window here, before the next init builds another.
    void cleanup() { ui_.reset(); }

    void aRowRestoresFromTheVolumeItWasScannedFrom() {
        const auto scanned = kestrova::testing::FixtureImage("fat32-tree");
        const auto other = kestrova::testing::FixtureImage("ntfs-4k");
        Scan("fat32-tree");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow("fat32-tree", entry);
        QVERIFY(row >= 0);
        // Another image is opened and selected after the scan.
        ui_->OpenImage(other);
        // Makes sure the selection really moved away; otherwise a restore that read from the
        // selected disk would pass too.
        QCOMPARE(ui_->dialog->SelectedDisk(), other.string());
        // The status line names the volume the rows restore from.
        QVERIFY2(StatusLine().contains(kSeparator + PathText(scanned)), qPrintable(StatusLine()));

        const auto output = folder_ / "restored";
        // The reply must be set before the click, because the restore asks for its file name while
        // the click is being handled.
        ui_->dialogs.saveReply = PathText(output);
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        // The hash is what proves the source: the same row read from the other image would not
        // give these bytes.
        QCOMPARE(kestrova::testing::Sha256OfFile(output), entry.sha256);
    }

    void aWholeDiskOpensAtItsFirstReadablePartition() {
        const auto image = kestrova::testing::FixtureImage("disk-mbr");
        const QString path = PathText(image);
        ui_->OpenImage(image);
        // A partition is named by its image path, a # and its number, so the first one of disk.img
        // would be disk.img#1.
        QCOMPARE(ui_->dialog->SelectedDisk(), image.string() + "#1");

        // Scan on the whole disk's own row names its partitions instead of the bare refusal.
        QAbstractItemModel* disks = ui_->Disks()->model();
        // Both commands must give the same refusal. Each round selects the whole disk again,
        // because the round before left the first partition selected.
        for (const char* button : {"btnScan", "btnFind"}) {
            ui_->Disks()->selectionModel()->select(disks->index(0, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // The comparison below is with the entire log, so the box from the first button has to
            // go.
            ui_->dialogs.boxes.clear();
            // With no handler RunModal would answer Rejected, as if the user had closed the Find
            // dialog.
            ui_->dialogs.onModal = [](QDialog&) { return int(QDialog::Accepted); };
            ui_->Click(button);
            QCOMPARE(ui_->dialogs.boxes,
                     QStringList({"Error|critical|" + path +
                                  " holds a partition table; select one of its partitions to scan:\n" + path +
                                  "#1 (NTFS)\n" + path + "#2 (FAT32)"}));
            QCOMPARE(ui_->Files()->model()->rowCount(), 0);
            // The first partition a scan reads is selected, one key from its scan.
            QCOMPARE(ui_->dialog->SelectedDisk(), image.string() + "#1");
        }
    }

    // Qt Test calls this first and then runs the test of the same name once for each row, with
    // init and cleanup around each run. The column name must match the one in QFETCH.
    void theWindowGrowsWithItsLists_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("fat32") << "fat32-tree";
        QTest::newRow("ntfs") << "ntfs-4k";
    }

    void theWindowGrowsWithItsLists() {
        QFETCH(QString, fixture);
        // The sizes are taken before the resize; the checks below measure growth against them, not
        // against fixed pixel values.
        const QSize files = ui_->Files()->size();
        const QSize disks = ui_->Disks()->size();
        const QRect restore = ui_->Button("btnRestore")->geometry();
        const QRect create = ui_->Button("btnCreateImage")->geometry();
        ui_->dialog->resize(ui_->dialog->size() + QSize(400, 240));
        // The new layout arrives with later events, so this check retries until the client area is
        // 400 wider than its size hint. The plain comparisons after it rely on that wait.
        QTRY_COMPARE(ui_->Find<QWidget>("client")->width(), ui_->Find<QWidget>("client")->sizeHint().width() + 400);
        QCOMPARE(ui_->Files()->height(), files.height() + 240);
        QCOMPARE(ui_->Disks()->height(), disks.height() + 240);
        // The lists share the extra width: together they gain exactly 400, and the next check
        // makes sure the disk list gets part of it. The height isn't shared, so each gains the
        // full 240.
        QCOMPARE(ui_->Files()->width() + ui_->Disks()->width(), files.width() + disks.width() + 400);
        QVERIFY(ui_->Disks()->width() > disks.width());
        // The right-hand buttons stay at the right edge, the left-hand ones where they were.
        QCOMPARE(ui_->Button("btnRestore")->geometry(), restore.translated(400, 0));
        QCOMPARE(ui_->Button("btnCreateImage")->geometry(), create);
        QVERIFY(!ui_->Button("btnFind")->geometry().intersects(ui_->Files()->geometry()));

        Scan(fixture.toStdString());
        // The long name stands second and names every row: the long name, else the listed name.
        QHeaderView* columns = ui_->Files()->horizontalHeader();
        // logicalIndex turns a position on the screen into a model column, so this checks the
        // order the user sees, not the order of the enum.
        QCOMPARE(columns->logicalIndex(0), int(FoundFileModel::kName));
        QCOMPARE(columns->logicalIndex(1), int(FoundFileModel::kLongName));
        QAbstractItemModel* model = ui_->Files()->model();
        QVERIFY(model->rowCount() > 0);
        for (int row = 0; row < model->rowCount(); ++row) {
            const kestrova::FoundFile& file = FileOfViewRow(row);
            const QString expected = QString::fromStdU16String(file.longName.empty() ? file.name.str() : file.longName);
            QCOMPARE(model->index(row, FoundFileModel::kLongName).data().toString(), expected);
        }
        // The fixture name is part of the file name, so the two data rows write two pictures, such
        // as main-window-ntfs-4k.png.
        const QString shot = QStringLiteral(KESTROVA_SCREENSHOT_DIR "/main-window-") + fixture + ".png";
        QVERIFY(ui_->dialog->grab().save(shot));
    }

    // A second window is built under a font 1.6 times as large and compared with the one init
    // built under the ordinary font.
    void columnWidthsFollowTheFont() {
        const QFont before = QApplication::font();
        QFont large = before;
        large.setPointSizeF(before.pointSizeF() * 1.6);
        QApplication::setFont(large);
        MainDialogUnderTest big;
        // The font belongs to the whole application, so it goes back before the first check: a
        // failed QVERIFY returns at once and would leave the large font to the tests that follow.
        QApplication::setFont(before);
        QTableView* disks = big.Disks();
        const QFontMetrics cells(disks->font());
        const QFontMetrics headings(disks->horizontalHeader()->font());
        for (int column : {int(DiskListModel::kCapacity), int(DiskListModel::kFreeSpace)}) {
            // The width must be greater than the text, not equal to it, so a seven-digit capacity
            // still has some room around it.
            QVERIFY(disks->columnWidth(column) > cells.horizontalAdvance(QStringLiteral("4000787 MB")));
            QVERIFY(disks->columnWidth(column) > headings.horizontalAdvance(QStringLiteral("Free space")));
        }
        QVERIFY(big.Files()->columnWidth(FoundFileModel::kName) > ui_->Files()->columnWidth(FoundFileModel::kName));
    }

    void severalRowsRestoreIntoAFolder() {
        Scan("fat32-features");
        QTableView* files = ui_->Files();
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, CellCentre(0));
        // A plain click replaces the selection and Ctrl adds to it, which leaves rows 0 and 4
        // without those between them.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(4));
        QCOMPARE(ui_->dialog->SelectedFileRows(), (std::vector<std::size_t>{0, 4}));
        ui_->dialogs.folderReply = PathText(folder_);
        ui_->Click("btnRestore");
        // Two files lead to one folder question and no Save dialog for either of them.
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder"}));
        // The two selected rows are both accounted for: one restored and one possibly overwritten,
        // with nothing skipped or failed.
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Kestrova File Recovery|none|1 file restored, 1 restored possibly "
                                                  "overwritten, 0 skipped, 0 failed"}));
        // The file's folders are made again below the chosen one, so files from different folders
        // keep their places.
        QVERIFY(std::filesystem::is_regular_file(folder_ / "Projects/Kestrova Source/deep level/main program.cpp"));

        // Shift selects the range from the row clicked before.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, CellCentre(1));
        QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(3));
        QCOMPARE(ui_->dialog->SelectedFileRows(), (std::vector<std::size_t>{1, 2, 3}));
    }

    void aSingleRestoreKeepsTheModificationTime() {
        Scan("fat32-tree");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow("fat32-tree", entry);
        QVERIFY(row >= 0);
        const kestrova::FoundFile& file = FileOfViewRow(row);
        // A row without a Unix time would leave nothing to compare the file's time with.
        QVERIFY(file.hasUnixTime);
        const auto output = folder_ / "kept-time";
        ui_->dialogs.saveReply = PathText(output);
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        struct stat status {};
        QCOMPARE(::stat(output.c_str(), &status), 0);
        // Whole seconds are compared; the nanosecond part of the file's time is left out.
        QCOMPARE(static_cast<std::int64_t>(status.st_mtim.tv_sec), file.unixTime);
        QCOMPARE(kestrova::testing::Sha256OfFile(output), entry.sha256);
    }

    void sortingByAHeadingLeavesCountAndRestoresAlone() {
        Scan("ntfs-4k");
        const QStringList scanOrder = ui_->FileRowNames();
        QHeaderView* columns = ui_->Files()->horizontalHeader();
        // Clicks the middle of a heading as a user would. A section that starts at 100 and is 80
        // wide is clicked at x = 140; sectionViewportPosition already allows for horizontal
        // scrolling.
        auto clickHeading = [&](int column) {
            const int x = columns->sectionViewportPosition(column) + columns->sectionSize(column) / 2;
            QTest::mouseClick(columns->viewport(), Qt::LeftButton, {}, QPoint(x, columns->height() / 2));
        };
        clickHeading(FoundFileModel::kSize);
        QCOMPARE(columns->sortIndicatorSection(), int(FoundFileModel::kSize));
        // The direction of the first click isn't fixed here: it is read from the indicator, and
        // the order check and the second click follow from it.
        const bool ascending = columns->sortIndicatorOrder() == Qt::AscendingOrder;
        const int rows = ui_->Files()->model()->rowCount();
        QCOMPARE(rows, scanOrder.size());
        QVERIFY(ui_->FileRowNames() != scanOrder);
        // Starts at 1 so that each row has one before it. Equal sizes are allowed in either
        // direction.
        for (int row = 1; row < rows; ++row) {
            const auto previous = FileOfViewRow(row - 1).size, size = FileOfViewRow(row).size;
            QVERIFY(ascending ? previous <= size : previous >= size);
        }
        // One arg call fills both places of %1, so 12 rows give "12 of 12 rows shown".
        QVERIFY(StatusLine().startsWith(QStringLiteral("%1 of %1 rows shown").arg(rows)));

        // A sorted row restores its own file.
        kestrova::testing::ManifestEntry entry;
        // Looked up after the sort, so this is the row's present place. A restore that took it for
        // a scan-order index would write another file, and the hash would differ.
        const int row = KnownRow("ntfs-4k", entry);
        QVERIFY(row >= 0);
        const auto output = folder_ / "sorted-row";
        ui_->dialogs.saveReply = PathText(output);
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        QCOMPARE(kestrova::testing::Sha256OfFile(output), entry.sha256);

        // The other way round, then back to scan order.
        clickHeading(FoundFileModel::kSize);
        QCOMPARE(columns->sortIndicatorOrder(), ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
        // The third click on the same heading ends the sort: the indicator's section is -1 and the
        // rows stand as the scan found them.
        clickHeading(FoundFileModel::kSize);
        QCOMPARE(columns->sortIndicatorSection(), -1);
        QCOMPARE(ui_->FileRowNames(), scanOrder);
    }

    void theStatusLineShowsRowsVolumeAndFindText() {
        // Before a scan there is no count and no volume, so the line has just its first part.
        QCOMPARE(StatusLine(), QStringLiteral("0 of 0 rows shown"));
        const auto image = kestrova::testing::FixtureImage("fat32-tree");
        Scan("fat32-tree");
        const int all = ui_->Files()->model()->rowCount();
        QCOMPARE(StatusLine(), QStringLiteral("%1 of %1 rows shown").arg(all) + kSeparator + CountText(all) +
                                   kSeparator + PathText(image));

        // Plays the user in the Find dialog: types the name, accepts, and hands back the result
        // that accept has set, which RunModal returns to the command.
        ui_->dialogs.onModal = [](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("findName"))->setText(QStringLiteral("bin"));
            dialog.accept();
            return dialog.result();
        };
        ui_->Click("btnFind");
        const int found = ui_->Files()->model()->rowCount();
        // Both bounds matter: no rows would mean the search found nothing, and as many as before
        // would mean the name didn't filter.
        QVERIFY(found > 0 && found < all);
        // FAT32 compares upper-case short names: the filter shows as it was used.
        QCOMPARE(StatusLine(), QStringLiteral("%1 of %1 rows shown").arg(found) + kSeparator + CountText(found) +
                                   kSeparator + PathText(image) + kSeparator + QStringLiteral("Find: \"BIN\""));
    }

    void shortcutsReachTheCommands() {
        auto shortcut = [&](const char* action) { return ui_->Find<QAction>(action)->shortcut(); };
        QCOMPARE(shortcut("actionOpenImageFile"), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(shortcut("actionRefresh"), QKeySequence(Qt::Key_F5));
        QCOMPARE(shortcut("actionFindSpecifiedFile"), QKeySequence(Qt::CTRL | Qt::Key_F));
        QCOMPARE(shortcut("actionRecoverFile"), QKeySequence(Qt::CTRL | Qt::Key_S));

        // Qt delivers window shortcuts to the active window, so the key presses below need it to
        // be active first.
        ui_->dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ui_->dialog.get()));
        bool findAsked = false;
        // Notes which dialog came up and rejects it, so that Find leaves no search, box or
        // question behind for the checks that follow.
        ui_->dialogs.onModal = [&](QDialog& dialog) {
            findAsked = qobject_cast<CDlgFind*>(&dialog) != nullptr;
            return int(QDialog::Rejected);
        };
        // The keys go to the disk list, which shows that the shortcuts work from a child widget
        // and that the list doesn't keep them for itself.
        QTest::keyClick(ui_->Disks(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(findAsked);
        QTest::keyClick(ui_->Disks(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Error|critical|Select a file first!"}));
        // No openReply is set, so the dialog counts as cancelled; the recorded question is enough
        // to show that the command ran.
        QTest::keyClick(ui_->Disks(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(ui_->dialogs.questions.size(), 1);
        QVERIFY(ui_->dialogs.questions.constFirst().startsWith(QStringLiteral("open: ")));

        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-tree"));
        QVERIFY(ui_->dialog->SelectedDisk());
        // An image is selected before F5, so an empty selection afterwards shows that the refresh
        // happened.
        QTest::keyClick(ui_->Disks(), Qt::Key_F5);
        QVERIFY(!ui_->dialog->SelectedDisk());
    }

    void doubleClickAndContextMenuRestoreARow() {
        Scan("fat32-tree");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow("fat32-tree", entry);
        QVERIFY(row >= 0);
        QTableView* files = ui_->Files();

        const auto byDoubleClick = folder_ / "double-click";
        ui_->dialogs.saveReply = PathText(byDoubleClick);
        // A person's double-click: a press and release, then the double-click.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, CellCentre(row));
        QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, CellCentre(row));
        // Exactly one question: the plain click before the double-click starts no restore, and the
        // double-click starts one, not two.
        QCOMPARE(ui_->dialogs.questions.size(), 1);
        QCOMPARE(kestrova::testing::Sha256OfFile(byDoubleClick), entry.sha256);

        const auto byMenu = folder_ / "context-menu";
        ui_->dialogs.saveReply = PathText(byMenu);
        ui_->SelectFileRow(row);
        // Sends the list's own signal in place of a right click. The test runs on after it, so the
        // menu must open without blocking; one that waited for its choice would hold the test
        // here.
        emit files->customContextMenuRequested(CellCentre(row));
        auto* menu = ui_->Find<QMenu>("fileListMenu");
        QTRY_VERIFY(menu->isVisible());
        // The popup is closed first, and then its action is triggered directly, so the test
        // doesn't depend on where the entry stands in the menu.
        menu->hide();
        ui_->Find<QAction>("actionContextRestore")->trigger();
        QCOMPARE(kestrova::testing::Sha256OfFile(byMenu), entry.sha256);
    }

    void droppingAnImageFileOpensIt() {
        const auto image = kestrova::testing::FixtureImage("fat32-tree");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(PathText(image))});
        // sendEvent delivers the event before it returns, so the accepted flag can be read on the
        // next line. The events only point to the mime data, which therefore has to outlive them.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui_->dialog.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui_->dialog.get(), &drop);
        QCOMPARE(ui_->Disks()->model()->rowCount(), 1);
        // The dropped image is listed and also selected, so a scan could follow at once.
        QCOMPARE(ui_->dialog->SelectedDisk(), image.string());

        // Text that is not a file is not taken.
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QDragEnterEvent notFiles(QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui_->dialog.get(), &notFiles);
        QVERIFY(!notFiles.isAccepted());
    }

    void aLargeRestoreShowsProgressAndCancelRemovesItsOutput() {
        Scan("ntfs-4k");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow("ntfs-4k", entry);
        QVERIFY(row >= 0);
        // Names are read in view order, the order in which KnownRow counts.
        const QString name = ui_->FileRowNames()[row];
        // Every restore counts as large here.
        ui_->dialog->session().restoreProgressBytes = 0;

        const auto whole = folder_ / "whole";
        ui_->dialogs.saveReply = PathText(whole);
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        // The progress dialog outlives the restore, hidden and with its last texts, so it can be
        // read now. The same pointer serves the second restore below.
        CDlgScan* progress = ui_->dialog->progressDialog();
        QVERIFY(progress != nullptr);
        QCOMPARE(progress->Detail(), QStringLiteral("Restoring ") + name + QStringLiteral(" - 100%"));
        // The amount line counts the file's bytes to its end.
        QVERIFY2(
            progress->BytesLine().contains(QRegularExpression(QStringLiteral("^([0-9.]+) of \\1 (bytes|KB|MB|GB)"))),
            qPrintable(progress->BytesLine()));
        QCOMPARE(progress->windowTitle(), QStringLiteral("Restore file"));
        QVERIFY(!progress->isVisible());
        QCOMPARE(kestrova::testing::Sha256OfFile(whole), entry.sha256);

        const auto cancelled = folder_ / "cancelled";
        ui_->dialogs.saveReply = PathText(cancelled);
        bool shown = false;
        QString processing;
        // Runs at the restore's first pump, as a click on Cancel would.
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            // The results are stored and checked after the click, because a failed QVERIFY in the
            // lambda would return from the lambda alone and the test would go on.
            shown = progress->isVisible();
            processing = progress->findChild<QLabel*>(QStringLiteral("scanText"))->text();
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("scanCancel")), Qt::LeftButton);
        });
        ui_->Click("btnRestore");
        QVERIFY(shown);
        QCOMPARE(processing, QStringLiteral("Processing..."));
        QVERIFY(!progress->isVisible());
        // The part written before the cancel is deleted, so no half file is left under the chosen
        // name.
        QVERIFY(!std::filesystem::exists(cancelled));
        // The user asked for the cancel, so no box reports it.
        QVERIFY(ui_->dialogs.boxes.isEmpty());
    }

    void aScanSaysWhatItIsDoing() {
        const auto image = kestrova::testing::FixtureImage("ntfs-4k");
        ui_->OpenImage(image);
        QString detail;
        // The scan runs inside the click below, and the timer fires when the scan first handles
        // events. Reading the text there catches it in the middle of the scan.
        QTimer::singleShot(0, ui_->dialog.get(), [&] { detail = ui_->dialog->progressDialog()->Detail(); });
        ui_->Click("btnScan");
        const int rows = ui_->Files()->model()->rowCount();
        QVERIFY2(detail.startsWith(QStringLiteral("Scanning ") + PathText(image) + QStringLiteral(" - ")),
                 qPrintable(detail));
        // The number before "found" depends on how far the scan had come, so just the two ends of
        // the text are fixed.
        QVERIFY2(detail.endsWith(QStringLiteral(" found")), qPrintable(detail));
        QVERIFY(rows > 0);
    }

    void deepScanListsOrphanedFoldersAndRestoresThem() {
        const std::string fixture = "fat32-orphans";
        const QString orphanFolder = QStringLiteral("/(orphaned folder 6)");
        // Collects the folder of each listed row afresh at every call, so the same lambda serves
        // before and after the deep scan.
        auto folders = [&] {
            QStringList texts;
            for (const kestrova::RowView& file : ui_->dialog->session().foundFiles())
                texts << QString::fromStdU16String(std::u16string(file.folder));
            return texts;
        };
        // The plain scan's offer of the deep scan is declined: the orphans wait for the menu's.
        ui_->dialogs.confirmReply = false;
        Scan(fixture);
        ui_->dialogs.confirmReply = true;
        // Without this check, the folder's presence after the deep scan wouldn't show that the
        // deep scan found it.
        QVERIFY(!folders().contains(orphanFolder));

        ui_->Find<QAction>("actionDeepScan")->trigger();
        // A short scan that listed rows: its count on the status line.
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY2(StatusLine().contains(CountText(ui_->Files()->model()->rowCount())), qPrintable(StatusLine()));
        QVERIFY2(folders().contains(orphanFolder), qPrintable(folders().join(", ")));
        // An orphan row restores its own bytes, found by its long name.
        int row = -1;
        for (int view = 0; view < ui_->Files()->model()->rowCount(); ++view)
            if (FileOfViewRow(view).longName == u"Long holiday notes.txt") row = view;
        QVERIFY(row >= 0);
        QCOMPARE(QString::fromStdU16String(FileOfViewRow(row).folder), orphanFolder);
        const auto output = folder_ / "holiday";
        ui_->dialogs.saveReply = PathText(output);
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        QVERIFY2(ui_->dialogs.boxes.isEmpty(), qPrintable(ui_->dialogs.boxes.join("; ")));
        // The digest is written out here, since this row is found by name and not through a
        // manifest entry.
        QCOMPARE(kestrova::testing::Sha256OfFile(output),
                 std::string("1612f403c23dfd6678f248e8b872dcc0d270e3c191ab1f16b315ca9efc5a3d59"));
    }

    void aSingleRestoreSuggestsTheLongName() {
        Scan("fat32-features");
        int row = -1;
        for (int view = 0; view < ui_->Files()->model()->rowCount(); ++view)
            if (FileOfViewRow(view).longName == u"Quarterly report.txt") row = view;
        QVERIFY(row >= 0);
        // The two names must differ, or the suggested name below wouldn't show which of them was
        // used.
        QVERIFY(FileOfViewRow(row).name.view() != u"Quarterly report.txt");
        const auto output = folder_ / "quarterly";
        ui_->dialogs.saveReply = PathText(output);
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        // The entire list is compared, so a second question would fail here as well.
        QCOMPARE(ui_->dialogs.questions, QStringList({"save: Quarterly report.txt [All files(*.*)]"}));
        QCOMPARE(kestrova::testing::Sha256OfFile(output),
                 std::string("096fa70b33dd8ee445b37de58abb23194c449cc2e8ff593ff8993f41a12b45fb"));
    }

    void theWindowShrinksForASmallScreen() {
        Scan("fat32-features");
        ui_->dialog->resize(100, 100);
        // A request for 100 by 100 stops at the window's minimum of 760 by 480.
        QTRY_COMPARE(ui_->dialog->size(), QSize(760, 480));
        const QRect client = ui_->Find<QWidget>("client")->rect();
        const QRect disks = ui_->Disks()->geometry(), files = ui_->Files()->geometry();
        QVERIFY(!disks.intersects(files));
        // Grows by each button that passes, so a button is checked against both lists and the
        // buttons before it; the third, for example, against two lists and two buttons.
        QList<QRect> taken = {disks, files};
        for (const char* name : {"btnCreateImage", "btnWriteImage", "btnRefresh", "btnScan", "btnFind", "btnRestore"}) {
            const QRect button = ui_->Button(name)->geometry();
            QVERIFY2(client.contains(button), name);
            for (const QRect& other : taken) QVERIFY2(!button.intersects(other), name);
            taken << button;
        }
        for (const QRect& list : {disks, files}) {
            QVERIFY(client.contains(list));
            QVERIFY(list.height() > 100);
        }
        // The lists keep the original proportion of 177 to 415.
        QVERIFY2(std::abs(disks.width() * 415.0 / (files.width() * 177.0) - 1.0) < 0.05,
                 qPrintable(QStringLiteral("%1 %2").arg(disks.width()).arg(files.width())));
        QVERIFY(ui_->Find<QLabel>("statusLine")->geometry().bottom() < ui_->dialog->height());
        // The disk list's path keeps at least two fifths of its width.
        QVERIFY(ui_->Disks()->columnWidth(DiskListModel::kDisk) >= ui_->Disks()->viewport()->width() * 2 / 5);
        QVERIFY(ui_->dialog->grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/main-window-small.png")));
    }

    void everyColumnIsInViewAtTheDefaultSize() {
        // Gives the right edge of the last column on the screen. Taking the maximum makes the
        // order of the columns irrelevant, and the positions don't depend on scrolling.
        auto rightEdges = [&] {
            QHeaderView* columns = ui_->Files()->horizontalHeader();
            int right = 0;
            for (int column = 0; column < FoundFileModel::kColumnCount; ++column)
                right = std::max(right, columns->sectionPosition(column) + columns->sectionSize(column));
            return right;
        };
        QVERIFY(rightEdges() <= ui_->Files()->viewport()->width());
        Scan("fat32-features");
        // A vertical scroll bar takes width from the viewport. This makes sure the next check is
        // made with the bar in place, unless the list is too short to need one.
        QVERIFY(ui_->Files()->verticalScrollBar()->isVisible() || ui_->Files()->model()->rowCount() < 10);
        QVERIFY2(rightEdges() <= ui_->Files()->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(rightEdges()).arg(ui_->Files()->viewport()->width())));
        // A smaller window keeps every column in view; a larger one widens them again.
        ui_->dialog->resize(760, 480);
        QTRY_COMPARE(ui_->dialog->size(), QSize(760, 480));
        QVERIFY(rightEdges() <= ui_->Files()->viewport()->width());
        ui_->dialog->resize(1400, 800);
        QTRY_COMPARE(ui_->dialog->size(), QSize(1400, 800));
        QVERIFY(rightEdges() <= ui_->Files()->viewport()->width());
        // Fitting alone would also hold for columns that stayed narrow, so they must fill more
        // than nine tenths: in a viewport of 900 the edge has to lie from 811 to 900.
        QVERIFY(rightEdges() > ui_->Files()->viewport()->width() * 9 / 10);
        // Names lose their middle, not their ending.
        QCOMPARE(ui_->Files()->textElideMode(), Qt::ElideMiddle);
        // The disk list drops the start of a long path and keeps its end, where the file name and
        // the partition number are.
        QCOMPARE(ui_->Disks()->textElideMode(), Qt::ElideLeft);
    }

    void cellTooltipsGiveTheWholePathAndTheExactSize() {
        Scan("fat32-features");
        QAbstractItemModel* model = ui_->Files()->model();
        int row = -1;
        for (int view = 0; view < model->rowCount(); ++view)
            if (FileOfViewRow(view).longName == u"main program.cpp") row = view;
        QVERIFY(row >= 0);
        const kestrova::FoundFile& file = FileOfViewRow(row);
        // Reads the text straight from the model's tooltip role, so no mouse has to hover over the
        // cell.
        auto tip = [&](int column) { return model->index(row, column).data(Qt::ToolTipRole).toString(); };
        QCOMPARE(tip(FoundFileModel::kLongName),
                 QStringLiteral("/Projects/Kestrova Source/deep level/main program.cpp"));
        // Both name columns give the full path, but this one ends in the listed name where the
        // other ends in the long one.
        QCOMPARE(tip(FoundFileModel::kName),
                 QStringLiteral("/Projects/Kestrova Source/deep level/") + QString::fromStdU16String(file.name.str()));
        QCOMPARE(tip(FoundFileModel::kFolder), QStringLiteral("/Projects/Kestrova Source/deep level"));
        QCOMPARE(tip(FoundFileModel::kSize), QStringLiteral("3,000 bytes"));
    }

    void gptPartitionsShowTheirSize() {
        ui_->OpenImage(kestrova::testing::FixtureImage("disk-gpt"));
        QAbstractItemModel* disks = ui_->Disks()->model();
        QStringList capacities;
        // Collects one text per row in list order, so a missing, extra or misplaced row fails the
        // comparison as a wrong size does.
        for (int row = 0; row < disks->rowCount(); ++row) capacities << disks->index(row, 1).data().toString();
        QCOMPARE(capacities, QStringList({"83 MB", "20 MB", "37 MB", "4 MB"}));
    }

    void aContainerNoLibraryReadsIsRefusedWithItsReason() {
        // The file is chosen through the Open dialog's prepared reply, so the refusal takes the
        // same way to the user as for a file picked by hand.
        ui_->dialogs.openReply = PathText(kestrova::testing::FixtureFile("containers/zstd.qcow2"));
        ui_->Find<QAction>("actionOpenImageFile")->trigger();
        QCOMPARE(ui_->dialogs.boxes,
                 QStringList({"Error|critical|This qcow2 image is compressed with zstd, which Kestrova can't read; "
                              "convert it with qemu-img convert -c -O qcow2"}));
        // A refused file leaves no row behind in the disk list.
        QCOMPARE(ui_->Disks()->model()->rowCount(), 0);
    }

    void aTextFileIsRefusedAsNoVolume() {
        const auto text = folder_ / "notes.txt";
        // Every byte is the letter x, so there is no boot sector or image header to recognise
        // anywhere in the file.
        WriteFileBytes(text, std::vector<std::uint8_t>(19'000, 'x'));
        ui_->dialogs.openReply = PathText(text);
        ui_->Find<QAction>("actionOpenImageFile")->trigger();
        QCOMPARE(ui_->dialogs.boxes,
                 QStringList({"Kestrova File Recovery|none|This is neither a disk nor an image file"}));
        QCOMPARE(ui_->Disks()->model()->rowCount(), 0);
    }

    void aCancelledScanSaysWhereItStopped() {
        const auto image = kestrova::testing::FixtureImage("ntfs-4k");
        ui_->OpenImage(image);
        QString title;
        // Runs inside the scan that the click below starts, when the scan first handles events.
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            CDlgScan* progress = ui_->dialog->progressDialog();
            title = progress->windowTitle();
            // Sets the position by hand just before the cancel, so the status line has a known
            // percentage to report, however fast the scan runs.
            progress->SetProgressPos(54);
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("scanCancel")), Qt::LeftButton);
        });
        ui_->Click("btnScan");
        QCOMPARE(title, QStringLiteral("Scan disk"));
        // Cancelled before it listed a row: the count in its box, and no offer of the deep scan.
        QCOMPARE(ui_->dialogs.boxes.size(), 1);
        QVERIFY(ui_->dialogs.questions.isEmpty());
        // The note is the last part of the line, after the count and the volume.
        QVERIFY2(StatusLine().endsWith(kSeparator + QStringLiteral("cancelled at 54%")), qPrintable(StatusLine()));
        // The next scan that lists its rows takes the note away.
        ui_->Click("btnScan");
        QVERIFY2(!StatusLine().contains(QStringLiteral("cancelled")), qPrintable(StatusLine()));
    }

    void theProgressDetailIsOneLineCutInTheMiddle() {
        ScriptedDialogs dialogs;
        CDlgMain owner(dialogs, [] { return std::vector<DiskListRow>{}; });
        // Declared after its owner, so it is destroyed first and takes itself off the owner's
        // child list; the other way round the owner would delete an object on the stack.
        CDlgScan progress(&owner);
        progress.ShowProgress(true);
        // The path has 15 + 200 + 9 = 224 characters, too long for the line, with a recognisable
        // start and end.
        const QString longPath =
            QStringLiteral("/media/someone/") + QString(200, QLatin1Char('d')) + QStringLiteral("/card.img");
        progress.SetDetail(QStringLiteral("Scanning ") + longPath + QStringLiteral("\nrest"));
        // Detail gives back the text as it was set, line break included; only DetailShown is
        // shortened.
        QCOMPARE(progress.Detail(), QStringLiteral("Scanning ") + longPath + QStringLiteral("\nrest"));
        const QString shown = progress.DetailShown();
        QVERIFY(!shown.contains('\n'));
        // The line break has become a space, and both ends of the text are still there; the next
        // check finds the ellipsis that replaces the middle.
        QVERIFY2(shown.startsWith(QStringLiteral("Scanning /media")) && shown.endsWith(QStringLiteral("card.img rest")),
                 qPrintable(shown));
        QVERIFY(shown.contains(QChar(0x2026)));
        // The first number is just under 1.2 times 2^30, and the line says 1.1: the amount is cut,
        // not rounded up, so it doesn't run ahead of the bytes done. The total, 16 << 30, is
        // exactly 16 GB.
        progress.SetBytes(1288490188, 16ull << 30);
        QCOMPARE(progress.BytesLine(), QStringLiteral("1.1 of 16 GB"));
        progress.ShowProgress(false);
    }

    void openImageOffersTheDiskImageFilters() {
        // With no openReply the dialog ends as cancelled, and its filter text stays in the log.
        // Two semicolons separate the filters in Qt's format.
        ui_->Find<QAction>("actionOpenImageFile")->trigger();
        QCOMPARE(
            ui_->dialogs.questions,
            QStringList(
                {"open: Image Files (*.img *.imz);;Disk images (*.img *.dd *.raw *.E01 *.vhd *.vhdx *.vmdk *.qcow2);;"
                 "All files (*)"}));
    }
};

// Lets code outside this file create the test without seeing the class. The object comes from new
// with no parent, so the caller has to delete it.
QObject* NewWindowTest() { return new WindowTest; }

#include "window_test.moc"
