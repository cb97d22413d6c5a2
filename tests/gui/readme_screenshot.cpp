// The README's picture of the main window: a scan of a fixture card with its condition marks,
// the folder tree and the preview of a deleted photo, grabbed offscreen into a PNG.
// Usage: kestrova_gui_screenshot IMAGE OUTPUT.png (tools/make-readme-screenshot.sh runs it).
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <cstdio>

#include "dlg_main.h"

namespace {

// No box may wait for a click in a picture made offscreen.
class SilentDialogs : public kestrova::gui::DialogProvider {
public:
    void ShowMessageBox(QWidget*, const QString&, const QString&, kestrova::gui::BoxIcon) override {}
    bool AskYesNo(QWidget*, const QString&, const QString&, kestrova::gui::BoxIcon,
                  kestrova::gui::DefaultAnswer) override {
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE OUTPUT.png\n", argv[0]);
        return 2;
    }
    SilentDialogs dialogs;
    kestrova::gui::CDlgMain dialog(dialogs, [] { return std::vector<kestrova::gui::DiskListRow>{}; });
    dialog.resize(1366, 740);
    dialog.ShowPreviewPane(true);
    dialog.ShowFolderTree(true);
    dialog.show();
    QApplication::processEvents();
    dialog.commands().OpenImagePath(QString::fromLocal8Bit(argv[1]));
    dialog.OnScanDisk();
    // A photo in the preview, its condition in the header; the row whose condition is not whole
    // shows its amber mark beside the green ones.
    using kestrova::gui::FoundFileModel;
    auto* files = dialog.findChild<QTableView*>(QStringLiteral("listFiles"));
    int chosen = 0;
    for (int view = files->model()->rowCount() - 1; view >= 0; --view)
        if (files->model()->index(view, FoundFileModel::kLongName).data().toString().endsWith(QStringLiteral(".jpg")))
            chosen = view;
    // The preview narrower and every column as wide as its text, as a user would set them to
    // read the condition's words beside its mark.
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("filesSplitter"));
    const int room = splitter->width();
    splitter->setSizes({room - 300, 300});
    files->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    files->selectRow(chosen);
    // The keys are on the file list, which its focus frame shows.
    dialog.activateWindow();
    files->setFocus();
    // The preview decodes the picture after the selection: a second of events lets it show.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    // 256 colours keep the file small: the window has few, the preview's small photo a few more.
    const QImage shot =
        dialog.grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    if (!shot.save(QString::fromLocal8Bit(argv[2]), "PNG", 0)) {
        std::fprintf(stderr, "can't write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
