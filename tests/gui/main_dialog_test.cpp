// The main dialog driven as a person drives it: select a disk row (a fixture image opened as a
// row), press Scan disk, Find file, Restore file; the selection errors; the refusal of a
// command started from inside a running scan; and the layout at the default font.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include "base/format_text.h"
#include "dlg_about.h"
#include "dlg_find.h"
#include "dlg_scan.h"
#include "gui_test_support.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

namespace {

// The count message of a scan that listed this many rows.
QString CountText(qsizetype rows) { return QString::fromStdU16String(kestrova::FormatCountMessage(rows)); }

}  // namespace

// Works the main dialog through its buttons and menu actions and checks what it lists, says, asks
// and writes. A fresh MainDialogUnderTest is made before each test and dropped after it, so no
// rows or recorded messages carry over. Its scripted dialogs stand in for the modal ones: they
// record boxes and questions and give back the reply a test has set beforehand. The usual path
// opens an image, which also selects its row, scans it, and matches a listed name to the fixture's
// manifest, whose hash then judges the restored file. Tests whose optional fixture is absent are
// skipped.
class MainDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;

    // Opens the fixture as a disk row and scans it; false (with the test skipped) without it.
    bool ScanFixture(const std::string& name) {
        auto image = OptionalFixture(name);
        // The skip itself is left to the caller: QSKIP returns only from the function it stands
        // in, so from here the test would run on.
        if (!image) return false;
        // Opening the image leaves its row selected, which the scan button needs; without a
        // selection it would only report an error.
        ui_->OpenImage(*image);
        ui_->Click("btnScan");
        return true;
    }

private slots:
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        // The tests send mouse clicks and look at focus, geometry and visibility, so the window
        // has to be on screen before they start.
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
    }

    // Qt Test runs this after a failed or skipped test too, so the next one never meets an old
    // window.
    void cleanup() { ui_.reset(); }

    void opensWithTheMenusAndNothingSelected() {
        CDlgMain& dialog = *ui_->dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kestrova File Recovery"));
        // The window opens at the original size and may grow and be maximized.
        QCOMPARE(ui_->Find<QWidget>("client")->size(), ui_->Find<QWidget>("client")->sizeHint());
        // A window of fixed size would have equal minimum and maximum sizes.
        QVERIFY(dialog.maximumSize().width() > dialog.minimumSize().width());
        QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

        // The original menus in the original order with the added items after; "&" marks mnemonics.
        QStringList menus, mnemonics;
        // Gathers two things in one walk: a line of text per menu, with "-" for a separator, and
        // the mnemonics for the check of duplicates below.
        for (QAction* menu : ui_->Find<QMenuBar>("menuBar")->actions()) {
            QStringList items;
            for (QAction* item : menu->menu()->actions()) {
                QString text = item->text();
                // The menu's own text is joined to the letter, so the same letter may serve in two
                // menus but not twice in one. This has to run before the next line, which takes
                // the "&" out of the text. An item without "&" counts with its first letter, since
                // indexOf gives -1 and mid then starts at 0.
                if (!item->isSeparator()) mnemonics << text.mid(text.indexOf('&') + 1, 1).toLower() + menu->text();
                items << (item->isSeparator() ? "-" : text.remove('&'));
            }
            menus << QString(menu->text()).remove('&') + ": " + items.join(", ");
        }
        // Compares whole lines, so a moved separator, a renamed item or a lost "..." fails as
        // surely as a missing item.
        QCOMPARE(
            menus,
            QStringList({
                "File: Create image..., Recover image..., -, Recover file..., -, Open image file..., "
                "Create rescue image..., Restore all..., Export list..., Save scan..., Open scan..., Search for lost "
                "partitions..., -, Exit",
                "Scan: Start scanning, Find specified file..., -, Deep scan...",
                "View: Preview, Folder tree, Thumbnails",
                "Help: About..., -, Getting started..., Keyboard shortcuts...",
            }));
        // Every item has a mnemonic of its own within its menu.
        QCOMPARE(QSet<QString>(mnemonics.begin(), mnemonics.end()).size(), mnemonics.size());

        // Adds the alignment to the heading, " >" for right and " <" for anything else, so one
        // list comparison checks texts, order and alignment.
        auto headings = [](QTableView* view) {
            QStringList texts;
            for (int column = 0; column < view->model()->columnCount(); ++column) {
                const auto align = view->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
                texts << view->model()->headerData(column, Qt::Horizontal).toString() +
                             ((align & Qt::AlignRight) ? " >" : " <");
            }
            return texts;
        };
        QCOMPARE(headings(ui_->Disks()), QStringList({"Disk <", "Capacity >", "Free space >"}));
        QCOMPARE(headings(ui_->Files()),
                 QStringList({"Deleted file <", "Size >", "Time <", "Folder <", "Long name <", "Condition >"}));
        // Several files may be selected at once, but only one disk, the one the commands work on.
        QCOMPARE(ui_->Files()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(ui_->Disks()->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(ui_->Disks()->selectionBehavior(), QAbstractItemView::SelectRows);

        // The keyboard starts in the disk list, with no row selected.
        QCOMPARE(dialog.focusWidget(), ui_->Disks());
        QVERIFY(!dialog.SelectedDisk());
    }

    void nothingOverlapsAndNoCaptionIsCut() {
        const char* names[] = {"btnCreateImage", "btnWriteImage", "btnRefresh", "btnScan", "btnFind", "btnRestore"};
        // Starts with the two lists and grows by each button once it has passed, so every button
        // is held against the lists and the buttons before it.
        QList<QRect> taken = {ui_->Disks()->geometry(), ui_->Files()->geometry()};
        QVERIFY(!taken[0].intersects(taken[1]));
        const QRect client = ui_->Find<QWidget>("client")->rect();
        for (const char* name : names) {
            CIconButton* button = ui_->Button(name);
            QVERIFY2(client.contains(button->geometry()), name);
            for (const QRect& other : taken) QVERIFY2(!button->geometry().intersects(other), name);
            taken << button->geometry();
            // The caption, wrapped at the room beside the picture, fits in that room.
            const QRect room = button->CaptionRect();
            // The rectangle returned may be larger than the room when the wrapped caption does not
            // fit; contains then fails, which is how a cut caption is found.
            const QRect needed =
                button->fontMetrics().boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, button->text());
            QVERIFY2(room.contains(needed), name);
        }
        for (QTableView* view : {ui_->Disks(), ui_->Files()}) QVERIFY(client.contains(view->geometry()));
    }

    void selectADiskFirst() {
        for (const char* button : {"btnScan", "btnCreateImage", "btnWriteImage"}) {
            // Emptied for each button, so that the comparison sees the one box this click brought
            // up.
            ui_->dialogs.boxes.clear();
            ui_->Click(button);
            // A recorded box reads as title, kind and text with "|" between them.
            QCOMPARE(ui_->dialogs.boxes, QStringList({"Error|critical|Select a disk first!"}));
        }
        // The commands must stop at the missing selection, before they ask for a file name.
        QVERIFY(ui_->dialogs.questions.isEmpty());
    }

    void selectAFileFirst() {
        ui_->Click("btnRestore");
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Error|critical|Select a file first!"}));
        QVERIFY(ui_->dialogs.questions.isEmpty());
    }

    void scanListsTheRowsAndCountsThem_data() {
        QTest::addColumn<QString>("fixture");
        // One fixture for each file system, as the rows come from different on-disk structures.
        QTest::newRow("fat32") << "fat32-tree";
        QTest::newRow("ntfs") << "ntfs-4k";
    }

    void scanListsTheRowsAndCountsThem() {
        QFETCH(QString, fixture);
        if (!ScanFixture(fixture.toStdString())) QSKIP("fixture not committed yet");
        // The count is taken from the list itself, so the status line is checked against what is
        // really shown, not a fixed number.
        const int rows = ui_->Files()->model()->rowCount();
        QVERIFY(rows > 0);
        // A quick scan that listed rows says its count on the status line, not in a box.
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY2(ui_->dialog->StatusText().contains(CountText(rows)), qPrintable(ui_->dialog->StatusText()));
        // Every deleted file of the image that the list shows restores from its own row.
        int known = 0;
        for (const QString& name : ui_->FileRowNames())
            if (DeletedFileOfRow(fixture.toStdString(), name)) ++known;
        // Without one row known to the manifest, a list of wrong names would pass on its count
        // alone.
        QVERIFY(known > 0);
        QVERIFY(!ui_->dialog->progressDialog()->isVisible());

        // The fixture is part of the file name, so the second data row does not overwrite the
        // picture of the first.
        const QString shot = QStringLiteral(KESTROVA_SCREENSHOT_DIR "/main-dialog-") + fixture + ".png";
        QVERIFY(ui_->dialog->grab().save(shot));
    }

    void findFileCancelChangesNothing() {
        if (!ScanFixture("fat32-tree")) QSKIP("fixture not committed yet");
        const QStringList rows = ui_->FileRowNames();
        ui_->dialogs.boxes.clear();
        bool asked = false;
        // Called in place of running the dialog modally; the value returned is what the command
        // takes as the user's answer.
        ui_->dialogs.onModal = [&](QDialog& dialog) {
            asked = qobject_cast<CDlgFind*>(&dialog) != nullptr;
            return int(QDialog::Rejected);
        };
        ui_->Click("btnFind");
        QVERIFY(asked);
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        // Cancel must leave the old list alone, neither emptied nor filtered.
        QCOMPARE(ui_->FileRowNames(), rows);
    }

    void findFileListsOnlyNamesWithTheText() {
        if (!ScanFixture("fat32-tree")) QSKIP("fixture not committed yet");
        const QStringList all = ui_->FileRowNames();
        // Leaves out the first character, which in a deleted FAT name is shown as "?". From
        // "?EPORT.TXT" the text would be "EPOR". As it comes from a listed name, the search has at
        // least one row to find.
        const QString part = all.constFirst().mid(1, 4);
        ui_->dialogs.boxes.clear();
        ui_->dialogs.onModal = [&](QDialog& dialog) {
            // The callback replaces the modal run, so it has to show the dialog itself before
            // focus, typing and clicks can be tried.
            dialog.show();
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("findName"));
            // The edit box starts empty and has the focus.
            if (edit == nullptr || !edit->text().isEmpty() || dialog.focusWidget() != edit)
                return int(QDialog::Rejected);
            QTest::keyClicks(edit, part);
            dialog.grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/find-dialog.png"));
            // Presses the real button and returns the result this leaves in the dialog, so a
            // button that is not connected shows up as a search that was never accepted.
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("findOk")), Qt::LeftButton);
            return dialog.result();
        };
        ui_->Click("btnFind");
        const QStringList found = ui_->FileRowNames();
        QVERIFY(!found.isEmpty());
        // The new list replaces the old one and is not added to it.
        QVERIFY(found.size() <= all.size());
        for (const QString& name : found) QVERIFY2(name.contains(part), qPrintable(name));
        // A quick scan that listed rows says its count on the status line, not in a box.
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY2(ui_->dialog->StatusText().contains(CountText(found.size())), qPrintable(ui_->dialog->StatusText()));
    }

    void restoreWritesTheFileByteExact_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("fat32") << "fat32-tree";
        QTest::newRow("ntfs") << "ntfs-4k";
    }

    void restoreWritesTheFileByteExact() {
        QFETCH(QString, fixture);
        if (!ScanFixture(fixture.toStdString())) QSKIP("fixture not committed yet");
        const QStringList names = ui_->FileRowNames();
        int row = -1;
        std::optional<kestrova::testing::ManifestEntry> entry;
        // Takes the first row whose name is listed once and known to the manifest. A name listed
        // twice is passed over, since its row could not be tied to one manifest entry. The &&
        // order matters: entry is assigned only after the count has passed, and a value in it ends
        // the loop.
        for (int at = 0; at < names.size() && !entry; ++at)
            if (names.count(names[at]) == 1 && (entry = DeletedFileOfRow(fixture.toStdString(), names[at]))) row = at;
        QVERIFY(entry);

        const auto output = kestrova::testing::TempDir("gui-restore") / "restored";
        // The reply must be set before the click, because the save question is answered while the
        // click is being handled.
        ui_->dialogs.saveReply = QString::fromStdString(output.string());
        ui_->dialogs.boxes.clear();
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        // The long name where the scan found one, else the listed name with "_" for its "?".
        QString suggested = ui_->Files()->model()->index(row, FoundFileModel::kLongName).data().toString();
        // "?EPORT.TXT" would be suggested as "_EPORT.TXT"; a long name that does not start with
        // "?" is left as it is.
        if (suggested.startsWith('?')) suggested[0] = '_';
        QCOMPARE(ui_->dialogs.questions, QStringList({"save: " + suggested + " [All files(*.*)]"}));
        // Compares the hash of the written file with the manifest's, so a wrong length or a single
        // wrong byte fails.
        QCOMPARE(kestrova::testing::Sha256OfFile(output), entry->sha256);
    }

    void anE01OpensAsTheDiskInsideItWithItsCaseDataInTheTooltip() {
        // The image is split over two segment files. Both fixtures are asked for, but only the
        // path of the first is kept, since opening .E01 has to find .E02 by itself.
        kestrova::testing::FixtureFile("containers/disk-ext.E02");
        const std::filesystem::path image = kestrova::testing::FixtureFile("containers/disk-ext.E01");
        ui_->OpenImage(image);
        QAbstractItemModel* disks = ui_->Disks()->model();
        // The whole disk, then partitions 1, 5, 6 and 7 (the extended partition 2 holds no file system).
        QCOMPARE(disks->rowCount(), 5);
        // Row 4 is labelled #7: the number is the partition's own, not its place in the list.
        QCOMPARE(disks->index(4, 0).data().toString(), QStringLiteral("disk-ext.E01#7"));
        const QString tip = disks->index(0, 0).data(Qt::ToolTipRole).toString();
        // The tooltip has to begin with the full path and the case line, while the checksum below
        // may stand anywhere after them.
        QVERIFY2(tip.startsWith(QString::fromStdString(image.string()) +
                                "\nE01 image: case CASE-0047; evidence EV-1; examiner Ada Examiner"),
                 qPrintable(tip));
        QVERIFY(tip.contains(QStringLiteral("MD5 01b6f93e62d2b1db0a31530326a4d5d8")));
    }

    void aPartitionedImageOpensWithARowPerPartition() {
        auto image = OptionalFixture("disk-mbr");
        if (!image) QSKIP("fixture not committed yet");
        ui_->OpenImage(*image);
        QAbstractItemModel* disks = ui_->Disks()->model();
        // One row for the whole disk and one for each of its two partitions.
        QCOMPARE(disks->rowCount(), 3);
        // The rows show the image's file name and each partition's file system; the tooltip has
        // the whole path.
        const QString path = QString::fromStdString(image->string());
        const QString name = QString::fromStdString(image->filename().string());
        QCOMPARE(disks->index(0, 0).data().toString(), name);
        QCOMPARE(disks->index(1, 0).data().toString(), name + "#1 - NTFS");
        QCOMPARE(disks->index(2, 0).data().toString(), name + "#2 - FAT32");
        QCOMPARE(disks->index(2, 0).data(Qt::ToolTipRole).toString(), path + "#2 - FAT32");

        // The second partition (FAT32) scans and restores as if it were its own image.
        ui_->Disks()->selectionModel()->select(disks->index(2, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ui_->Click("btnScan");
        const QStringList names = ui_->FileRowNames();
        // On FAT, deleting a file overwrites the first character of its short name, so REPORT.TXT
        // is listed with "?" there. indexOf gives -1 for a missing name, which the next check
        // catches.
        const int row = static_cast<int>(names.indexOf(QStringLiteral("?EPORT.TXT")));
        QVERIFY(row >= 0);
        // The partition has a manifest name of its own, "disk-mbr.p2", apart from that of the
        // whole disk.
        const auto entry = DeletedFileOfRow("disk-mbr.p2", names[row]);
        QVERIFY(entry);
        const auto output = kestrova::testing::TempDir("gui-partition") / "REPORT.TXT";
        ui_->dialogs.saveReply = QString::fromStdString(output.string());
        ui_->SelectFileRow(row);
        ui_->Click("btnRestore");
        QCOMPARE(kestrova::testing::Sha256OfFile(output), entry->sha256);
    }

    void aCommandStartedInsideARunningScanIsRefused() {
        auto image = OptionalFixture("fat32-tree");
        if (!image) QSKIP("fixture not committed yet");
        ui_->OpenImage(*image);
        bool ranInside = false;
        // Runs at the scan's first pump, as a click on the buttons would.
        QTimer::singleShot(0, ui_->dialog.get(), [&] {
            // A timer of zero waits for the event loop to turn, and that first happens inside the
            // scan started below. The flag records that the clicks really fell within it.
            ranInside = ui_->dialog->IsLongCommandRunning();
            ui_->Click("btnScan");
            ui_->Click("btnRestore");
            ui_->Find<QAction>("actionFindSpecifiedFile")->trigger();
        });
        bool findShown = false;
        // Find would have to open a dialog, so a call here means that the command was not refused.
        ui_->dialogs.onModal = [&](QDialog&) {
            findShown = true;
            return int(QDialog::Rejected);
        };
        ui_->Click("btnScan");
        // Without this the later checks could pass just because the timer had not fired during the
        // scan.
        QVERIFY(ranInside);
        QVERIFY(!findShown);
        // The outer scan must finish with its rows and its count intact, as if nothing had been
        // pressed meanwhile.
        const int rows = ui_->Files()->model()->rowCount();
        // A quick scan that listed rows says its count on the status line, not in a box.
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY2(ui_->dialog->StatusText().contains(CountText(rows)), qPrintable(ui_->dialog->StatusText()));
        // An empty list of questions shows that Restore was turned away before it asked where to
        // save.
        QVERIFY(ui_->dialogs.questions.isEmpty());
    }

    void refreshKeepsOpenedImagesAndClearsTheSelection() {
        if (!ScanFixture("fat32-tree")) QSKIP("fixture not committed yet");
        const QStringList rows = ui_->FileRowNames();
        QVERIFY(ui_->dialog->SelectedDisk());
        ui_->Click("btnRefresh");
        QVERIFY(!ui_->dialog->SelectedDisk());
        // The opened image is the one row left, so a refresh neither drops it nor lists it twice.
        QCOMPARE(ui_->Disks()->model()->rowCount(), 1);
        // The scanned files stay on view although the disk they came from is no longer selected.
        QCOMPARE(ui_->FileRowNames(), rows);
    }

    void openImageFileAddsARowWithItsPath() {
        const auto folder = kestrova::testing::TempDir("gui-open");
        const auto image = folder / "card.img";
        // 3,500,000 bytes are about 3.34 times 1,048,576, which the capacity column below shows as
        // a whole "3 MB".
        WriteFileBytes(image, PatternBytes(3'500'000, 7));
        ui_->OpenImage(image);
        ui_->OpenImage(image);  // a second time selects the same row
        QAbstractItemModel* model = ui_->Disks()->model();
        // One row after two openings: the image is recognised as already listed.
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("card.img"));
        QCOMPARE(model->index(0, 0).data(Qt::ToolTipRole).toString(), QString::fromStdString(image.string()));
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("3 MB"));
        QCOMPARE(ui_->dialog->SelectedDisk(), image.string());

        // Goes through the menu action with a path that does not exist. The system's own error
        // text is shown as information, and no row is added.
        ui_->dialogs.openReply = QString::fromStdString((folder / "missing.img").string());
        ui_->Find<QAction>("actionOpenImageFile")->trigger();
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Error|information|No such file or directory"}));
        QCOMPARE(model->rowCount(), 1);
    }

    void listsTheMachinesVolumesWithNothingSelected() {
        // Uses a dialog of its own instead of ui_, because this test needs the real listing of the
        // machine. The scripted dialogs are declared first so that they outlive the window that
        // uses them.
        ScriptedDialogs dialogs;
        CDlgMain dialog(dialogs);  // the core's listing of this machine's block devices
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* disks = dialog.findChild<QTableView*>(QStringLiteral("listDisks"));
        // Checks the form of the rows and not their number, as that depends on the machine; with
        // no rows at all the loop has nothing to check.
        for (int row = 0; row < disks->model()->rowCount(); ++row) {
            QVERIFY(disks->model()->index(row, 0).data().toString().startsWith('/'));
            QVERIFY(disks->model()->index(row, 1).data().toString().endsWith(QStringLiteral(" MB")));
            // An empty pixmap would mean a row drawn without its picture.
            QVERIFY(!disks->model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
        }
        QVERIFY(!dialog.SelectedDisk());
        dialog.grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/main-dialog-machine.png"));
    }

    void aboutShowsTheProductAndVersion() {
        QString title, text;
        // Title and text are copied out here, while the dialog is sure to exist, and compared
        // after the command has returned.
        ui_->dialogs.onModal = [&](QDialog& dialog) {
            title = dialog.windowTitle();
            text = dialog.findChild<QLabel*>(QStringLiteral("aboutText"))->text();
            dialog.show();
            dialog.grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/about-dialog.png"));
            return int(QDialog::Accepted);
        };
        ui_->Find<QAction>("actionAbout")->trigger();
        QCOMPARE(title, QStringLiteral("About Kestrova"));
        // The version is part of the expected text, so this line has to change along with it.
        QCOMPARE(text, QStringLiteral("Kestrova File Recovery 1.2"));
    }
};

// The caller owns the new object, which is made without a parent.
QObject* NewMainDialogTest() { return new MainDialogTest; }

#include "main_dialog_test.moc"
