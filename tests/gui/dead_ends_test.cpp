// Where a scan leaves the user with nothing: the next step is offered in place of the bare
// count, and the filters of the last list never hide the new one's rows.
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include "core/imaging_loop_device.h"
#include "disk_source.h"
#include "disks/disk_list.h"
#include "filter_bar.h"
#include "gui_test_support.h"
#include "host/messages.h"
#include "imaging/byte_amount_text.h"
#include "window_fit.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

namespace {

const QString kDeepScanQuestion =
    QStringLiteral("confirm: Kestrova File Recovery|none|") + QString::fromUtf16(kestrova::messages::kOfferDeepScan);
const QString kSearchQuestion = QStringLiteral("confirm: Error|critical|") +
                                QString::fromUtf16(kestrova::messages::kUnsupported) + QStringLiteral("\n\n") +
                                QString::fromUtf16(kestrova::messages::kOfferLostPartitionSearch);

}  // namespace

class DeadEndsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;

    QStringList DiskRowTexts() const {
        QStringList texts;
        for (const DiskListRow& row : static_cast<DiskListModel*>(ui_->Disks()->model())->rows())
            texts << QString::fromStdString(row.disk.path);
        return texts;
    }
    QLineEdit* FilterText() const { return ui_->Find<QLineEdit>("filterText"); }

private slots:
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
        // Keys and focus go to the active window only.
        ui_->dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ui_->dialog.get()));
    }

    void cleanup() { ui_.reset(); }

    // A quick format leaves the folders empty; the deep scan finds the pictures in the free space.
    void aQuickFormattedCardOffersTheDeepScan() {
        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-quick-format"));
        ui_->dialogs.confirmReplies = {true};
        ui_->Click("btnScan");
        QCOMPARE(ui_->dialogs.questions, QStringList({kDeepScanQuestion}));
        QVERIFY2(ui_->dialogs.boxes.isEmpty(), qPrintable(ui_->dialogs.boxes.join("; ")));
        QVERIFY(ui_->Files()->model()->rowCount() > 0);
        bool picture = false;
        for (const QString& name : ui_->FileRowNames())
            picture = picture || name.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive);
        QVERIFY2(picture, qPrintable(ui_->FileRowNames().join(", ")));
    }

    void noToTheDeepScanLeavesTheEmptyList() {
        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-quick-format"));
        ui_->dialogs.confirmReplies = {false};
        ui_->Click("btnScan");
        QCOMPARE(ui_->dialogs.questions, QStringList({kDeepScanQuestion}));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QCOMPARE(ui_->Files()->model()->rowCount(), 0);
    }

    // A Find text narrowed the scan: an empty list says nothing of the volume, so the original box.
    void aFindThatListsNothingOffersNothing() {
        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-tree"));
        ui_->dialogs.onModal = [](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("findName"))->setText(QStringLiteral("no-such-name"));
            dialog.accept();
            return dialog.result();
        };
        ui_->Click("btnFind");
        QVERIFY(ui_->dialogs.questions.isEmpty());
        QCOMPARE(ui_->dialogs.boxes, QStringList({QStringLiteral("Kestrova File Recovery|none|0 files found")}));
    }

    // A disk whose table was zeroed reads as no file system; its volumes are still there.
    void aZeroedTableDiskOffersTheSearchForLostPartitions() {
        const auto disk = kestrova::testing::FixtureImage("disk-zeroed-table");
        ui_->OpenImage(disk);
        const QString name = QString::fromStdString(disk.string());
        auto foundRows = [&] {
            QStringList found;
            for (const QString& row : DiskRowTexts())
                if (row.startsWith(name + '@')) found << row;
            return found;
        };
        // Selecting the image ran the quick search: its volumes are listed before any scan.
        const QStringList quick = foundRows();
        QVERIFY2(quick.size() >= 2, qPrintable(DiskRowTexts().join(", ")));
        const int before = ui_->Disks()->model()->rowCount() - static_cast<int>(quick.size());
        ui_->dialogs.confirmReplies = {true};
        ui_->Click("btnScan");
        QCOMPARE(ui_->dialogs.questions, QStringList({kSearchQuestion}));
        const QStringList found = foundRows();
        QVERIFY2(found.size() >= 2, qPrintable(DiskRowTexts().join(", ")));
        QCOMPARE(ui_->Disks()->model()->rowCount(), before + found.size());
    }

    void noToTheSearchLeavesTheDiskList() {
        ui_->OpenImage(kestrova::testing::FixtureImage("disk-zeroed-table"));
        const QStringList before = DiskRowTexts();
        ui_->dialogs.confirmReplies = {false};
        ui_->Click("btnScan");
        QCOMPARE(ui_->dialogs.questions, QStringList({kSearchQuestion}));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QCOMPARE(DiskRowTexts(), before);
    }

    // The filters of the last list would hide the new one's rows behind a count that says more.
    void aNewScanClearsTheFilterBar() {
        ScanFixture(*ui_, "fat32-tree");
        const int all = ui_->Files()->model()->rowCount();
        FilterText()->setText(QStringLiteral("no-row-has-this"));
        QCOMPARE(ui_->Files()->model()->rowCount(), 0);
        ui_->Click("btnScan");
        QVERIFY(FilterText()->text().isEmpty());
        QCOMPARE(ui_->Files()->model()->rowCount(), all);
        QVERIFY2(ui_->dialog->StatusText().startsWith(QStringLiteral("%1 of %1 rows shown").arg(all)),
                 qPrintable(ui_->dialog->StatusText()));
    }

    void theClearButtonAndItsKeyShowEveryRow() {
        ScanFixture(*ui_, "fat32-tree");
        const int all = ui_->Files()->model()->rowCount();
        FilterText()->setText(QStringLiteral("no-row-has-this"));
        QTest::mouseClick(ui_->Find<QPushButton>("filterClear"), Qt::LeftButton);
        QCOMPARE(ui_->Files()->model()->rowCount(), all);
        FilterText()->setText(QStringLiteral("no-row-has-this"));
        auto* key = ui_->Find<QAction>("actionClearFilter");
        QCOMPARE(key->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
        key->trigger();
        QCOMPARE(ui_->Files()->model()->rowCount(), all);
    }

    // The deep scan beside the filters, not only in the Scan menu.
    void theFilterBarsDeepScanButtonRunsTheDeepScan() {
        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-orphans"));
        QTest::mouseClick(ui_->Find<QPushButton>("btnDeepScan"), Qt::LeftButton);
        QVERIFY(ui_->dialogs.questions.isEmpty());
        bool orphan = false;
        for (const kestrova::RowView& file : ui_->dialog->session().foundFiles())
            orphan = orphan || file.folder.starts_with(u"/(orphaned folder");
        QVERIFY(orphan);
    }

    // The first restore opens in a folder of its own, made only when taken; the next opens where
    // the last one went.
    void saveDialogsOpenInTheFolderLastUsed() {
        QSettings().remove(QStringLiteral("folders/lastUsed"));
        const auto folder = kestrova::testing::TempDir("gui-start-folder");
        const QString recovered = QString::fromStdString((folder / "Recovered").string());
        const QString elsewhere = QString::fromStdString((folder / "elsewhere").string());
        std::filesystem::create_directories(folder / "elsewhere");
        ui_->dialog->windowLayer().recoveredFolder = recovered;
        ScanFixture(*ui_, "fat32-tree");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow(*ui_, "fat32-tree", entry);
        QVERIFY(row >= 0);
        ui_->SelectFileRow(row);
        ui_->dialogs.saveReply = elsewhere + QStringLiteral("/first.bin");
        ui_->Click("btnRestore");
        ui_->dialogs.saveReply = elsewhere + QStringLiteral("/second.bin");
        ui_->Click("btnRestore");
        QCOMPARE(ui_->dialogs.startFolders, QStringList({recovered, elsewhere}));
        // Offered and not taken: nothing is left of it.
        QVERIFY(!std::filesystem::exists(folder / "Recovered"));
        QVERIFY(std::filesystem::exists(folder / "elsewhere" / "second.bin"));

        // Taken, it stays, and is the next dialog's folder.
        QSettings().remove(QStringLiteral("folders/lastUsed"));
        ui_->dialogs.saveReply = recovered + QStringLiteral("/third.bin");
        ui_->Click("btnRestore");
        QVERIFY(std::filesystem::exists(folder / "Recovered" / "third.bin"));
        ui_->dialogs.folderReply.reset();
        ui_->Find<QAction>("actionExportList")->trigger();
        QCOMPARE(ui_->dialogs.startFolders.constLast(), recovered);
    }

    // A row whose clusters all belong to other files now: the user is asked, and No is the default.
    void aRowAtNoConditionAsksBeforeItIsRestored() {
        ScanFixture(*ui_, "fat32-tree");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow(*ui_, "fat32-tree", entry);
        QVERIFY(row >= 0);
        auto* model = static_cast<FoundFileModel*>(ui_->Files()->model());
        kestrova::FoundFileIndex& rows = ui_->dialog->session().foundFiles();
        kestrova::FoundFile file = rows.Copy(model->SourceRow(row));
        file.conditionPercent = 0;
        rows.Set(model->SourceRow(row), file);
        ui_->SelectFileRow(row);
        const auto output = kestrova::testing::TempDir("gui-no-condition") / "out.bin";
        ui_->dialogs.saveReply = QString::fromStdString(output.string());
        ui_->dialogs.confirmReplies = {false};
        ui_->Click("btnRestore");
        const QString question = QStringLiteral("confirm: Confirmation|warning|") +
                                 QString::fromUtf16(kestrova::messages::kRestoreNoFreeClusters) +
                                 QStringLiteral(" [No]");
        QCOMPARE(ui_->dialogs.questions, QStringList({question}));
        QVERIFY(!std::filesystem::exists(output));
        ui_->dialogs.questions.clear();
        ui_->dialogs.confirmReplies = {true};
        ui_->Click("btnRestore");
        QCOMPARE(ui_->dialogs.questions.constFirst(), question);
        QVERIFY(std::filesystem::exists(output));
    }

    // A single restore says that it worked and where the file went.
    void aSingleRestoreSaysWhereItWent() {
        ScanFixture(*ui_, "fat32-tree");
        kestrova::testing::ManifestEntry entry;
        const int row = KnownRow(*ui_, "fat32-tree", entry);
        QVERIFY(row >= 0);
        ui_->SelectFileRow(row);
        const auto folder = kestrova::testing::TempDir("gui-restored");
        ui_->dialogs.saveReply = QString::fromStdString((folder / "kept.bin").string());
        ui_->Click("btnRestore");
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        const QString said = QStringLiteral("Restored kept.bin (%1) to %2")
                                 .arg(QString::fromStdU16String(kestrova::FormatByteAmount(entry.size)),
                                      QString::fromStdString(folder.string()));
        QVERIFY2(ui_->dialog->StatusText().contains(said), qPrintable(ui_->dialog->StatusText()));
        // Its link opens the folder in the file manager, and goes with the next scan.
        auto* link = ui_->Find<QLabel>("openFolderLink");
        QVERIFY(link->isVisible());
        emit link->linkActivated(QStringLiteral("folder"));
        QCOMPARE(ui_->dialogs.openedFolders, QStringList({QString::fromStdString(folder.string())}));
        ui_->Click("btnScan");
        QVERIFY(!link->isVisible());
    }

    // A batch restore ends with its summary box and the same link to the folder it wrote into.
    void aBatchRestoreLinksItsFolder() {
        ScanFixture(*ui_, "fat32-tree");
        const auto folder = kestrova::testing::TempDir("gui-batch-restored");
        ui_->dialogs.folderReply = QString::fromStdString(folder.string());
        ui_->Find<QAction>("actionRestoreAll")->trigger();
        QCOMPARE(ui_->dialogs.boxes.size(), 1);
        QVERIFY2(ui_->dialogs.boxes.constFirst().contains(QStringLiteral(" restored")),
                 qPrintable(ui_->dialogs.boxes.constFirst()));
        auto* link = ui_->Find<QLabel>("openFolderLink");
        QVERIFY(link->isVisible());
        emit link->linkActivated(QStringLiteral("folder"));
        QCOMPARE(ui_->dialogs.openedFolders, QStringList({QString::fromStdString(folder.string())}));
    }

    // A cancelled folder chooser restored nothing: no link.
    void aCancelledBatchRestoreOffersNoLink() {
        ScanFixture(*ui_, "fat32-tree");
        ui_->dialogs.folderReply.reset();
        ui_->Find<QAction>("actionRestoreAll")->trigger();
        QVERIFY(!ui_->Find<QLabel>("openFolderLink")->isVisible());
    }

    // The date filter speaks the list's format, opens where the rows' dates are, and has presets.
    void theDateFilterOpensAtTheRowsAndTakesTheListsFormat() {
        ScanFixture(*ui_, "fat32-tree");
        QAbstractItemModel* model = ui_->Files()->model();
        QDate newest;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString time = model->index(row, FoundFileModel::kTime).data().toString();
            const QDate date = QDate::fromString(time.left(10), QStringLiteral("yyyy.MM.dd"));
            if (date.isValid() && (!newest.isValid() || date > newest)) newest = date;
            // The Time column is wide enough for its text.
            QVERIFY2(
                ui_->Files()->columnWidth(FoundFileModel::kTime) > ui_->Files()->fontMetrics().horizontalAdvance(time),
                qPrintable(time));
        }
        QVERIFY(newest.isValid());
        auto* from = ui_->Find<QDateEdit>("filterModifiedFrom");
        QShowEvent shown;
        QCoreApplication::sendEvent(from->calendarWidget(), &shown);
        QCOMPARE(from->calendarWidget()->yearShown(), newest.year());
        QCOMPARE(from->calendarWidget()->monthShown(), newest.month());
        // The edit writes a date as the Time column does, so that one typed as the list shows it is taken.
        from->setDate(newest);
        QCOMPARE(from->text(), newest.toString(QStringLiteral("yyyy.MM.dd")));
        from->setDate(from->minimumDate());

        auto* preset = ui_->Find<QComboBox>("filterDatePreset");
        const int lastWeek = preset->findText(QStringLiteral("Last 7 days"));
        QVERIFY(lastWeek > 0);
        preset->setCurrentIndex(lastWeek);
        emit preset->activated(lastWeek);
        QCOMPARE(from->date(), QDate::currentDate().addDays(-6));
        QCOMPARE(ui_->Find<QDateEdit>("filterModifiedTo")->date(), QDate::currentDate());
        QVERIFY2(ui_->dialog->StatusText().contains(QStringLiteral("Filter: ")), qPrintable(ui_->dialog->StatusText()));
        ui_->Find<QPushButton>("filterClear")->click();
        QCOMPARE(preset->currentIndex(), 0);
        QCOMPARE(model->rowCount(), static_cast<int>(ui_->dialog->session().foundFiles().size()));
    }

    // Two sticks of one maker keep their labels in a narrow list, and the device path stays whole.
    void diskNamesKeepTheirPathAndLoseTheirMiddle_data() {
        QTest::addColumn<QString>("room");  // the text whose width the column has
        QTest::addColumn<QString>("starts");
        QTest::addColumn<QString>("ends");
        const QString text = QStringLiteral("/dev/sdb1 - SanDisk Cruzer Blade 16 GB - CAMERA (FAT16)");
        QTest::newRow("Fits") << text << text << text;
        QTest::newRow("DescriptionCut") << QStringLiteral("/dev/sdb1 - SanDisk Cruz CAMERA")
                                        << QStringLiteral("/dev/sdb1 - San") << QStringLiteral("(FAT16)");
        QTest::newRow("PathCut") << QStringLiteral("b1 - SanD") << QStringLiteral("\u2026") << QStringLiteral("sdb1");
    }

    void diskNamesKeepTheirPathAndLoseTheirMiddle() {
        QFETCH(QString, room);
        QFETCH(QString, starts);
        QFETCH(QString, ends);
        const QString text = QStringLiteral("/dev/sdb1 - SanDisk Cruzer Blade 16 GB - CAMERA (FAT16)");
        const QFontMetrics metrics(ui_->Disks()->font());
        const int width = metrics.horizontalAdvance(room);
        const QString shown = ElideDiskName(text, QStringLiteral("/dev/sdb1"), metrics, width);
        QVERIFY2(shown.startsWith(starts) && shown.endsWith(ends), qPrintable(shown));
        QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
        if (room != text) QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    }

    // At the smallest window the filter bar wraps its controls instead of cutting them off.
    void theFilterBarFitsTheSmallestWindow() {
        ui_->dialog->resize(760, 480);
        QTRY_COMPARE(ui_->dialog->size(), QSize(760, 480));
        auto* bar = ui_->Find<FilterBar>("filterBar");
        for (QWidget* control : bar->findChildren<QWidget*>()) {
            if (!control->isVisibleTo(bar)) continue;
            const QRect inBar(control->mapTo(bar, QPoint(0, 0)), control->size());
            QVERIFY2(bar->rect().contains(inBar),
                     qPrintable(control->objectName() + QStringLiteral(" at %1,%2 %3x%4 in %5x%6")
                                                            .arg(inBar.x())
                                                            .arg(inBar.y())
                                                            .arg(inBar.width())
                                                            .arg(inBar.height())
                                                            .arg(bar->width())
                                                            .arg(bar->height())));
            QVERIFY2(control->width() >= control->minimumSizeHint().width(), qPrintable(control->objectName()));
        }
    }

    // Tab walks the window as it reads: the disk list, the filter bar, the file list, the buttons.
    void tabFollowsTheLayout() {
        QStringList walked;
        QWidget* at = ui_->Disks();
        do {
            if (at->focusPolicy() & Qt::TabFocus && at->isVisibleTo(ui_->dialog.get()) && !at->objectName().isEmpty())
                walked << at->objectName();
            at = at->nextInFocusChain();
        } while (at != ui_->Disks() && walked.size() < 40);
        const QStringList expected = {
            "listDisks",        "filterText",       "filterType",   "filterCondition", "filterClear",
            "btnDeepScan",      "filterSizeFrom",   "filterSizeTo", "filterSizeUnit",  "filterModifiedFrom",
            "filterModifiedTo", "filterDatePreset", "listFiles",    "btnCreateImage",  "btnWriteImage",
            "btnRefresh",       "btnScan",          "btnFind",      "btnRestore"};
        QStringList named;
        for (const QString& name : walked)
            if (expected.contains(name)) named << name;
        QCOMPARE(named, expected);
    }

    // A loop device attached without partitions: its table's entries are listed under it.
    void aLoopDeviceWithoutPartitionDevicesListsItsTableEntries() {
        const auto file = kestrova::testing::TempDir("gui-loop") / "disk.img";
        std::filesystem::copy_file(kestrova::testing::FixtureImage("disk-mbr"), file);
        std::string whyNot;
        auto loop = kestrova::testing::LoopDevice::Attach(file, whyNot);
        if (!loop) QSKIP(whyNot.c_str());
        std::vector<DiskListRow> rows(1);
        rows[0].disk.path = loop->path();
        AddTableRowsOfLoopDevices(rows);
        QStringList paths;
        for (const DiskListRow& row : rows)
            paths << QString::fromStdString(row.disk.path +
                                            (row.disk.description.empty() ? "" : " " + row.disk.description));
        const QString device = QString::fromStdString(loop->path());
        QCOMPARE(paths, QStringList({device, device + "#1 NTFS", device + "#2 FAT32"}));
    }

    // Selecting a device reads it only once a command of the user's has opened it: before that,
    // no password prompt and no read of a disk that may be failing; after, its lost volumes are
    // listed under it as an image's are, unless a rescue image was made of it (a failing disk).
    void aDeviceIsSearchedOnSelectionOnlyOnceACommandHasOpenedIt_data() {
        QTest::addColumn<bool>("rescued");
        QTest::newRow("AfterAScan") << false;
        QTest::newRow("AfterARescueImage") << true;
    }
    void aDeviceIsSearchedOnSelectionOnlyOnceACommandHasOpenedIt() {
        QFETCH(bool, rescued);
        const auto file = kestrova::testing::TempDir("gui-loop-zeroed") / "disk.img";
        std::filesystem::copy_file(kestrova::testing::FixtureImage("disk-zeroed-table"), file);
        std::string whyNot;
        auto loop = kestrova::testing::LoopDevice::Attach(file, whyNot);
        if (!loop) QSKIP(whyNot.c_str());
        const std::string device = loop->path();
        ScriptedDialogs dialogs;
        CDlgMain dialog(dialogs, [device] {
            auto row = kestrova::DiskRowForPath(device);
            return row.ok() ? std::vector<DiskListRow>{DiskListRow{row.value()}} : std::vector<DiskListRow>{};
        });
        auto* disks = dialog.findChild<QTableView*>(QStringLiteral("listDisks"));
        auto* model = static_cast<DiskListModel*>(disks->model());
        QCOMPARE(model->rowCount(), 1);
        auto select = [&] {
            disks->selectionModel()->clearSelection();
            disks->selectionModel()->select(model->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        auto foundVolumes = [&] {
            int found = 0;
            for (const DiskListRow& row : model->rows()) found += row.disk.path.starts_with(device + '@') ? 1 : 0;
            return found;
        };
        select();
        QCOMPARE(foundVolumes(), 0);
        // The scan opens the device; No to the search it offers.
        dialogs.confirmReplies = {false};
        dialog.OnScanDisk();
        QCOMPARE(dialogs.questions, QStringList({kSearchQuestion}));
        QCOMPARE(foundVolumes(), 0);
        // The rescue image's folder chooser is cancelled: the disk is known to fail all the same.
        if (rescued) dialog.OnCreateRescueImage();
        select();
        if (rescued)
            QCOMPARE(foundVolumes(), 0);
        else
            QVERIFY2(foundVolumes() >= 2, qPrintable(QString::number(model->rowCount())));
    }

    // The list with the keyboard focus is framed; a report list's rows draw no frame of their own.
    void theFocusedListIsFramed() {
        auto* frame = ui_->Find<QFocusFrame>("listFocusFrame");
        QVERIFY(frame != nullptr);
        ui_->Files()->setFocus();
        QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(ui_->Files()));
        QVERIFY(frame->isVisible());
        ui_->Disks()->setFocus();
        QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(ui_->Disks()));
        ui_->Button("btnScan")->setFocus();
        QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(nullptr));
    }

    // Help says what each scan does and what the condition means, and lists the window's keys.
    void helpHasGettingStartedAndTheKeys() {
        ui_->Find<QAction>("actionGettingStarted")->trigger();
        QCOMPARE(ui_->dialogs.boxes.size(), 1);
        const QString started = ui_->dialogs.boxes.takeFirst();
        QVERIFY2(started.startsWith(QStringLiteral("Getting started|information|")), qPrintable(started));
        for (const char* part : {"Scan disk reads", "Deep scan also reads", "Search for lost partitions",
                                 "Condition is the share", "0% (red)"})
            QVERIFY2(started.contains(QLatin1String(part)), part);
        ui_->Find<QAction>("actionKeyboardShortcuts")->trigger();
        QCOMPARE(ui_->dialogs.boxes.size(), 1);
        const QString keys = ui_->dialogs.boxes.takeFirst();
        for (const QString& line :
             {QStringLiteral("Ctrl+D\tStart scanning"), QStringLiteral("Ctrl+Shift+F\tClear filter"),
              QStringLiteral("F5\tRefresh"), QStringLiteral("F1\tGetting started")})
            QVERIFY2(keys.contains(line), qPrintable(keys));
    }

    // The first window on a small laptop screen: the Restore button and the status line stay on it.
    void theFirstWindowFitsTheAvailableScreen_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("expected");
        const QSize part(1216, 670), minimum(760, 480);
        QTest::newRow("Screen1024x600WithAPanel") << part << QRect(0, 27, 1024, 573) << QSize(1024, 543);
        QTest::newRow("Screen1366x768") << part << QRect(0, 0, 1366, 740) << QSize(1216, 670);
        QTest::newRow("LargeScreen") << part << QRect(0, 0, 2560, 1400) << part;
        QTest::newRow("ScreenBelowTheMinimum") << part << QRect(0, 0, 640, 480) << QSize(640, 450);
        QTest::newRow("WantedBelowTheMinimum") << QSize(300, 200) << QRect(0, 0, 1920, 1050) << minimum;
    }

    void theFirstWindowFitsTheAvailableScreen() {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QSize, expected);
        QCOMPARE(FitToScreen(wanted, QSize(760, 480), available, QMargins(0, 30, 0, 0)), expected);
    }

    // The application's window on the test screen (800 x 600) fits it.
    void theApplicationsWindowOpensWithinItsScreen() {
        ui_->dialog->FitFirstWindowToScreen();
        const QRect available = ui_->dialog->screen()->availableGeometry();
        QVERIFY(ui_->dialog->width() <= available.width());
        QVERIFY(ui_->dialog->height() <= available.height());
    }

    // The condition shows as a colour beside its number, and its tooltip says what it means.
    void theConditionHasAColourMarkAndAMeaning_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QColor>("mark");
        QTest::addColumn<QString>("meaningStart");
        QTest::newRow("Whole") << 100 << QColor(0x2e, 0x9d, 0x3a) << "100%: every cluster";
        QTest::newRow("PartlyTaken") << 40 << QColor(0xe0, 0x9b, 0x1a) << "40%: only this share";
        QTest::newRow("AllTaken") << 0 << QColor(0xd0, 0x33, 0x2c) << "0%: none of the file's clusters";
    }

    void theConditionHasAColourMarkAndAMeaning() {
        QFETCH(int, percent);
        QFETCH(QColor, mark);
        QFETCH(QString, meaningStart);
        ScanFixture(*ui_, "fat32-tree");
        auto* model = static_cast<FoundFileModel*>(ui_->Files()->model());
        kestrova::FoundFileIndex& rows = ui_->dialog->session().foundFiles();
        kestrova::FoundFile file = rows.Copy(model->SourceRow(0));
        file.conditionPercent = static_cast<std::int8_t>(percent);
        rows.Set(model->SourceRow(0), file);
        const QModelIndex cell = model->index(0, FoundFileModel::kCondition);
        QCOMPARE(cell.data(Qt::DecorationRole).value<QColor>(), mark);
        QVERIFY2(cell.data(Qt::ToolTipRole).toString().startsWith(meaningStart),
                 qPrintable(cell.data(Qt::ToolTipRole).toString()));
    }

    // Enter or a double-click on a disk scans it.
    void enterOrADoubleClickOnADiskScansIt() {
        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-tree"));
        ui_->Disks()->setFocus();
        QTest::keyClick(ui_->Disks(), Qt::Key_Return);
        const int rows = ui_->Files()->model()->rowCount();
        QVERIFY(rows > 0);
        ui_->dialog->session().BeginListing();
        QCOMPARE(ui_->Files()->model()->rowCount(), 0);
        const QRect cell = ui_->Disks()->visualRect(ui_->Disks()->model()->index(0, 0));
        // A view takes a double-click on the cell its press went to.
        QTest::mousePress(ui_->Disks()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseRelease(ui_->Disks()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(ui_->Disks()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCOMPARE(ui_->Files()->model()->rowCount(), rows);
    }

    // After a scan the keys are the list's: Left then Enter can't reach Write image.
    void focusReturnsToTheFileListAfterAScan() {
        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-tree"));
        ui_->Button("btnScan")->setFocus();
        ui_->Click("btnScan");
        QCOMPARE(ui_->dialog->focusWidget(), static_cast<QWidget*>(ui_->Files()));
    }
};

QObject* NewDeadEndsTest() { return new DeadEndsTest; }

#include "dead_ends_test.moc"
