// CDlgFind: "Find file" asks for a part of a file name; the edit box has the focus and starts
// empty every time.
#pragma once

#include <QDialog>

class QLineEdit;

namespace kestrova::gui {

class CDlgFind : public QDialog {
    Q_OBJECT

public:
    explicit CDlgFind(QWidget* parent = nullptr);

    // The text exactly as typed (blanks kept).
    QString m_strName() const;

private:
    QLineEdit* m_editName;
};

}  // namespace kestrova::gui
