// The commands that write: the restores, the list's export and the image commands.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "host/messages.h"
#include "imaging/byte_amount_text.h"
#include "imaging/create_image.h"
#include "imaging/rescue_image.h"
#include "imaging/write_image.h"
#include "main_commands.h"
#include "main_view.h"
#include "recovery/batch_restore.h"
#include "recovery/found_file_export.h"
#include "recovery/saved_scan_commands.h"
#include "recovery/session.h"
#include "volume/fd_volume.h"
#include "volume/volume_name.h"
#include "window_layer.h"

namespace kestrova::gui {

void MainCommands::OnRestoreFile() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Restore file"));
    const std::vector<std::size_t> rows = m_view.SelectedFileRows();
    const std::optional<std::string> disk = m_view.SelectedDisk();
    // With no row selected, the folder chosen in the tree: its rows shown go into a folder,
    // under their folders, as several selected rows do.
    if (rows.empty() && m_view.ChosenFolder()) {
        const std::vector<std::size_t> folderRows = m_view.ShownFileRows();
        if (!folderRows.empty()) {
            ForgetRestore();
            OfferRestoredFolder(kestrova::OnRestoreRows(m_session, folderRows, disk));
            return;
        }
    }
    // Several rows go into a folder, each under its folders and long name, as Restore all does.
    if (rows.size() > 1) {
        ForgetRestore();
        OfferRestoredFolder(kestrova::OnRestoreRows(m_session, rows, disk));
        return;
    }
    const std::optional<std::size_t> row = m_view.SelectedFileRow();
    if (row && *row < m_session.foundFiles().size() && m_session.foundFiles()[*row].conditionPercent == 0 &&
        !m_window.Ask(QStringLiteral("Confirmation"), QString::fromUtf16(messages::kRestoreNoFreeClusters),
                      BoxIcon::Warning, DefaultAnswer::No))
        return;
    ForgetRestore();
    if (m_session.OnRestoreFile(row, disk) == CommandOutcome::Done && row && m_window.lastSavedPath())
        TellRestored(m_session.foundFiles().Copy(*row), *m_window.lastSavedPath());
}

void MainCommands::TellRestored(const FoundFile& file, const QString& path) {
    // Nothing else says that it worked, nor where the file went.
    QString folder = QFileInfo(path).absolutePath();
    const QString home = QDir::homePath();
    if (folder == home || folder.startsWith(home + '/')) folder = '~' + folder.mid(home.size());
    StatusLineState& status = m_view.Status();
    status.restoreLine =
        QStringLiteral("Restored %1 (%2) to %3")
            .arg(QFileInfo(path).fileName(), QString::fromStdU16String(FormatByteAmount(file.size)), folder);
    status.restoredFolder = QFileInfo(path).absolutePath();
    m_view.UpdateStatusLine();
}

void MainCommands::OfferRestoredFolder(CommandOutcome outcome) {
    // The summary box has said what was written; the link says where, when anything was.
    if (outcome != CommandOutcome::Done || !m_window.lastChosenFolder()) return;
    m_view.Status().restoredFolder = QFileInfo(*m_window.lastChosenFolder()).absoluteFilePath();
    m_view.UpdateStatusLine();
}

void MainCommands::ForgetRestore() {
    m_view.Status().restoreLine.clear();
    m_view.Status().restoredFolder.clear();
    m_window.ForgetChoices();
    m_view.UpdateStatusLine();
}

void MainCommands::OnRestoreAll() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Restore all"));
    // Narrowed by the filter bar or the folder tree, "all" is every row shown.
    ForgetRestore();
    if (m_view.IsFiltered()) {
        OfferRestoredFolder(kestrova::OnRestoreRows(m_session, m_view.ShownFileRows(), m_view.SelectedDisk()));
        return;
    }
    OfferRestoredFolder(kestrova::OnRestoreAll(m_session, m_view.SelectedDisk()));
}

void MainCommands::OnExportList() {
    if (RefuseWhileBusy()) return;
    auto chosen = m_window.AskSaveFileNameInStartFolder(QStringLiteral("found-files.csv"),
                                                        QStringLiteral("CSV or JSON (*.csv *.json)"));
    if (!chosen) return;
    const std::string path = chosen->toStdString();
    // The rows shown, in list order when the list is filtered; written in pieces as they are
    // made, so a list of a million rows is never one string in memory.
    const bool filtered = m_view.IsFiltered();
    const std::vector<std::size_t> shownRows = filtered ? m_view.ShownFileRows() : std::vector<std::size_t>{};
    const std::vector<std::size_t>* shown = filtered ? &shownRows : nullptr;
    auto output = FdOutputFile::Create(path);
    if (!output.ok()) {
        m_window.ShowLastError(output.error().code);
        return;
    }
    Status written;
    const TextWriter write = [&](std::string_view piece) {
        if (written.ok())
            written = (*output)->Write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    };
    if (chosen->endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
        WriteFoundFilesJson(m_session.foundFiles(), shown, write);
    else
        WriteFoundFilesCsv(m_session.foundFiles(), shown, write);
    if (written.ok()) written = (*output)->Close();
    if (!written.ok()) m_window.ShowLastError(written.error().code);
}

namespace {

const QString kScanFileFilter = QStringLiteral("Kestrova scans (*.kscan);;All files (*)");

}  // namespace

void MainCommands::OnSaveScan() {
    if (RefuseWhileBusy()) return;
    auto chosen = m_window.AskSaveFileNameInStartFolder(QStringLiteral("scan.kscan"), kScanFileFilter);
    if (!chosen) return;
    // The dialog asked before a file of that name is replaced.
    (void)SaveListedScan(m_session, chosen->toStdString(), true);
}

void MainCommands::OnOpenScan() {
    if (RefuseWhileBusy()) return;
    auto chosen = m_window.AskOpenFileName(QStringLiteral("Open scan"), kScanFileFilter);
    if (!chosen) return;
    m_scanStarted = std::chrono::steady_clock::now();
    if (OpenSavedScan(m_session, chosen->toStdString()) != CommandOutcome::Done) return;
    // The rows' volume is selected, as after its scan: an image file is opened into the list
    // first when it is not there yet.
    const std::string volume = m_session.listedVolume();
    auto listed = [this, &volume] {
        for (const DiskListRow& row : m_view.Disks().rows())
            if (row.disk.path == volume) return true;
        return false;
    };
    if (!listed()) {
        const std::string file = ParseVolumeName(volume).file;
        if (QFileInfo(QFile::decodeName(QByteArray::fromStdString(file))).isFile())
            OpenImagePath(QFile::decodeName(QByteArray::fromStdString(file)));
    }
    if (listed()) m_view.SelectDiskPath(volume);
    TellScanCount(false);
}

void MainCommands::OnCreateImage() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Create image"));
    // The listed capacity of the selected volume scales the progress, as the disk list shows it.
    std::vector<DiskRow> listed;
    for (const DiskListRow& row : m_view.Disks().rows()) listed.push_back(row.disk);
    DriveSizeMap sizes;
    FillDriveSizeMap(listed, sizes);
    kestrova::OnCreateImage(m_session, m_view.SelectedDisk(), sizes, folderFreeBytes);
}

void MainCommands::OnCreateRescueImage() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Create rescue image"));
    const std::optional<std::string> disk = m_view.SelectedDisk();
    if (disk) m_failingDevices.insert(ParseVolumeName(*disk).file);
    kestrova::OnCreateRescueImage(m_session, disk);
}

void MainCommands::OnWriteImage() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Write image"));
    kestrova::OnWriteImage(m_session, m_view.SelectedDisk());
}

}  // namespace kestrova::gui
