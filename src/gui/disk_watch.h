// Follows udisks2's word that a disk came, went or changed, and says so once the burst of
// signals a plugged-in stick sends (the drive, the disk, each partition, the mounts) has
// settled. Without udisks2 it never fires; F5 still lists the disks again.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace kestrova {
class UdisksDeviceSignals;
}

namespace kestrova::gui {

class DiskWatch : public QObject {
    Q_OBJECT

public:
    // Watches the system bus's udisks2.
    explicit DiskWatch(QObject* parent = nullptr);
    // Watches the signals given (a test's own connection); none watches nothing.
    DiskWatch(std::unique_ptr<UdisksDeviceSignals> watched, QObject* parent = nullptr);
    ~DiskWatch() override;

    bool Watching() const { return signals_ != nullptr; }

signals:
    void DisksChanged();

private:
    void OnReadable();

    std::unique_ptr<UdisksDeviceSignals> signals_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
};

}  // namespace kestrova::gui
