#include "disk_watch.h"

#include <QSocketNotifier>

#include "disks/udisks_signals.h"

namespace kestrova::gui {

namespace {
// A stick's objects arrive within a few hundred milliseconds of each other.
constexpr int kSettleMilliseconds = 300;
}  // namespace

DiskWatch::DiskWatch(QObject* parent) : DiskWatch(UdisksDeviceSignals::Subscribe(), parent) {}

DiskWatch::DiskWatch(std::unique_ptr<UdisksDeviceSignals> watched, QObject* parent)
    : QObject(parent), signals_(std::move(watched)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, &DiskWatch::DisksChanged);
    if (!signals_) return;
    notifier_ = new QSocketNotifier(signals_->Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DiskWatch::OnReadable);
    // Messages read while subscribing wait in the connection's buffer, not in the socket.
    QTimer::singleShot(0, this, &DiskWatch::OnReadable);
}

DiskWatch::~DiskWatch() = default;

void DiskWatch::OnReadable() {
    if (!signals_) return;
    if (signals_->Dispatch()) settle_.start();
    if (signals_->Connected()) return;
    // The bus went away (the session ends, or the daemon was restarted): nothing more comes.
    delete notifier_;
    notifier_ = nullptr;
    signals_.reset();
}

}  // namespace kestrova::gui
