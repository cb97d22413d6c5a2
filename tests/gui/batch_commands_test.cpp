// "Restore all..." and "Export list..." from the window, and the added columns of the
// recovered-file list after a scan.
#include <QAction>
#include <QStandardPaths>
#include <QTableView>
#include <fstream>
#include <sstream>

#include "cli/toy_file_system.h"
#include "dlg_scan.h"
#include "gui_test_support.h"
#include "saved/scan_file.h"
#include "support/fixtures.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

// Drives the main window with scripted dialogs and checks what its batch commands leave behind:
// the dialogs recorded, the rows of the list model and the files on disk. A reply has to be set in
// the window's dialogs before the action is triggered, because the command asks for it while it
// runs. The window and the scratch folder are made anew for each test, so no list, reply or
// recorded box carries over from one test to the next.
class BatchCommandsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;
    std::filesystem::path folder_;

    // Drops the boxes and questions the scan itself recorded, so that a test compares only those
    // raised by the command it triggers afterwards.
    void ScanFixture(const char* name) {
        ui_->OpenImage(kestrova::testing::FixtureImage(name));
        ui_->Click("btnScan");
        ui_->dialogs.boxes.clear();
        ui_->dialogs.questions.clear();
    }

    // A file that can't be opened gives an empty string, so the caller's check on the text fails
    // instead of an exception ending the run.
    static std::string ReadText(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private slots:
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
        folder_ = kestrova::testing::TempDir("gui-batch");
    }

    // Without this, the next init would build its window while the old one still existed, since
    // make_unique finishes before the assignment releases the previous object.
    void cleanup() { ui_.reset(); }

    void theListShowsFolderLongNameAndCondition() {
        ScanFixture("fat32-features");
        QAbstractItemModel* model = ui_->Files()->model();
        QCOMPARE(model->rowCount(), 9);
        // Takes positions as the view's model has them: column 3 holds the folder, 4 the long name
        // and 5 the condition.
        auto cell = [&](int row, int column) { return model->data(model->index(row, column)).toString(); };
        QCOMPARE(cell(0, 5), QStringLiteral("50%"));
        QCOMPARE(cell(4, 3), QStringLiteral("/Projects/Kestrova Source/deep level"));
        QCOMPARE(cell(4, 4), QStringLiteral("main program.cpp"));
    }

    // A file system known only through its table entry (a signature and a reader) is listed
    // like any other.
    void aFileSystemOfTheTableIsListed() {
        kestrova::testing::RegisterToyFileSystem();
        // Only the entry whose flag is true is expected in the list, so this volume of two files
        // gives one row, GONE.TXT.
        const std::vector<std::uint8_t> volume =
            kestrova::testing::MakeToyVolume(2048, {{"GONE.TXT", std::vector<std::uint8_t>(700, 'g'), true},
                                                    {"KEPT.TXT", std::vector<std::uint8_t>(300, 'k'), false}});
        const auto image = folder_ / "toy.img";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // image is complete on disk before it is opened below.
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
        ui_->OpenImage(image);
        // Scans without ScanFixture, which would clear the boxes and make the check that the scan
        // raised none pass emptily.
        ui_->Click("btnScan");
        QAbstractItemModel* model = ui_->Files()->model();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("GONE.TXT"));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QVERIFY(ui_->dialog->StatusText().contains(QStringLiteral("1 file found")));
    }

    void ntfsFoldersAppearOnceTheScanEnds() {
        ScanFixture("ntfs-features");
        // The folder is read straight after the click, with no wait, so the test relies on the
        // scan having ended by the time the click returns.
        QAbstractItemModel* model = ui_->Files()->model();
        QCOMPARE(model->data(model->index(1, 3)).toString(), QStringLiteral("/docs/2024/reports/q1"));
    }

    void restoreAllIntoAChosenFolder() {
        ScanFixture("ntfs-features");
        ui_->dialogs.folderReply = QString::fromStdString(folder_.string());
        ui_->Find<QAction>("actionRestoreAll")->trigger();
        QCOMPARE(ui_->dialogs.questions, QStringList({"folder: Select a folder"}));
        // A box is recorded as its title, icon and text joined by bars; comparing the whole list
        // also proves that no second box appeared.
        QCOMPARE(ui_->dialogs.boxes, QStringList({"Kestrova File Recovery|none|6 files restored, 1 restored possibly "
                                                  "overwritten, 0 skipped, 0 failed"}));
        QVERIFY(std::filesystem::is_regular_file(folder_ / "Old projects/alpha/beta/deeper.bin"));
        QVERIFY(!ui_->dialog->progressDialog()->isVisible());
    }

    void exportListAsCsvOrJson() {
        ScanFixture("fat32-features");
        // The same action serves both formats, and only the extension of the chosen name differs
        // between the two rounds.
        for (const char* name : {"list.csv", "list.json"}) {
            const auto path = folder_ / name;
            ui_->dialogs.saveReply = QString::fromStdString(path.string());
            ui_->Find<QAction>("actionExportList")->trigger();
            QVERIFY(ui_->dialogs.boxes.isEmpty());
            const std::string text = ReadText(path);
            if (path.extension() == ".csv")
                QVERIFY(text.starts_with("row,name,size,time,folder,longName,condition,modified,fileSystem,id,path\n"));
            else
                QVERIFY(text.find("\"longName\":\"Quarterly report.txt\"") != std::string::npos);
        }
    }

    // File > "Save scan..." keeps the list; "Open scan..." in a window just started lists it
    // again as the scan did, and its rows restore from their volume.
    void saveScanAndOpenItAgain() {
        ScanFixture("fat32-features");
        const auto path = folder_ / "card.kscan";
        ui_->dialogs.saveReply = QString::fromStdString(path.string());
        ui_->Find<QAction>("actionSaveScan")->trigger();
        QVERIFY2(ui_->dialogs.boxes.isEmpty(), qPrintable(ui_->dialogs.boxes.join(QStringLiteral("; "))));
        QVERIFY(std::filesystem::is_regular_file(path));

        // Starts with an empty list and no recorded dialogs, so the rows checked below can only
        // come from the saved file.
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
        ui_->dialogs.openReply = QString::fromStdString(path.string());
        ui_->Find<QAction>("actionOpenScan")->trigger();
        QAbstractItemModel* model = ui_->Files()->model();
        QCOMPARE(model->rowCount(), 9);
        QCOMPARE(model->data(model->index(4, 3)).toString(), QStringLiteral("/Projects/Kestrova Source/deep level"));
        QCOMPARE(model->data(model->index(0, 5)).toString(), QStringLiteral("50%"));
        QVERIFY(ui_->dialog->StatusText().contains(QStringLiteral("9 files found")));
        ui_->dialogs.boxes.clear();
        // Nothing here creates this subfolder; the restore has to make it along with the folders
        // beneath it.
        ui_->dialogs.folderReply = QString::fromStdString((folder_ / "restored").string());
        ui_->Find<QAction>("actionRestoreAll")->trigger();
        QCOMPARE(ui_->dialogs.boxes.size(), 1);
        QVERIFY2(ui_->dialogs.boxes.front().contains(QStringLiteral("files restored")),
                 qPrintable(ui_->dialogs.boxes.front()));
        QVERIFY(std::filesystem::is_regular_file(folder_ /
                                                 "restored/Projects/Kestrova Source/deep level/main program.cpp"));
    }

    // A deep scan keeps itself, as it runs, in the user's data folder (the scanned image lies
    // elsewhere): the file holds its rows and says it ended.
    void aDeepScanKeepsItselfInTheDataFolder() {
        ui_->OpenImage(kestrova::testing::FixtureImage("fat32-orphans"));
        ui_->dialogs.confirmReply = true;
        ui_->Find<QAction>("actionDeepScan")->trigger();
        const std::string saved = ui_->dialog->session().savedScanFile();
        // The closing slash makes the prefix match the whole folder name: a path under "scans2"
        // would not pass.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("/scans/");
        QVERIFY2(QString::fromStdString(saved).startsWith(folder), saved.c_str());
        std::size_t rows = 0;
        // The callback gets the rows one at a time and only counts them; the returned header
        // carries the depth and the state.
        auto header = kestrova::ReadScanFile(saved, [&rows](kestrova::FoundFile) { ++rows; });
        QVERIFY(header.ok());
        QCOMPARE(header->depth, kestrova::ScanDepth::Deep);
        QCOMPARE(header->state, kestrova::SavedScanState::Done);
        QCOMPARE(rows, ui_->dialog->session().foundFiles().size());
        // Two empty lists would also compare equal above, so this makes sure that the scan found
        // something.
        QVERIFY(rows > 0);
        // The file lies in the user's data folder and not in the scratch folder, so the test
        // removes it itself, after its last read.
        std::filesystem::remove(saved);
    }
};

// The class is local to this source file, so a runner gets it as a plain QObject; it has no
// parent, which leaves its deletion to the caller.
QObject* NewBatchCommandsTest() { return new BatchCommandsTest; }

#include "batch_commands_test.moc"
