// File > "Search for lost partitions...": a disk whose partition table was wiped gets its
// volumes back as rows "disk.img@START" under it, which scan like any other volume.
#include <QMenu>
#include <fstream>

#include "gui_test_support.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

class LostPartitionsWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainDialogUnderTest> ui_;

    QStringList DiskRowTexts() const {
        QStringList texts;
        // The cast is unchecked: the view's model must be a DiskListModel itself, not a proxy. The
        // rows' paths are read because they carry the "@START" suffix.
        for (const DiskListRow& row : static_cast<DiskListModel*>(ui_->Disks()->model())->rows())
            texts << QString::fromStdString(row.disk.path);
        return texts;
    }

    void SelectDiskRow(int row) {
        ui_->Disks()->selectionModel()->select(ui_->Disks()->model()->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

private slots:
    void init() {
        ui_ = std::make_unique<MainDialogUnderTest>();
        ui_->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui_->dialog.get()));
    }

    void cleanup() { ui_.reset(); }

    void theMenuItemFollowsThePartsItems() {
        auto* item = ui_->Find<QAction>("actionSearchLostPartitions");
        QVERIFY(item != nullptr);
        QCOMPARE(item->text(), QStringLiteral("Search for lost &partitions..."));
        const QList<QAction*> items = ui_->Find<QMenu>("menuFile")->actions();
        QVERIFY(items.indexOf(item) > items.indexOf(ui_->Find<QAction>("actionRecoverFile")));
        // Exit stays the last item.
        QCOMPARE(items.constLast(), ui_->Find<QAction>("actionExit"));
    }

    void foundVolumesJoinTheListUnderTheirDisk() {
        const auto disk = kestrova::testing::TempDir("gui-lost") / "wiped.img";
        std::filesystem::copy_file(kestrova::testing::FixtureImage("disk-mbr"), disk);
        {
            std::fstream file(disk, std::ios::binary | std::ios::in | std::ios::out);
            const std::vector<char> zeros(512, 0);
            file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        const auto other = kestrova::testing::FixtureImage("fat32-tree");
        ui_->OpenImage(disk);
        const QString name = QString::fromStdString(disk.string());
        const QStringList listed = {name, name + "@1048576", name + "@26214400",
                                    QString::fromStdString(other.string())};
        // The image, once selected, is searched where volumes start, and its volumes are listed
        // under it without a word; an image that is one volume adds nothing.
        QCOMPARE(DiskRowTexts(), listed.mid(0, 3));
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        ui_->OpenImage(other);
        QCOMPARE(DiskRowTexts(), listed);
        // A found volume's row says its file system, and its size is its own, not the rest of the disk.
        auto* disks = static_cast<DiskListModel*>(ui_->Disks()->model());
        QVERIFY(disks->row(1).disk.sizeBytes <= 26214400 - 1048576);
        QVERIFY(!disks->row(1).disk.description.empty());
        const QString shown = disks->index(1, DiskListModel::kDisk).data().toString();
        QVERIFY2(shown.endsWith(QStringLiteral(" - ") + QString::fromStdString(disks->row(1).disk.description)),
                 qPrintable(shown));
        // The thorough search, asked for, finds the same volumes and lists none twice.
        SelectDiskRow(0);
        ui_->Find<QAction>("actionSearchLostPartitions")->trigger();
        QVERIFY(ui_->dialogs.boxes.isEmpty());
        QCOMPARE(DiskRowTexts(), listed);

        // A found volume scans as a volume of its own; searching again adds nothing twice.
        SelectDiskRow(2);
        ui_->Click("btnScan");
        QVERIFY(ui_->Files()->model()->rowCount() > 0);
        SelectDiskRow(1);
        ui_->Find<QAction>("actionSearchLostPartitions")->trigger();
        QCOMPARE(DiskRowTexts().size(), 4);
    }
};

QObject* NewLostPartitionsWindowTest() { return new LostPartitionsWindowTest; }

#include "lost_partitions_window_test.moc"
