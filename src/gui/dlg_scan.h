// CDlgScan: the modeless progress dialog of long operations. A title bar with the running
// command's name, centred over the main dialog, "Processing...", a bar from 0 to 100 and
// Cancel. Created once, then only shown and hidden. Cancel (the button, Esc or the close box)
// runs the cancel handler and hides the dialog; it never ends or destroys it.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrova::gui {

class CDlgScan : public QDialog {
    Q_OBJECT

public:
    explicit CDlgScan(QWidget* parent);

    // What Cancel does besides hiding the dialog (the window layer stops the session's command).
    std::function<void()> onCancel;

    // Shown with the bar at 0, centred over the owner; or hidden.
    void ShowProgress(bool show);
    // The bar's position; values outside 0..100 sit at the nearer end.
    void SetProgressPos(int position);
    int ProgressPos() const;
    // A line under "Processing..." (what a scan or a restore is doing, a rescue's rescued and
    // bad bytes), one line cut in the middle when it is too long; the dialog grows to hold it.
    // An empty text, and every new showing, take it away again.
    void SetDetail(const QString& text);
    // The whole detail text, and the line as shown.
    QString Detail() const { return m_detailText; }
    QString DetailShown() const;
    // For work counted in bytes, a line under the bar: "1.2 of 16 GB - 38 MB/s - 7 min left".
    // Counting from a smaller amount than the last starts the rate anew (a second pass).
    void SetBytes(std::uint64_t done, std::uint64_t total);
    QString BytesLine() const;

public slots:
    void accept() override {}  // Enter does nothing here
    void reject() override;    // Cancel, Esc, the close box

private:
    // Places the lines, the bar and Cancel for the lines there are.
    void LayOut();
    void ShowDetailText();

    QProgressBar* m_progress;
    QPushButton* m_cancel;
    QLabel* m_text;
    QLabel* m_detail;
    QLabel* m_bytes;
    QString m_detailText;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceBytesShown;
    std::uint64_t m_lastBytes = 0;
};

}  // namespace kestrova::gui
