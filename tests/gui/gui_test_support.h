// Shared pieces of the window tests: a main dialog with no machine disks (only the image files
// a test opens), widget lookup by objectName, and fixture images that may not be committed yet.
#pragma once

#include <QAction>
#include <QFile>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dlg_main.h"
#include "icon_button.h"
#include "scripted_dialogs.h"
#include "support/fixtures.h"

namespace kestrova::gui::testing {

struct MainDialogUnderTest {
    ScriptedDialogs dialogs;
    std::unique_ptr<CDlgMain> dialog;

    MainDialogUnderTest() {
        dialog = std::make_unique<CDlgMain>(dialogs, [] { return std::vector<DiskListRow>{}; });
    }

    template <class T>
    T* Find(const char* name) const {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }
    CIconButton* Button(const char* name) const { return Find<CIconButton>(name); }
    QTableView* Disks() const { return Find<QTableView>("listDisks"); }
    QTableView* Files() const { return Find<QTableView>("listFiles"); }

    // Opens an image file as a disk row through "Open image file..." (which selects the row).
    void OpenImage(const std::filesystem::path& path) {
        dialogs.openReply = QFile::decodeName(QByteArray::fromStdString(path.string()));
        Find<QAction>("actionOpenImageFile")->trigger();
        dialogs.openReply.reset();
        dialogs.questions.clear();
    }

    void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }

    void SelectFileRow(int row) {
        QTableView* files = Files();
        files->selectionModel()->select(files->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    QStringList FileRowNames() const {
        QStringList names;
        QAbstractItemModel* model = Files()->model();
        for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
        return names;
    }
};

// The unpacked fixture image, or nothing while tests/fixtures does not hold it yet.
inline std::optional<std::filesystem::path> OptionalFixture(const std::string& name) {
    if (!std::filesystem::exists(std::filesystem::path(KESTROVA_FIXTURE_DIR) / (name + ".img.zst")))
        return std::nullopt;
    return kestrova::testing::FixtureImage(name);
}

// A file of pseudo-random bytes (a fixed pattern per seed).
inline std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The manifest's deleted file that a listed row shows: the same name, or for a FAT32 short
// name the same name after its lost first character.
inline std::optional<kestrova::testing::ManifestEntry> DeletedFileOfRow(const std::string& fixture,
                                                                        const QString& row) {
    std::optional<kestrova::testing::ManifestEntry> found;
    int matches = 0;
    for (const auto& entry : kestrova::testing::ReadManifest(fixture)) {
        if (entry.state != "deleted" || entry.size == 0) continue;
        const QString base = QString::fromStdString(entry.path).section('/', -1);
        const bool same =
            base == row || (row.startsWith('?') && base.size() == row.size() && base.mid(1).toUpper() == row.mid(1));
        if (!same) continue;
        ++matches;
        found = entry;
    }
    return matches == 1 ? found : std::nullopt;
}

// Opens a fixture image and scans it, leaving no box or question behind.
inline void ScanFixture(MainDialogUnderTest& ui, const std::string& fixture) {
    ui.OpenImage(kestrova::testing::FixtureImage(fixture));
    ui.Click("btnScan");
    ui.dialogs.boxes.clear();
    ui.dialogs.questions.clear();
}

// The first view row whose name is listed once and whose file the manifest knows; -1 if none.
inline int KnownRow(const MainDialogUnderTest& ui, const std::string& fixture,
                    kestrova::testing::ManifestEntry& entry) {
    const QStringList names = ui.FileRowNames();
    for (int row = 0; row < names.size(); ++row) {
        if (names.count(names[row]) != 1) continue;
        if (auto found = DeletedFileOfRow(fixture, names[row])) {
            entry = *found;
            return row;
        }
    }
    return -1;
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace kestrova::gui::testing
