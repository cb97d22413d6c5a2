#include "filter_bar.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace kestrova::gui {

namespace {

// The date edits' "any" value: their minimum, shown as a dash.
const QDate kAnyDate(1970, 1, 1);

QDateEdit* MakeDateEdit(QWidget* parent, const char* name) {
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // The list's own date format, so that a date copied from the Time column types in as it is.
    edit->setDisplayFormat(QStringLiteral("yyyy.MM.dd"));
    edit->setMinimumDate(kAnyDate);
    edit->setSpecialValueText(QStringLiteral("\u2013"));
    edit->setDate(kAnyDate);
    edit->setCalendarPopup(true);
    return edit;
}

QSpinBox* MakeSizeEdit(QWidget* parent, const char* name) {
    auto* edit = new QSpinBox(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setRange(-1, 999999);
    // -1 is "any": the box shows a dash.
    edit->setSpecialValueText(QStringLiteral("\u2013"));
    edit->setValue(-1);
    return edit;
}

}  // namespace

FilterBar::FilterBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("filterBar"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setHorizontalSpacing(4);
    layout->setVerticalSpacing(2);

    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("filterText"));
    text_->setPlaceholderText(QStringLiteral("Filter names and folders"));
    text_->setClearButtonEnabled(true);
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("filterType"));
    for (FileType type : {FileType::All, FileType::Pictures, FileType::Documents, FileType::Video, FileType::Audio,
                          FileType::Archives, FileType::Other})
        type_->addItem(QString::fromLatin1(FileTypeName(type)), static_cast<int>(type));
    condition_ = new QSpinBox(this);
    condition_->setObjectName(QStringLiteral("filterCondition"));
    condition_->setRange(0, 100);
    condition_->setSuffix(QStringLiteral("%"));
    condition_->setPrefix(QStringLiteral("\u2265 "));
    condition_->setToolTip(QStringLiteral("Condition at least"));

    sizeFrom_ = MakeSizeEdit(this, "filterSizeFrom");
    sizeTo_ = MakeSizeEdit(this, "filterSizeTo");
    sizeUnit_ = new QComboBox(this);
    sizeUnit_->setObjectName(QStringLiteral("filterSizeUnit"));
    sizeUnit_->addItem(QStringLiteral("bytes"), 1);
    sizeUnit_->addItem(QStringLiteral("KB"), 1024);
    sizeUnit_->addItem(QStringLiteral("MB"), 1024 * 1024);
    sizeUnit_->addItem(QStringLiteral("GB"), 1024 * 1024 * 1024);
    sizeUnit_->setCurrentIndex(1);
    modifiedFrom_ = MakeDateEdit(this, "filterModifiedFrom");
    modifiedTo_ = MakeDateEdit(this, "filterModifiedTo");
    for (QDateEdit* edit : {modifiedFrom_, modifiedTo_}) edit->calendarWidget()->installEventFilter(this);
    datePreset_ = new QComboBox(this);
    datePreset_->setObjectName(QStringLiteral("filterDatePreset"));
    datePreset_->addItem(QStringLiteral("Any date"), -1);
    datePreset_->addItem(QStringLiteral("Today"), 1);
    datePreset_->addItem(QStringLiteral("Last 7 days"), 7);
    datePreset_->addItem(QStringLiteral("Last 30 days"), 30);

    // Filters that stay on hide rows without a word: one press shows them all again.
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("filterClear"));
    clear->setToolTip(QStringLiteral("Show every row again (Ctrl+Shift+F)"));
    // The deep scan in sight, not only in the Scan menu: it is the next step when the plain
    // scan finds too little.
    auto* deepScan = new QPushButton(QStringLiteral("Deep scan"), this);
    deepScan->setObjectName(QStringLiteral("btnDeepScan"));
    deepScan->setToolTip(
        QStringLiteral("Also read the free space for files of a previous format, lost folders "
                       "and files known by their contents"));

    auto* first = new QHBoxLayout;
    first->addWidget(text_, 1);
    first->addWidget(new QLabel(QStringLiteral("Type"), this));
    first->addWidget(type_);
    first->addWidget(new QLabel(QStringLiteral("Condition"), this));
    first->addWidget(condition_);
    first->addWidget(clear);
    first->addWidget(deepScan);
    auto* second = new QHBoxLayout;
    second->addWidget(new QLabel(QStringLiteral("Size"), this));
    second->addWidget(sizeFrom_);
    second->addWidget(new QLabel(QStringLiteral("to"), this));
    second->addWidget(sizeTo_);
    second->addWidget(sizeUnit_);
    second->addSpacing(8);
    second->addWidget(new QLabel(QStringLiteral("Modified"), this));
    second->addWidget(modifiedFrom_);
    second->addWidget(new QLabel(QStringLiteral("to"), this));
    second->addWidget(modifiedTo_);
    second->addWidget(datePreset_);
    second->addStretch(1);
    layout->addLayout(first, 0, 0);
    layout->addLayout(second, 1, 0);

    connect(clear, &QPushButton::clicked, this, &FilterBar::ClearFilter);
    connect(deepScan, &QPushButton::clicked, this, &FilterBar::DeepScanRequested);
    connect(datePreset_, &QComboBox::activated, this,
            [this](int index) { ApplyDatePreset(datePreset_->itemData(index).toInt()); });
    connect(text_, &QLineEdit::textChanged, this, &FilterBar::FilterChanged);
    connect(type_, &QComboBox::currentIndexChanged, this, &FilterBar::FilterChanged);
    connect(sizeUnit_, &QComboBox::currentIndexChanged, this, &FilterBar::FilterChanged);
    for (QSpinBox* box : {condition_, sizeFrom_, sizeTo_})
        connect(box, &QSpinBox::valueChanged, this, &FilterBar::FilterChanged);
    for (QDateEdit* edit : {modifiedFrom_, modifiedTo_})
        connect(edit, &QDateEdit::dateChanged, this, &FilterBar::FilterChanged);
}

RowFilter FilterBar::Filter() const {
    RowFilter filter;
    const auto type = static_cast<FileType>(type_->currentData().toInt());
    if (type != FileType::All) filter.types = {type};
    const auto unit = static_cast<std::uint64_t>(sizeUnit_->currentData().toLongLong());
    if (sizeFrom_->value() >= 0) filter.minSize = static_cast<std::uint64_t>(sizeFrom_->value()) * unit;
    if (sizeTo_->value() >= 0) filter.maxSize = static_cast<std::uint64_t>(sizeTo_->value()) * unit;
    if (modifiedFrom_->date() != kAnyDate) filter.modifiedFrom = CalendarDateOf(modifiedFrom_->date());
    if (modifiedTo_->date() != kAnyDate) filter.modifiedTo = CalendarDateOf(modifiedTo_->date());
    filter.minCondition = condition_->value();
    filter.SetText(text_->text().toStdU16String());
    return filter;
}

void FilterBar::ClearFilter() {
    {
        // One change for all of them, told once.
        const QSignalBlocker blocker(this);
        text_->clear();
        type_->setCurrentIndex(0);
        condition_->setValue(0);
        sizeFrom_->setValue(-1);
        sizeTo_->setValue(-1);
        modifiedFrom_->setDate(kAnyDate);
        modifiedTo_->setDate(kAnyDate);
        datePreset_->setCurrentIndex(0);
    }
    emit FilterChanged();
}

void FilterBar::ApplyDatePreset(int days) {
    {
        const QSignalBlocker blocker(this);
        const QDate today = QDate::currentDate();
        modifiedFrom_->setDate(days > 0 ? today.addDays(1 - days) : kAnyDate);
        modifiedTo_->setDate(days > 0 ? today : kAnyDate);
    }
    emit FilterChanged();
}

void FilterBar::SetNewestDate(const QDate& newest) { newest_ = newest; }

bool FilterBar::eventFilter(QObject* watched, QEvent* event) {
    // The popup shows the edit's date, which for "any" is 1970: the rows' newest month instead.
    if (event->type() == QEvent::Show && newest_.isValid()) {
        for (QDateEdit* edit : {modifiedFrom_, modifiedTo_})
            if (watched == edit->calendarWidget() && edit->date() == kAnyDate)
                edit->calendarWidget()->setCurrentPage(newest_.year(), newest_.month());
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrova::gui
