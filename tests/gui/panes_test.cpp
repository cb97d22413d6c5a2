// The panes around the lists, on the preview card (a FAT16 card of deleted pictures, text in
// three encodings, random bytes and a text whose first cluster a newer file took): the preview
// of what a row holds, the filter bar, the folder tree and its restore, the status line.
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>

#include "base/text.h"
#include "gui_test_support.h"
#include "preview_pane.h"
#include "support/fixtures.h"
#include "thumbnail_model.h"
#include "volume/memory_volume.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

namespace {

const char* const kCard = "fat16-preview";

// The manifest's deleted files of the card by their names, with their paths.
std::map<QString, kestrova::testing::ManifestEntry> DeletedFiles() {
    // Keyed by the part of the path after its last slash. Two deleted files of the same name in
    // different folders would leave just the later entry, so the names looked up with at() have to
    // be unique on the card. The entry keeps the full path, which the restore tests need.
    std::map<QString, kestrova::testing::ManifestEntry> files;
    for (const auto& entry : kestrova::testing::ReadManifest(kCard))
        if (entry.state == "deleted") files[QString::fromStdString(entry.path).section(QLatin1Char('/'), -1)] = entry;
    return files;
}

}  // namespace

// Each test drives the real main dialog through widgets found by their object names, with the
// answers to its questions and the boxes it shows going through ui_->dialogs. The card is scanned
// anew for every test function and data row, so a filter, a selection or a replaced volume opener
// never reaches the next one. Replies must be set before the action that asks for them, as the
// dialog asks during the click.
class PanesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;
    // Where the restore and export tests write. Asked for anew in init, before the scan.
    std::filesystem::path folder_;

    // Reads the view's own model, so it gives the rows left by the filter and the chosen folder.
    // The names are sorted, which frees the comparisons from the list's order but means every
    // expected list must itself be written in sorted order.
    QStringList LongNamesShown() const {
        QStringList names;
        QAbstractItemModel* model = ui_->Files()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, FoundFileModel::kLongName).data().toString();
        names.sort();
        return names;
    }

    // The number is a row of the view's model, good only until the next filter, folder or sort
    // change, so callers look it up right before using it. Gives -1 when no shown row has the
    // name.
    int RowOfLongName(const QString& name) const {
        QAbstractItemModel* model = ui_->Files()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, FoundFileModel::kLongName).data().toString() == name) return row;
        return -1;
    }

    // Selects the row of that long name with the preview open, and waits for its preview.
    bool PreviewOf(const QString& name) {
        ui_->Find<QAction>("actionPreview")->setChecked(true);
        auto* pane = ui_->Find<PreviewPane>("previewPane");
        // The spy has to exist before the row is selected: a preview that fails at once signals
        // during the selection itself. QSignalSpy::wait counts only signals that come after it is
        // called, which is why the spy's list is looked at first.
        QSignalSpy shown(pane, &PreviewPane::PreviewShown);
        const int row = RowOfLongName(name);
        if (row < 0) return false;
        ui_->SelectFileRow(row);
        // Words the pane has at once (a volume that won't open) come before the wait.
        return !shown.isEmpty() || shown.wait(10000);
    }

    // A hidden widget gives an empty string, so an isEmpty() check on the result means "not shown
    // or blank". Visibility is asked relative to the dialog, which also counts a hidden parent in
    // between.
    QString Shown(const char* name) const {
        // The lookup is by type as well as name: a text view's name finds no QLabel and falls
        // through to the second lookup. The name must belong to one of the two kinds, as the
        // second result is used unchecked.
        if (auto* label = ui_->Find<QLabel>(name))
            return label->isVisibleTo(ui_->dialog.get()) ? label->text() : QString();
        auto* view = ui_->Find<QPlainTextEdit>(name);
        return view->isVisibleTo(ui_->dialog.get()) ? view->toPlainText() : QString();
    }

    QString StatusLine() const { return ui_->Find<QLabel>("statusLine")->text(); }

private slots:
    // Qt Test runs this before every test function and every data row. The window is sized and
    // exposed before the scan, so the tests that look at geometry, splitter sizes or visibility
    // see a laid-out window.
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->resize(1200, 700);
        ui_->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
        folder_ = kestrova::testing::TempDir("gui-panes");
        ScanFixture(*ui_, kCard);
    }

    // Runs after a failed test too, so the dialog and whatever the test set on its session are
    // gone before the next init.
    void cleanup() { ui_.reset(); }

    // The pane column is the object name of the widget to read, and firstLine needs to be only the
    // beginning of that widget's first line.
    void thePreviewShowsWhatTheRowHolds_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("JpegShowsItsPixelSize") << "Photo at the lake.jpg"
                                               << "previewInfo"
                                               << "96 \u00d7 64 pixels";
        QTest::newRow("PngShowsItsPixelSize") << "Small picture.png"
                                              << "previewInfo"
                                              << "40 \u00d7 30 pixels";
        QTest::newRow("Utf8TextShowsItsFirstLine") << "Letter to Ana.txt"
                                                   << "previewText"
                                                   << "Dear Ana,";
        QTest::newRow("Utf16TextAfterItsByteOrderMark") << "Greeting in UTF-16.txt"
                                                        << "previewText"
                                                        << "Gr\u00fc\u00dfe aus K\u00f6ln";
        QTest::newRow("Latin1TextWhenNotUtf8") << "Menu in Latin-1.txt"
                                               << "previewText"
                                               << "Caf\u00e9 cr\u00e8me, 3 \u00a3";
        // Only the offset is expected here, as the bytes are random. The closing bar of the ASCII
        // column is checked separately in the test.
        QTest::newRow("OtherBytesAsHexWithTheirAscii") << "Random blob.bin"
                                                       << "previewHex"
                                                       << "00000000 ";
    }

    void thePreviewShowsWhatTheRowHolds() {
        QFETCH(QString, row);
        QFETCH(QString, pane);
        QFETCH(QString, firstLine);
        QVERIFY(PreviewOf(row));
        // Cuts the text at the first line feed and trims it, so a carriage return or padding at
        // the line's end doesn't matter.
        const QString shown = Shown(pane.toLatin1().constData()).section(QLatin1Char('\n'), 0, 0).trimmed();
        QVERIFY2(shown.startsWith(firstLine), qPrintable(shown));
        // Whole rows of the card are at 100%: the header's green mark, no condition line, and no problem.
        QCOMPARE(Shown("previewConditionText"), QStringLiteral("100%"));
        QVERIFY(!ui_->Find<QLabel>("previewConditionMark")->pixmap().isNull());
        QVERIFY(Shown("previewCondition").isEmpty());
        QVERIFY(Shown("previewProblem").isEmpty());
        // The bar ends the ASCII column, so finding it last shows that the line holds the offset,
        // the hex and the characters.
        if (pane == QLatin1String("previewHex")) QVERIFY(shown.endsWith(QLatin1Char('|')));
        if (pane == QLatin1String("previewInfo")) QVERIFY(!ui_->Find<QLabel>("previewPicture")->pixmap().isNull());
        QVERIFY(ui_->dialogs.boxes.isEmpty());
    }

    // Deleting a file on FAT overwrites the first byte of its short name, hence the question mark.
    // This row shows that short name in the long name column, so the same lookup finds it.
    void aDamagedRowSaysItsConditionAboveThePreview() {
        const int row = RowOfLongName(QStringLiteral("?INUTES.TXT"));
        QVERIFY(row >= 0);
        // The percentage is read from the list rather than written here. The test asks only that
        // it is below 100% and that the pane repeats the same text.
        const QString condition = ui_->Files()->model()->index(row, FoundFileModel::kCondition).data().toString();
        QVERIFY2(condition != QLatin1String("100%") && condition.endsWith(QLatin1Char('%')), qPrintable(condition));
        // The list's tooltip says what the number means and why the row is below 100%.
        const QString tip =
            ui_->Files()->model()->index(row, FoundFileModel::kCondition).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.endsWith(QStringLiteral("\nReason: possibly overwritten")), qPrintable(tip));
        QVERIFY(PreviewOf(QStringLiteral("?INUTES.TXT")));
        // The header line keeps the condition in sight, with the same tooltip.
        QCOMPARE(Shown("previewConditionText"), condition);
        QCOMPARE(ui_->Find<QLabel>("previewConditionMark")->toolTip(), tip);
        // The condition already ends in a percent sign, so a row at 50% would give "Condition 50%:
        // some of...".
        QCOMPARE(
            Shown("previewCondition"),
            QStringLiteral("Condition %1: some of this file's bytes may belong to another file now.").arg(condition));
        // The bytes are shown all the same: the newer file's where it took the first cluster.
        QVERIFY(Shown("previewText").startsWith(QStringLiteral("NNNN")));
    }

    void aFailedReadShowsItsWordsInThePane_data() {
        // False makes the opening itself fail with EACCES; true opens a volume on which every read
        // fails with EIO.
        QTest::addColumn<bool>("opens");
        QTest::newRow("VolumeWontOpen") << false;
        QTest::newRow("VolumeWontRead") << true;
    }

    void aFailedReadShowsItsWordsInThePane() {
        QFETCH(bool, opens);
        // Replaced after init has scanned the card, so the rows are listed and only the preview
        // meets the failure. The flag is captured by value because the session keeps the function
        // after this test has returned, until cleanup.
        ui_->dialog->session().openVolume =
            [opens](const std::string&) -> kestrova::Result<std::unique_ptr<kestrova::Volume>> {
            if (!opens) return kestrova::SystemError(EACCES, "open");
            auto volume = std::make_unique<kestrova::MemoryVolume>(kestrova::testing::FixtureBytes(kCard));
            // The range runs from the first byte over the volume's whole size, so it doesn't
            // matter which part the preview reads first.
            volume->FailReadsAt(0, volume->Size(), EIO);
            return std::unique_ptr<kestrova::Volume>(std::move(volume));
        };
        // PreviewShown is expected for an error's words too; without it this would wait ten
        // seconds and fail.
        QVERIFY(PreviewOf(QStringLiteral("Photo at the lake.jpg")));
        // The expected words come from the same error codes through SystemErrorText, so the test
        // doesn't depend on the platform's wording.
        const QString words = QString::fromStdU16String(kestrova::SystemErrorText(opens ? EIO : EACCES));
        QVERIFY2(Shown("previewProblem").startsWith(words), qPrintable(Shown("previewProblem")));
        QVERIFY(Shown("previewInfo").isEmpty());
        QVERIFY(ui_->dialogs.boxes.isEmpty());
    }

    void aNewSelectionTakesThePlaceOfTheOld() {
        ui_->Find<QAction>("actionPreview")->setChecked(true);
        // Deliberately not waited for: the next selection should arrive while this picture may
        // still be loading.
        ui_->SelectFileRow(RowOfLongName(QStringLiteral("Photo at the lake.jpg")));
        QVERIFY(PreviewOf(QStringLiteral("Letter to Ana.txt")));
        // Gives a late result of the first selection time to arrive. If the pane accepted it, the
        // picture's information would show below in place of the letter.
        QTest::qWait(100);
        QVERIFY(Shown("previewText").startsWith(QStringLiteral("Dear Ana,")));
        QVERIFY(Shown("previewInfo").isEmpty());
        // Closed, the pane reads nothing.
        ui_->Find<QAction>("actionPreview")->setChecked(false);
        QVERIFY(!ui_->Find<PreviewPane>("previewPane")->IsLoading());
        // The preview is the splitter's second part, and closed means it has no width.
        QCOMPARE(ui_->Find<QSplitter>("filesSplitter")->sizes().value(1), 0);
    }

    void theFilterBarLeavesTheRowsItAsksFor_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("sizeFrom");
        QTest::addColumn<int>("sizeTo");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("modifiedFrom");
        QTest::addColumn<QStringList>("expected");
        // A null date, for which the test leaves the date control untouched. In the size columns
        // -1 plays the same part: no bound on that side.
        const QDate any;
        QTest::newRow("Pictures") << "Pictures" << -1 << -1 << "" << any
                                  << QStringList({"Camera test.jpg", "Photo at the lake.jpg", "Small picture.png"});
        // The lower bound is what drops Small picture.png from the three pictures of the row
        // above.
        QTest::newRow("PicturesOfAtLeast2KB")
            << "Pictures" << 2 << -1 << "" << any << QStringList({"Camera test.jpg", "Photo at the lake.jpg"});
        QTest::newRow("DocumentsOfAtMost1KB")
            << "Documents" << -1 << 1 << "" << any
            << QStringList({"Greeting in UTF-16.txt", "Letter to Ana.txt", "Menu in Latin-1.txt"});
        QTest::newRow("Audio") << "Audio" << -1 << -1 << "" << any << QStringList({"Song of the sea.mp3"});
        QTest::newRow("Video") << "Video" << -1 << -1 << "" << any << QStringList({"Clip from summer.mp4"});
        QTest::newRow("Archives") << "Archives" << -1 << -1 << "" << any << QStringList({"Old archive.zip"});
        QTest::newRow("Other") << "Other" << -1 << -1 << "" << any << QStringList({"Random blob.bin"});
        // Only Camera test.jpg has the word in its own name; the other two are found through their
        // folder's path.
        QTest::newRow("TextInAFolderAnyCase")
            << "All" << -1 << -1 << "camera" << any
            << QStringList({"Camera test.jpg", "Photo at the lake.jpg", "Small picture.png"});
        QTest::newRow("TextInANameAnyCase") << "All" << -1 << -1 << "ANA" << any << QStringList({"Letter to Ana.txt"});
        QTest::newRow("ModifiedFrom2024")
            << "All" << -1 << -1 << "" << QDate(2024, 1, 1)
            << QStringList({"Camera test.jpg", "Photo at the lake.jpg", "Small picture.png"});
    }

    void theFilterBarLeavesTheRowsItAsksFor() {
        QFETCH(QString, type);
        QFETCH(int, sizeFrom);
        QFETCH(int, sizeTo);
        QFETCH(QString, text);
        QFETCH(QDate, modifiedFrom);
        QFETCH(QStringList, expected);
        // Counted before any control is touched, as the status line compares the shown rows with
        // this total.
        const int all = ui_->Files()->model()->rowCount();
        QCOMPARE(all, 11);
        ui_->Find<QComboBox>("filterType")->setCurrentText(type);
        ui_->Find<QComboBox>("filterSizeUnit")->setCurrentText(QStringLiteral("KB"));
        ui_->Find<QSpinBox>("filterSizeFrom")->setValue(sizeFrom);
        ui_->Find<QSpinBox>("filterSizeTo")->setValue(sizeTo);
        ui_->Find<QLineEdit>("filterText")->setText(text);
        if (modifiedFrom.isValid()) ui_->Find<QDateEdit>("filterModifiedFrom")->setDate(modifiedFrom);
        // Read straight after the controls are set, with no event loop in between, so each change
        // must filter the list at once. Putting the filter behind a timer would need a wait here.
        QCOMPARE(LongNamesShown(), expected);
        // For the Pictures row this is "3 of 11 rows shown".
        QVERIFY2(StatusLine().startsWith(QStringLiteral("%1 of %2 rows shown").arg(expected.size()).arg(all)),
                 qPrintable(StatusLine()));
        QVERIFY(StatusLine().contains(QStringLiteral("Filter: ")));
    }

    void restoreAllAndExportListTakeTheRowsShown() {
        ui_->Find<QComboBox>("filterType")->setCurrentText(QStringLiteral("Pictures"));
        ui_->dialogs.folderReply = QString::fromStdString(folder_.string());
        ui_->Find<QAction>("actionRestoreAll")->trigger();
        // A recorded box reads caption, icon and text, separated by bars.
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Kestrova File Recovery|none|3 files restored, 0 restored possibly "
                                                  "overwritten, 0 skipped, 0 failed"}));
        const auto deleted = DeletedFiles();
        for (const char* name : {"Photo at the lake.jpg", "Camera test.jpg", "Small picture.png"}) {
            const auto& entry = deleted.at(QString::fromLatin1(name));
            // Manifest paths start with a slash, which substr(1) takes off: joined to folder_ with
            // it, an absolute path would replace the folder instead of extending it.
            QCOMPARE(kestrova::testing::Sha256OfFile(folder_ / entry.path.substr(1)), entry.sha256);
        }
        // The rows the filter hides must not be restored, not even as an empty folder.
        QVERIFY(!std::filesystem::exists(folder_ / "Documents"));

        const auto list = folder_ / "pictures.csv";
        ui_->dialogs.saveReply = QString::fromStdString(list.string());
        ui_->Find<QAction>("actionExportList")->trigger();
        QFile csv(QString::fromStdString(list.string()));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(csv.readAll());
        QCOMPARE(text.count(QStringLiteral("\n")), 4);  // the heading and three rows
        // Numbered as the list shows them, 1 to 3, whatever their places among all the rows.
        QVERIFY(text.contains(QStringLiteral("\n1,")) && text.contains(QStringLiteral("\n3,")));
        QVERIFY(text.contains(QStringLiteral("Small picture.png")) &&
                !text.contains(QStringLiteral("Menu in Latin-1.txt")));
    }

    void aFolderChosenInTheTreeRestoresItsFilesWithTheirStructure() {
        ui_->Find<QAction>("actionFolderTree")->setChecked(true);
        auto* tree = ui_->Find<QTreeView>("folderTree");
        QVERIFY(ui_->Find<QSplitter>("disksSplitter")->sizes().value(1) > 0);
        QAbstractItemModel* model = tree->model();
        const QModelIndex top = model->index(0, 0);
        QCOMPARE(top.data().toString(), QStringLiteral("/ (11)"));
        QModelIndex dcim;
        QStringList children;
        for (int row = 0; row < model->rowCount(top); ++row) {
            const QModelIndex child = model->index(row, 0, top);
            children << child.data().toString();
            // The trailing space matters: the label goes on with the count, and a longer folder
            // name beginning with the same letters won't match.
            if (child.data().toString().startsWith(QStringLiteral("DCIM "))) dcim = child;
        }
        // 3 + 5 = 8 of the 11 rows; the other three are in neither folder's count.
        QCOMPARE(children, QStringList({"DCIM (3)", "Documents (5)"}));
        tree->selectionModel()->select(dcim, QItemSelectionModel::ClearAndSelect);
        QCOMPARE(LongNamesShown(), QStringList({"Camera test.jpg", "Photo at the lake.jpg", "Small picture.png"}));
        QVERIFY(StatusLine().contains(QStringLiteral("in /DCIM")));

        // No row selected: the folder's rows, under their folders.
        ui_->Files()->selectionModel()->clearSelection();
        ui_->dialogs.folderReply = QString::fromStdString(folder_.string());
        ui_->Click("btnRestore");
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Kestrova File Recovery|none|3 files restored, 0 restored possibly "
                                                  "overwritten, 0 skipped, 0 failed"}));
        const auto deleted = DeletedFiles();
        for (const char* name : {"Photo at the lake.jpg", "Camera test.jpg", "Small picture.png"}) {
            const auto& entry = deleted.at(QString::fromLatin1(name));
            // The files land under their full path from the card's root, DCIM included, not
            // relative to the folder chosen in the tree.
            QCOMPARE(kestrova::testing::Sha256OfFile(folder_ / entry.path.substr(1)), entry.sha256);
        }

        // A selected row wins over the folder: Restore file asks where to save that one.
        ui_->dialogs.boxes.clear();
        // Questions and boxes pile up over a test, so both are emptied before the next exact
        // comparison.
        ui_->dialogs.questions.clear();
        const auto output = folder_ / "one.jpg";
        ui_->dialogs.saveReply = QString::fromStdString(output.string());
        // The folder is still chosen, so this is the picture's row among the three shown.
        ui_->SelectFileRow(RowOfLongName(QStringLiteral("Camera test.jpg")));
        ui_->Click("btnRestore");
        QCOMPARE(ui_->dialogs.questions, QStringList({"save: Camera test.jpg [All files(*.*)]"}));
        QCOMPARE(kestrova::testing::Sha256OfFile(output), deleted.at(QStringLiteral("Camera test.jpg")).sha256);

        // Back at no folder and no row, the original answer stays.
        tree->selectionModel()->clearSelection();
        ui_->Files()->selectionModel()->clearSelection();
        ui_->dialogs.boxes.clear();
        ui_->Click("btnRestore");
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Error|critical|Select a file first!"}));
    }

    void thumbnailsShowThePictureRowsAndRestoreAsTheListDoes() {
        QAction* thumbnails = ui_->Find<QAction>("actionThumbnails");
        QCOMPARE(thumbnails->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        thumbnails->trigger();
        auto* grid = ui_->Find<QListView>("thumbnailView");
        QVERIFY(grid->isVisible());
        QVERIFY(!ui_->Files()->isVisible());
        auto* model = qobject_cast<ThumbnailModel*>(grid->model());
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
        names.sort();
        QCOMPARE(names, QStringList({"Camera test.jpg", "Photo at the lake.jpg", "Small picture.png"}));
        // Read as they come into view, each at its own size (all are smaller than the grid's).
        QTRY_COMPARE_WITH_TIMEOUT(model->PendingThumbnails() == 0 && model->CachedBytes() > 0, true, 10000);
        // By name, as the order of the grid's rows isn't what is tested.
        QMap<QString, QSize> sizes;
        for (int row = 0; row < model->rowCount(); ++row)
            sizes[model->index(row, 0).data().toString()] =
                model->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().size();
        QCOMPARE(sizes.value("Photo at the lake.jpg"), QSize(96, 64));
        QCOMPARE(sizes.value("Small picture.png"), QSize(40, 30));
        // Every thumbnail carries its row's condition for its mark, and says what it means.
        for (int row = 0; row < model->rowCount(); ++row) {
            // This role gives the bare number the mark is drawn from, where the list's column
            // gives text with a percent sign.
            QCOMPARE(model->index(row, 0).data(ThumbnailModel::kConditionRole).toInt(), 100);
            QCOMPARE(model->index(row, 0).data(Qt::ToolTipRole).toString(), ConditionMeaning(100));
        }
        grid->grab();  // the marks are painted without complaint

        // The grid's selection is the list's: Restore file saves the chosen picture.
        int camera = -1;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == QLatin1String("Camera test.jpg")) camera = row;
        grid->selectionModel()->select(model->index(camera, 0), QItemSelectionModel::ClearAndSelect);
        const auto output = folder_ / "thumb.jpg";
        ui_->dialogs.saveReply = QString::fromStdString(output.string());
        ui_->Click("btnRestore");
        QCOMPARE(ui_->dialogs.questions, QStringList({"save: Camera test.jpg [All files(*.*)]"}));
        QCOMPARE(kestrova::testing::Sha256OfFile(output), DeletedFiles().at(QStringLiteral("Camera test.jpg")).sha256);

        // The filter narrows the grid too; Thumbnails again gives the list back.
        ui_->Find<QComboBox>("filterType")->setCurrentText(QStringLiteral("Documents"));
        // The grid holds picture rows that also pass the filter, and no row is both a picture and
        // a document.
        QCOMPARE(model->rowCount(), 0);
        thumbnails->trigger();
        QVERIFY(ui_->Files()->isVisible());
        QVERIFY(!grid->isVisible());
    }

    void thePanesOpenTogetherAroundTheLists() {
        ui_->Find<QAction>("actionFolderTree")->setChecked(true);
        auto* tree = ui_->Find<QTreeView>("folderTree");
        const QModelIndex top = tree->model()->index(0, 0);
        // The top's first child is DCIM, so the photo previewed next is still among the shown
        // rows. With another folder chosen its row would not be found.
        tree->selectionModel()->select(tree->model()->index(0, 0, top), QItemSelectionModel::ClearAndSelect);
        QVERIFY(PreviewOf(QStringLiteral("Photo at the lake.jpg")));
        // The lists keep the client area's rectangles they had, the panes beside them.
        const QRect files = ui_->Files()->geometry(), disks = ui_->Disks()->geometry();
        // The pane's own geometry is relative to its parent, so it is mapped to the client area to
        // be comparable with the list's rectangle.
        const QRect preview(ui_->Find<QWidget>("previewPane")->mapTo(ui_->Find<QWidget>("client"), QPoint(0, 0)),
                            ui_->Find<QWidget>("previewPane")->size());
        const QRect treeRect(tree->mapTo(ui_->Find<QWidget>("client"), QPoint(0, 0)), tree->size());
        QVERIFY(!files.intersects(preview) && preview.left() >= files.right());
        QVERIFY(!disks.intersects(treeRect) && treeRect.top() >= disks.bottom());
        QVERIFY(!files.intersects(ui_->Find<QWidget>("filterBar")->geometry()));
        // Without a least size, panes that squeezed the lists to almost nothing would still pass
        // the checks for overlap.
        QVERIFY(disks.height() > 60 && files.width() > 200);
        QVERIFY(ui_->dialog->grab().save(QStringLiteral(KESTROVA_SCREENSHOT_DIR "/main-window-panes.png")));
    }

    void theSplittersAreRememberedBetweenRuns() {
        const auto settings = kestrova::testing::TempDir("gui-settings");
        // Affects only QSettings objects made afterwards, so it comes before the first
        // RestoreLayout. It holds for the rest of the process, not just for this test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.string()));
        ui_->dialog->RestoreLayout();
        ui_->dialog->ShowPreviewPane(true);
        const int preview = ui_->Find<QSplitter>("filesSplitter")->sizes().value(1);
        QVERIFY(preview > 0);
        ui_->dialog->SaveLayout();

        MainDialogUnderTest again;
        // The same window size, because the splitter shares out the window's width and the two
        // preview widths are compared exactly.
        again.dialog->resize(ui_->dialog->size());
        again.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.dialog.get()));
        // Closed before RestoreLayout, so the width found after it can only come from the saved
        // layout.
        QCOMPARE(again.Find<QSplitter>("filesSplitter")->sizes().value(1), 0);
        again.dialog->RestoreLayout();
        QCOMPARE(again.Find<QSplitter>("filesSplitter")->sizes().value(1), preview);
        QVERIFY(again.Find<QAction>("actionPreview")->isChecked());
        QVERIFY(!again.Find<QAction>("actionFolderTree")->isChecked());
    }
};

// The class exists only in this source file, so a runner gets its object through this function.
// The object has no parent: the caller owns it.
QObject* NewPanesTest() { return new PanesTest; }

#include "panes_test.moc"
