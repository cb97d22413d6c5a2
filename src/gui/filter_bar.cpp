#include "filter_bar.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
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
    // Must come before setValue(-1): a spin box starts with a minimum of 0 and would turn -1 into
    // 0, which is a real limit here.
    edit->setRange(-1, 999999);
    // -1 is "any": the box shows a dash.
    edit->setSpecialValueText(QStringLiteral("\u2013"));
    edit->setValue(-1);
    return edit;
}

}  // namespace

FilterBar::FilterBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("filterBar"));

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

    // Three groups that stand side by side as far as the width goes and wrap onto the next row
    // beyond it (Arrange); a group never loses width to the others.
    auto makeGroup = [this] {
        auto* group = new QWidget(this);
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        groups_.push_back(group);
        return row;
    };
    // Each layout takes its controls into its group.
    QHBoxLayout* first = makeGroup();
    QHBoxLayout* second = makeGroup();
    QHBoxLayout* third = makeGroup();
    first->addWidget(text_, 1);
    first->addWidget(new QLabel(QStringLiteral("Type"), this));
    first->addWidget(type_);
    first->addWidget(new QLabel(QStringLiteral("Condition"), this));
    first->addWidget(condition_);
    first->addWidget(clear);
    first->addWidget(deepScan);
    second->addWidget(new QLabel(QStringLiteral("Size"), this));
    second->addWidget(sizeFrom_);
    second->addWidget(new QLabel(QStringLiteral("to"), this));
    second->addWidget(sizeTo_);
    second->addWidget(sizeUnit_);
    third->addWidget(new QLabel(QStringLiteral("Modified"), this));
    third->addWidget(modifiedFrom_);
    third->addWidget(new QLabel(QStringLiteral("to"), this));
    third->addWidget(modifiedTo_);
    third->addWidget(datePreset_);

    // Tab walks the controls as they read, left to right and row by row.
    tabOrder_ = {text_,   type_,     condition_,    clear,       deepScan,   sizeFrom_,
                 sizeTo_, sizeUnit_, modifiedFrom_, modifiedTo_, datePreset_};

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

int FilterBar::Arrange(int width, bool place) const {
    constexpr int kGap = 8;
    constexpr int kRowGap = 2;
    int x = 0, y = 0, rowHeight = 0;
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (std::size_t index = 0; index < groups_.size(); ++index) {
        QWidget* group = groups_[index];
        const QSize wanted = group->sizeHint();
        // The first group (with the text box) takes what its row leaves; wrap when the next
        // group would not fit beside what is there.
        const int groupWidth = index == 0 ? std::max(group->minimumSizeHint().width(), 0) : wanted.width();
        if (x > 0 && x + groupWidth > width) {
            x = 0;
            y += rowHeight + kRowGap;
            rowHeight = 0;
        }
        placed.emplace_back(group, QRect(x, y, std::min(groupWidth, width), wanted.height()));
        x += groupWidth + kGap;
        rowHeight = std::max(rowHeight, wanted.height());
    }
    if (place) {
        // The first group's row gives it the width the groups after it on that row leave.
        int rowEnd = width;
        for (std::size_t index = 1; index < placed.size(); ++index)
            if (placed[index].second.y() == placed[0].second.y())
                rowEnd = std::min(rowEnd, placed[index].second.x() - kGap);
        placed[0].second.setWidth(std::max(rowEnd, placed[0].second.width()));
        for (auto& [group, rect] : placed) group->setGeometry(rect);
    }
    return y + rowHeight + kRowGap;
}

int FilterBar::heightForWidth(int width) const { return Arrange(width, false); }

QSize FilterBar::sizeHint() const {
    int width = 0;
    // All groups on one row.
    for (QWidget* group : groups_) width += group->sizeHint().width() + 8;
    return {width, Arrange(width, false)};
}

QSize FilterBar::minimumSizeHint() const {
    int width = 0;
    for (QWidget* group : groups_) width = std::max(width, group->minimumSizeHint().width());
    return {width, Arrange(width, false)};
}

void FilterBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange(width(), true);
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
