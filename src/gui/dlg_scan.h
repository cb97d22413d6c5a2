// CDlgScan: the modeless progress dialog of long operations. Frameless, centred over the main
// dialog, "Processing...", a bar from 0 to 100 and Cancel. Created once, then only shown and
// hidden. Cancel (the button, or Esc) runs the cancel handler and hides the dialog; it never
// ends or destroys it.
#pragma once

#include <QDialog>
#include <functional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrova::gui {

class CDlgScan : public QDialog {
    Q_OBJECT

public:
    explicit CDlgScan(QWidget* parent);

    // What Cancel does besides hiding the dialog (the main dialog clears g_bProcessing).
    std::function<void()> onCancel;

    // Shown with the bar at 0, centred over the owner; or hidden.
    void ShowProgress(bool show);
    // The bar's position; values outside 0..100 sit at the nearer end.
    void SetProgressPos(int position);
    int ProgressPos() const;
    // A second line under "Processing..." (a rescue's rescued and bad bytes); the dialog grows
    // to hold it. An empty text, and every new showing, take it away again.
    void SetDetail(const QString& text);
    QString Detail() const;

public slots:
    void accept() override {}  // Enter does nothing here
    void reject() override;    // Cancel, Esc

private:
    // Places the bar and Cancel below the text, and the second line when there is one.
    void LayOut(bool withDetail);

    QProgressBar* m_progress;
    QPushButton* m_cancel;
    QLabel* m_detail;
    QFrame* m_frame;
};

}  // namespace kestrova::gui
