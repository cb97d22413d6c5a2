// The disk list follows the machine: when udisks2 says a disk came, went or changed, the list
// is read again once the burst of signals has settled, the selected disk stays selected while
// it is there, and opened image files stay listed. The signals come from the server end of a
// connection between peers, as udisks2 sends them.
#include <systemd/sd-bus.h>

#include <QSignalSpy>
#include <fstream>

#include "disk_watch.h"
#include "disks/udisks_signals.h"
#include "gui_test_support.h"
#include "support/peer_bus.h"

using namespace kestrova::gui;
using namespace kestrova::gui::testing;

namespace {

// Tests how the disk list of the dialog follows a change of the machine's disks. Each test changes
// machine_, the vector the dialog's listing callback returns, and then has the list read again.
// Most tests call OnDisksChanged or OnRefresh directly; the burst test sends D-Bus signals through
// a PeerBus to a DiskWatch whose DisksChanged signal is connected to the dialog. The tests then
// compare rows, selection and the number of listings. Changing machine_ alone shows nothing until
// the dialog lists again.
DiskListRow MachineRow(const std::string& path, std::uint64_t bytes, const std::string& description = "") {
    DiskListRow row;
    row.disk.path = path;
    row.disk.sizeBytes = bytes;
    row.disk.description = description;
    return row;
}

// InterfacesAdded for a block device, as udisks2 sends it when a stick is plugged in.
void EmitAdded(kestrova::testing::PeerBus& peers, const std::string& object) {
    // The signal comes from the object manager's path, so the device that was added is named only
    // in the message body, as its first argument.
    peers.Emit("/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
               [&](sd_bus_message* message) {
                   // A negative result is an sd-bus error; it goes back to Emit at once, and the
                   // interfaces are appended only after the path went in.
                   int result = sd_bus_message_append(message, "o", object.c_str());
                   return result < 0
                              ? result
                              : kestrova::testing::AppendInterfaces(message, {{"org.freedesktop.UDisks2.Block", {}}});
               });
}

}  // namespace

class DiskWatchTest : public QObject {
    Q_OBJECT

private:
    // init does not renew this member, so replies and recorded boxes carry over from one test
    // function to the next. An exact comparison of boxes counts on earlier tests having left none.
    ScriptedDialogs dialogs_;
    std::vector<DiskListRow> machine_;
    // Counts the calls of the listing callback, so a test can tell one new listing from several.
    int listings_ = 0;
    std::unique_ptr<CDlgMain> dialog_;

    // Reads the tooltip of column 0, which is the bare path for the rows compared here; the
    // display text of the same cell also carries the description.
    QStringList DiskTexts() const {
        QStringList texts;
        auto* model = dialog_->findChild<QTableView*>(QStringLiteral("listDisks"))->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 0).data(Qt::ToolTipRole).toString();
        return texts;
    }
    void SelectDisk(int row) {
        auto* disks = dialog_->findChild<QTableView*>(QStringLiteral("listDisks"));
        // Only column 0 is addressed, but the Rows flag extends the selection to the whole row,
        // and ClearAndSelect drops the row selected before.
        disks->selectionModel()->select(disks->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

private slots:
    void init() {
        machine_ = {MachineRow("/dev/sda", 500'000'000'000), MachineRow("/dev/sda1", 499'000'000'000)};
        listings_ = 0;
        // The callback reads machine_ through this at each call, so a test can change the disks
        // after the dialog is built.
        dialog_ = std::make_unique<CDlgMain>(dialogs_, [this] {
            ++listings_;
            return machine_;
        });
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }
    void cleanup() { dialog_.reset(); }

    void aStickPluggedInKeepsTheSelectedDiskSelected() {
        // Row 1 is /dev/sda1, the second entry that init put into machine_.
        SelectDisk(1);
        machine_ = {MachineRow("/dev/sda", 500'000'000'000), MachineRow("/dev/sda1", 499'000'000'000),
                    MachineRow("/dev/sdb", 16'000'000'000, "SanDisk Cruzer 16 GB"),
                    MachineRow("/dev/sdb1", 16'000'000'000, "SanDisk Cruzer 16 GB - CAMERA (FAT32)")};
        dialog_->OnDisksChanged();
        QCOMPARE(dialog_->SelectedDisk(), std::optional<std::string>("/dev/sda1"));
        auto* model = dialog_->findChild<QTableView*>(QStringLiteral("listDisks"))->model();
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->index(3, 0).data().toString(),
                 QStringLiteral("/dev/sdb1 - SanDisk Cruzer 16 GB - CAMERA (FAT32)"));
        // Sizes in this column count a megabyte as 1,000,000 bytes: 16,000,000,000 / 1,000,000 =
        // 16000.
        QCOMPARE(model->index(3, 1).data().toString(), QStringLiteral("16000 MB"));
    }

    void theSelectedStickPulledOutLeavesNothingSelected() {
        machine_.push_back(MachineRow("/dev/sdb1", 16'000'000'000));
        dialog_->OnRefresh();
        // Row 2 exists only after the refresh: the stick stands behind the two disks from init.
        SelectDisk(2);
        QCOMPARE(dialog_->SelectedDisk(), std::optional<std::string>("/dev/sdb1"));
        machine_.pop_back();
        dialog_->OnDisksChanged();
        QVERIFY(!dialog_->SelectedDisk());
        QCOMPARE(DiskTexts(), QStringList({"/dev/sda", "/dev/sda1"}));
        // The volume commands say so, as after Refresh.
        QTest::mouseClick(dialog_->findChild<CIconButton*>(QStringLiteral("btnScan")), Qt::LeftButton);
        QCOMPARE(dialogs_.boxes, QStringList({"Error|critical|Select a disk first!"}));
    }

    void anOpenedImageStaysListedAndSelected() {
        const auto folder = kestrova::testing::TempDir("gui-watch");
        const auto image = folder / "card.img";
        {
            // The inner block closes the stream, so all 2,000,000 bytes are in the file before the
            // dialog opens it.
            std::ofstream out(image, std::ios::binary);
            out << std::string(2'000'000, '\0');
        }
        dialogs_.openReply = QString::fromStdString(image.string());
        dialog_->findChild<QAction*>(QStringLiteral("actionOpenImageFile"))->trigger();
        QCOMPARE(dialog_->SelectedDisk(), std::optional<std::string>(image.string()));
        machine_.push_back(MachineRow("/dev/sdb1", 16'000'000'000));
        dialog_->OnDisksChanged();
        // The new disk is listed ahead of the image, so the image's row moves down; the selection
        // has to follow the path, not the row number.
        QCOMPARE(DiskTexts(),
                 QStringList({"/dev/sda", "/dev/sda1", "/dev/sdb1", QString::fromStdString(image.string())}));
        QCOMPARE(dialog_->SelectedDisk(), std::optional<std::string>(image.string()));
    }

    void aBurstOfSignalsListsTheDisksOnce() {
        kestrova::testing::PeerBus peers;
        QVERIFY(peers.Ready());
        auto watched = kestrova::UdisksDeviceSignals::SubscribeOn(peers.TakeClient(), nullptr);
        QVERIFY(watched.ok());
        // watch is declared after peers and so goes first at the end of the test; the dialog goes
        // later still, in cleanup.
        DiskWatch watch(std::move(watched).value());
        QVERIFY(watch.Watching());
        QObject::connect(&watch, &DiskWatch::DisksChanged, dialog_.get(), &CDlgMain::OnDisksChanged);
        SelectDisk(0);
        // Listings made while the dialog was set up are already in the count, so the checks
        // compare with this value and not with zero.
        const int before = listings_;
        machine_.push_back(MachineRow("/dev/sdb", 16'000'000'000));
        machine_.push_back(MachineRow("/dev/sdb1", 16'000'000'000));
        // The drive, the disk and its partition, as a stick sends them.
        EmitAdded(peers, "/org/freedesktop/UDisks2/drives/SanDisk_Cruzer");
        EmitAdded(peers, "/org/freedesktop/UDisks2/block_devices/sdb");
        EmitAdded(peers, "/org/freedesktop/UDisks2/block_devices/sdb1");
        // Runs the event loop until the count fits, for 5 seconds at the longest. It stops at the
        // first match, so a second listing that came later would show only in the last check.
        QTRY_COMPARE_WITH_TIMEOUT(listings_, before + 1, 5000);
        QCOMPARE(DiskTexts(), QStringList({"/dev/sda", "/dev/sda1", "/dev/sdb", "/dev/sdb1"}));
        QCOMPARE(dialog_->SelectedDisk(), std::optional<std::string>("/dev/sda"));
        // A job of udisks2 (a mount, an unmount) is no disk: nothing is listed again for it.
        EmitAdded(peers, "/org/freedesktop/UDisks2/jobs/12");
        // That nothing happens can only be seen by waiting; the wait must be longer than the time
        // the watch lets signals settle, or the check proves nothing.
        QTest::qWait(700);
        QCOMPARE(listings_, before + 1);
    }

    void withoutUdisksNothingIsWatched() {
        // A null subscription is accepted: the watch is built but reports that it is not watching.
        DiskWatch watch(std::unique_ptr<kestrova::UdisksDeviceSignals>{});
        QVERIFY(!watch.Watching());
    }
};

// The caller owns the object; gui_test_main puts it into a unique_ptr before it runs the tests.
QObject* NewDiskWatchTest() { return new DiskWatchTest; }

#include "disk_watch_test.moc"
