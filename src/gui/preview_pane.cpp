#include "preview_pane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "base/format_text.h"
#include "found_file_model.h"
#include "preview_content.h"
#include "recovery/found_file_export.h"
#include "recovery/row_preview.h"

namespace kestrova::gui {

// Carries the read and what was made of it from the worker to ShowResult. When read.bytes is
// empty, content keeps its default kind, Hex, and means nothing.
struct RowPreviewResult {
    RowPreview read;
    PreviewContent content;
};

namespace {

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QPlainTextEdit* MakeTextView(QWidget* parent, const char* name) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    return view;
}

// A round dot of the condition's colour, as high as the header's text.
QPixmap ConditionDot(const QColor& colour, int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRect(1, 1, side - 2, side - 2));
    return pixmap;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewPane"));
    // Two threads: a cancelled read may take one block more while the next one starts.
    pool_.setMaxThreadCount(2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("previewName"));
    name_->setTextFormat(Qt::PlainText);
    conditionMark_ = new QLabel(this);
    conditionMark_->setObjectName(QStringLiteral("previewConditionMark"));
    conditionText_ = new QLabel(this);
    conditionText_->setObjectName(QStringLiteral("previewConditionText"));
    conditionText_->setTextFormat(Qt::PlainText);
    condition_ = new QLabel(this);
    condition_->setObjectName(QStringLiteral("previewCondition"));
    condition_->setTextFormat(Qt::PlainText);
    condition_->setWordWrap(true);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("previewProblem"));
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(name_, 1);
    header->addWidget(conditionMark_);
    header->addWidget(conditionText_);
    layout->addLayout(header);
    layout->addWidget(condition_);
    layout->addWidget(problem_);

    pages_ = new QStackedWidget(this);
    emptyPage_ = new QWidget(pages_);
    picturePage_ = new QWidget(pages_);
    auto* pictureLayout = new QVBoxLayout(picturePage_);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    picture_ = new QLabel(picturePage_);
    picture_->setObjectName(QStringLiteral("previewPicture"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(1, 1);
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    pictureInfo_ = new QLabel(picturePage_);
    pictureInfo_->setObjectName(QStringLiteral("previewInfo"));
    pictureInfo_->setAlignment(Qt::AlignCenter);
    pictureLayout->addWidget(picture_, 1);
    pictureLayout->addWidget(pictureInfo_);
    text_ = MakeTextView(pages_, "previewText");
    hex_ = MakeTextView(pages_, "previewHex");
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (QWidget* page : {emptyPage_, picturePage_, static_cast<QWidget*>(text_), static_cast<QWidget*>(hex_)})
        pages_->addWidget(page);
    layout->addWidget(pages_, 1);
    setMinimumWidth(0);
    Clear();
}

// Previews replaced earlier had their flags set at that time, so setting the current one leaves no
// read running on unasked while the pool is waited for.
PreviewPane::~PreviewPane() {
    CancelRunning();
    pool_.waitForDone();
}

// The worker holds its own reference to the flag, so dropping this one is harmless. The new
// generation covers a worker that passed its last look at the flag: a result posted under 5 finds
// 6 here and is ignored.
void PreviewPane::CancelRunning() {
    if (cancel_) cancel_->store(true);
    cancel_.reset();
    ++generation_;
    loading_ = false;
}

void PreviewPane::Clear() {
    CancelRunning();
    name_->clear();
    conditionMark_->hide();
    conditionText_->hide();
    condition_->hide();
    problem_->hide();
    pages_->setCurrentWidget(emptyPage_);
}

void PreviewPane::ShowHeader(const FoundFile& file) {
    const QString name = ToQString(file.longName.empty() ? file.name.view() : std::u16string_view(file.longName));
    name_->setText(QStringLiteral("%1 \u00b7 %2").arg(name, ToQString(FormatSizeText(file.size))));
    // The condition stays in sight while the preview is open, as the list shows it.
    const QVariant mark = ConditionMark(file.conditionPercent);
    if (mark.isValid()) {
        const int side = fontMetrics().height() - 2;
        conditionMark_->setPixmap(ConditionDot(mark.value<QColor>(), side));
        conditionText_->setText(ToQString(FormatConditionText(file.conditionPercent)));
        const QString tip = ConditionToolTip(file);
        conditionMark_->setToolTip(tip);
        conditionText_->setToolTip(tip);
    }
    conditionMark_->setVisible(mark.isValid());
    conditionText_->setVisible(mark.isValid());
    // Below 100%, some of the bytes shown may be another file's now.
    if (file.conditionPercent >= 0 && file.conditionPercent < 100) {
        condition_->setText(QStringLiteral("Condition %1%: some of this file's bytes may belong to another file now.")
                                .arg(file.conditionPercent));
        condition_->show();
    } else {
        condition_->hide();
    }
}

void PreviewPane::ShowWords(const FoundFile& file, const QString& words) {
    CancelRunning();
    ShowHeader(file);
    problem_->setText(words);
    problem_->show();
    pages_->setCurrentWidget(emptyPage_);
    emit PreviewShown();
}

// The room for a picture is the page area, taken as at least 64 by 64, less the info label's
// height: 300 by 400 with a label of 16 leaves 300 by 384.
void PreviewPane::Preview(const FoundFile& file, std::unique_ptr<Volume> volume, std::uint64_t headOffset) {
    CancelRunning();
    ShowHeader(file);
    problem_->hide();
    pages_->setCurrentWidget(emptyPage_);
    loading_ = true;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Copied after CancelRunning has raised it, so this preview's number differs from that of each
    // one before it.
    const quint64 generation = generation_;
    // The picture is scaled while it is decoded, to the room the pane has now.
    const QSize fit = pages_->size().expandedTo(QSize(64, 64)) - QSize(0, pictureInfo_->sizeHint().height());
    // Shared because a lambda that holds a unique_ptr can't be copied; the volume goes with the
    // last holder.
    std::shared_ptr<Volume> source(std::move(volume));
    std::shared_ptr<std::atomic<bool>> cancel = cancel_;
    QPointer<PreviewPane> pane(this);
    pool_.start([pane, file, source, headOffset, cancel, generation, fit] {
        auto result = std::make_shared<RowPreviewResult>();
        result->read = ReadRowPreview(*source, headOffset, file, PreviewByteCap(file), *cancel);
        if (result->read.cancelled || cancel->load()) return;
        if (!result->read.bytes.empty()) result->content = MakePreviewContent(result->read.bytes, fit);
        // The pane waits for this thread before it goes, so it is still there to be posted to.
        QMetaObject::invokeMethod(
            pane.data(), [pane, result, generation] { pane->ShowResult(generation, *result); }, Qt::QueuedConnection);
    });
}

void PreviewPane::ShowResult(quint64 generation, const RowPreviewResult& result) {
    if (generation != generation_) return;
    loading_ = false;
    cancel_.reset();
    // Words and contents don't exclude each other: a read that failed part way shows its problem
    // above the bytes it did get.
    if (!result.read.problem.empty()) {
        problem_->setText(ToQString(result.read.problem));
        problem_->show();
    }
    const PreviewContent& content = result.content;
    // Tested before the kind, since the default Hex would otherwise bring up an empty hex view.
    if (result.read.bytes.empty()) {
        pages_->setCurrentWidget(emptyPage_);
    } else if (content.kind == PreviewContent::Kind::Picture) {
        picture_->setPixmap(QPixmap::fromImage(content.picture));
        pictureInfo_->setText(
            QStringLiteral("%1 \u00d7 %2 pixels").arg(content.pictureSize.width()).arg(content.pictureSize.height()));
        pages_->setCurrentWidget(picturePage_);
    } else if (content.kind == PreviewContent::Kind::Text) {
        text_->setPlainText(content.text);
        pages_->setCurrentWidget(text_);
    } else {
        hex_->setPlainText(content.text);
        pages_->setCurrentWidget(hex_);
    }
    emit PreviewShown();
}

}  // namespace kestrova::gui
