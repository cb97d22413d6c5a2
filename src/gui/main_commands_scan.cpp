// The commands that read a disk for what it holds: the scans and Find file, the searches for
// lost partitions, and opening an image file as disk rows.
#include <QFile>
#include <QFileInfo>

#include "dlg_find.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "main_commands.h"
#include "main_view.h"
#include "recovery/partition_hint.h"
#include "recovery/session.h"
#include "volume/file_system_kind.h"
#include "window_layer.h"

namespace kestrova::gui {

namespace {

// A whole disk device or an image file read as one, not a partition of either.
bool IsWholeDiskOrImage(const std::string& path) {
    if (path.find_first_of("#@") != std::string::npos) return false;
    if (!path.starts_with("/dev/")) return true;
    const QString name =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).canonicalFilePath().section('/', -1);
    return !QFileInfo::exists(QStringLiteral("/sys/class/block/%1/partition").arg(name));
}

}  // namespace

bool MainCommands::RefuseWholeDisk(const std::optional<std::string>& disk) {
    if (!disk) return false;
    auto partitions = WholeDiskPartitions(MakeVolumePath(*disk));
    if (!partitions) return false;
    m_window.ShowMessage(MessageForm::Error, WholeDiskMessage(*disk, *partitions));
    // The next step is one key away: the first partition a scan reads is selected.
    if (auto first = FirstReadablePartition(*partitions)) m_view.SelectDiskPath(*first);
    return true;
}

void MainCommands::OnScanDisk() {
    if (RefuseWhileBusy()) return;
    if (RefuseWholeDisk(m_view.SelectedDisk())) return;
    RunScanCommand(
        QStringLiteral("Scan disk"), [this] { m_session.OnScanDisk(m_view.SelectedDisk()); }, true);
}

void MainCommands::OnDeepScan() {
    if (RefuseWhileBusy()) return;
    if (RefuseWholeDisk(m_view.SelectedDisk())) return;
    RunScanCommand(
        QStringLiteral("Deep scan"), [this] { m_session.OnDeepScanDisk(m_view.SelectedDisk()); }, false);
}

void MainCommands::OnFindFile() {
    if (RefuseWhileBusy()) return;
    CDlgFind find(&m_view.Window());
    if (m_window.RunModal(find) != QDialog::Accepted) return;
    // The dialog ran its own loop: an operation may have started meanwhile.
    if (RefuseWhileBusy()) return;
    if (RefuseWholeDisk(m_view.SelectedDisk())) return;
    const std::u16string text = find.m_strName().toStdU16String();
    // A Find text narrowed the scan: an empty list says nothing of the volume.
    RunScanCommand(
        QStringLiteral("Find file"), [this, &text] { m_session.OnFindFile(text, m_view.SelectedDisk()); },
        text.empty());
}

void MainCommands::RunScanCommand(const QString& name, const std::function<void()>& scan, bool plain) {
    const std::optional<std::string> disk = m_view.SelectedDisk();
    // A whole disk or an image read as one volume: when nothing reads it, its table may be
    // gone while its volumes are not.
    m_window.BeginScan(disk && IsWholeDiskOrImage(*disk));
    m_view.Status().countLine.clear();
    ForgetRestore();
    // What the user narrowed the last list by says nothing of the new one.
    m_view.ClearFilter();
    m_scanStarted = std::chrono::steady_clock::now();
    {
        LongCommandScope scope(*this, name);
        scan();
        // A Cancel during the scan stays on the status line with its rows.
        m_view.Status().listingCancelledAt = m_window.cancelledAt();
    }
    m_window.EndScan();
    m_view.SetNewestDate(NewestRowDate(m_session.foundFiles()));
    // The keys go back to the rows, not to the button a mouse pressed (Write image is beside it).
    m_view.FocusFileList();
    if (m_window.TakePartitionSearchAnswer()) {
        OnSearchLostPartitions();
        return;
    }
    TellScanCount(plain);
}

QDate MainCommands::NewestRowDate(const FoundFileIndex& rows) {
    QDate newest;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const LocalTime time = rows[row].time;
        const QDate date(time.year, time.month, time.day);
        if (time.valid && date.isValid() && (!newest.isValid() || date > newest)) newest = date;
    }
    return newest;
}

void MainCommands::TellScanCount(bool offerDeepScan) {
    const std::optional<WindowLayer::ScanCount> count = m_window.TakeScanCount();
    if (!count) return;
    const QString caption = QStringLiteral("Kestrova File Recovery");
    // A Cancel the reader saw too late to say so still means the user stopped the scan.
    const bool cancelled = count->cancelled || m_view.Status().listingCancelledAt;
    if (offerDeepScan && count->rows == 0 && !cancelled) {
        if (m_window.Ask(caption, QString::fromUtf16(messages::kOfferDeepScan), BoxIcon::None, DefaultAnswer::Yes))
            OnDeepScan();
        return;
    }
    constexpr auto kLongScan = std::chrono::seconds(30);
    if (count->rows == 0 || std::chrono::steady_clock::now() - m_scanStarted >= kLongScan) {
        m_window.Tell(caption, count->text, BoxIcon::None);
        return;
    }
    m_view.Status().countLine = count->text;
    m_view.UpdateStatusLine();
}

void MainCommands::OnSearchLostPartitions() {
    if (RefuseWhileBusy()) return;
    LostVolumes found;
    std::string disk;
    {
        LongCommandScope scope(*this, QStringLiteral("Search for lost partitions"));
        if (kestrova::OnSearchLostPartitions(m_session, m_view.SelectedDisk(), found, disk) == CommandOutcome::Failed)
            return;
    }
    ListFoundVolumes(disk, found);
}

void MainCommands::QuickSearchSelectedDisk() {
    const std::optional<std::string> selected = m_view.SelectedDisk();
    if (!selected || m_session.IsBusy() || !IsWholeDiskOrImage(*selected)) return;
    const std::string& disk = *selected;
    // An image file, or a device a command has opened already and no rescue image was made of:
    // a device never opened may ask for a password, a failing one is strained by every read,
    // and neither happens without the user asking.
    const DiskListRow* row = nullptr;
    for (const DiskListRow& listed : m_view.Disks().rows())
        if (listed.disk.path == disk) row = &listed;
    const bool device = disk.starts_with("/dev/");
    const bool mayRead =
        row != nullptr && (!device || (m_openedDevices.contains(disk) && !m_failingDevices.contains(disk)));
    if (!mayRead || !m_quickSearched.insert(disk).second) return;
    auto opened = m_session.openVolume(disk);
    if (!opened.ok()) return;
    // Only where volumes start: well under a second, so it needs no progress and no Cancel.
    auto table = ReadPartitionTable(**opened);
    const LostVolumes found = FindLostVolumes(**opened, table.ok() ? &table.value() : nullptr, LostSearchDepth::Quick);
    if (!found.volumes.empty()) ListFoundVolumes(disk, found);
}

void MainCommands::ListFoundVolumes(const std::string& disk, const LostVolumes& found) {
    DiskListModel& disks = m_view.Disks();
    // Under the disk: after its own row and the rows of its partitions and volumes.
    int at = 0;
    while (at < disks.rowCount() && disks.row(at).disk.path != disk) ++at;
    auto isOfDisk = [&disk](const std::string& path) {
        return path.size() > disk.size() && path.starts_with(disk) &&
               (path[disk.size()] == '#' || path[disk.size()] == '@');
    };
    while (at < disks.rowCount() && (disks.row(at).disk.path == disk || isOfDisk(disks.row(at).disk.path))) ++at;
    for (const FoundVolume& volume : found.volumes) {
        const std::string name = LostVolumeName(disk, volume);
        bool listed = false;
        for (const DiskListRow& row : disks.rows()) listed = listed || row.disk.path == name;
        auto row = DiskRowForPath(name);
        if (listed || !row.ok()) continue;
        // The volume is as big as its boot sector says, not the stretch to the disk's end that
        // its name opens; and it says which file system was found there.
        if (volume.size > 0 && volume.size < row->sizeBytes) row->sizeBytes = volume.size;
        row->description = FileSystemKindName(volume.kind);
        // Kept across Refresh, as an opened image is: no listing of the machine knows it.
        disks.InsertRow(at++, DiskListRow{std::move(row).value(), true});
    }
}

void MainCommands::OnOpenImageFile() {
    // Its file dialog would hold a running operation inside a nested modal loop.
    if (RefuseWhileBusy()) return;
    auto path = m_window.AskOpenFileName(QStringLiteral("Open image file"), ImageFileFilters());
    if (!path) return;
    OpenImagePath(*path);
}

std::string MainCommands::ImageRowFileSystem(const std::string& path,
                                             const std::optional<std::vector<PartitionVolume>>& partitions) {
    if (partitions) {
        for (const PartitionVolume& partition : *partitions)
            if (partition.path == path) return partition.fileSystem == "other" ? std::string() : partition.fileSystem;
        return {};
    }
    auto volume = m_session.openVolume(path);
    if (!volume.ok()) return {};
    std::vector<std::uint8_t> head(4096);
    auto read = (*volume)->ReadAt(0, head);
    if (!read.ok()) return {};
    head.resize(read.value());
    const std::string name = FileSystemName(ByteView(head.data(), head.size()));
    return name == "other" ? std::string() : name;
}

void MainCommands::OpenImagePath(const QString& path) {
    if (RefuseWhileBusy()) return;
    const std::string volumePath = QFile::encodeName(path).toStdString();
    auto rows = openImageFile(volumePath);
    if (!rows.ok()) {
        if (!ShowIfContainerRefused(m_window, rows.error()) && !ShowIfNotAVolume(m_window, rows.error()))
            m_window.ShowLastError(rows.error().code);
        return;
    }
    // A whole disk can't be scanned itself: its first partition that holds a file system
    // Kestrova reads is selected instead.
    std::optional<std::string> wanted;
    std::optional<std::vector<PartitionVolume>> partitions;
    if (rows->size() > 1) partitions = WholeDiskPartitions(volumePath);
    if (partitions) wanted = FirstReadablePartition(*partitions);
    DiskListModel& disks = m_view.Disks();
    std::optional<std::string> select;
    for (DiskListRow& row : rows.value()) {
        // An image's rows say their file system, as a device's do.
        if (row.disk.description.empty()) row.disk.description = ImageRowFileSystem(row.disk.path, partitions);
        // The same image opened again selects its row rather than listing it twice.
        bool listed = false;
        for (const DiskListRow& existing : disks.rows()) listed = listed || existing.disk.path == row.disk.path;
        if (!select || (wanted && row.disk.path == *wanted)) select = row.disk.path;
        if (listed) continue;
        row.imageFile = true;
        disks.AppendRow(std::move(row));
    }
    if (!select) return;
    m_view.SelectDiskPath(*select);
    m_view.FocusDiskList();
}

}  // namespace kestrova::gui
