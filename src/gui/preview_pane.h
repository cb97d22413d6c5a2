// The preview pane: the selected row's contents, read on a worker thread through the copier
// into memory from a volume opened for it alone, so the list never waits. A new selection
// cancels the preview under way; a failed read shows its words in the pane, never a box.
#pragma once

#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>

#include "rows/found_file.h"
#include "volume/volume.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace kestrova::gui {

struct PreviewContent;
struct RowPreviewResult;

class PreviewPane : public QWidget {
    Q_OBJECT

public:
    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    // Reads file from volume (opened for this preview; its boot sector copy at headOffset) and
    // shows it once read; the preview under way is cancelled.
    void Preview(const FoundFile& file, std::unique_ptr<Volume> volume, std::uint64_t headOffset);
    // Shows words instead of a preview (the volume could not be opened).
    void ShowWords(const FoundFile& file, const QString& words);
    // No row: an empty pane, the preview under way cancelled.
    void Clear();
    // True from Preview until its result is shown (or cancelled by the next).
    bool IsLoading() const { return loading_; }

signals:
    // A preview's result is in the pane.
    void PreviewShown();

private:
    void CancelRunning();
    void ShowHeader(const FoundFile& file);
    void ShowResult(quint64 generation, const RowPreviewResult& result);

    QLabel* name_ = nullptr;
    QLabel* conditionMark_ = nullptr;  // the condition's colour dot on the header line
    QLabel* conditionText_ = nullptr;  // and its number beside it
    QLabel* condition_ = nullptr;
    QLabel* problem_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QWidget* picturePage_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* pictureInfo_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPlainTextEdit* hex_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
    quint64 generation_ = 0;
    bool loading_ = false;
    // Last: its threads are waited for before the widgets they report to go.
    QThreadPool pool_;
};

}  // namespace kestrova::gui
