/*
 * Draws and updates one row of the recordings list. setModel() fills the labels from a model and,
 * when its size is 0, connects to the recording manager's progress signal;
 * handleFileProcessingState() then writes percentages into the size label until the finished state
 * arrives. The connection handle is the shared state: stopObserving() drops it on a new model, on
 * reuse, at the end of a merge and on destruction. File names go through elideFileName() at paint
 * time, so the name label keeps the whole text.
 */
#include "library/RecordFileCell.h"

#include "engine/RecordManager.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace {

// Styles a label passed in, or creates a plain QLabel when none is given; this is how the name
// column gets its own label class with the same look as the others.
QLabel *makeLabel(QWidget *parent, qreal alpha, Qt::Alignment alignment, QLabel *label = nullptr)
{
    if (!label)
        label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    QPalette palette = label->palette();
    QColor colour(Qt::white);
    colour.setAlphaF(float(alpha));
    // Inside the list the labels draw in the text colour of the view's base, so both roles are set.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
    label->setAlignment(alignment | Qt::AlignVCenter);
    // Clicks go through to the list, which selects the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return label;
}

} // namespace

// The extension's width is set aside first and the base is cut to the rest: with width 200 and
// ".mp4" taking 30, the base gets 170.
QString elideFileName(const QString &name, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(name) <= width)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name beginning with its only dot has no extension to keep.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString base = dot > 0 ? name.left(dot) : name;
    // An extension wider than the whole label would give a negative width, hence the floor of 0.
    // If nothing of the base survives, a lone ellipsis stands for it, and the result can then be
    // wider than asked.
    const QString cut = metrics.elidedText(base, Qt::ElideRight, std::max(0, width - metrics.horizontalAdvance(extension)));
    return (cut.isEmpty() ? QStringLiteral("\u2026") : cut) + extension;
}

QString FileNameLabel::displayedText() const
{
    return elideFileName(text(), fontMetrics(), contentsRect().width());
}

QSize FileNameLabel::minimumSizeHint() const
{
    // A zero minimum width lets a layout squeeze the label below its text; QLabel's own hint would
    // hold the column open for the full name.
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize FileNameLabel::sizeHint() const
{
    // Asks for the room of the uncut name, so nothing is elided while the layout has space to
    // give.
    return QSize(fontMetrics().horizontalAdvance(text()), QLabel::sizeHint().height());
}

// Replaces QLabel's painting, since the cut text depends on the present width and must not be
// stored in text().
void FileNameLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(alignment()), displayedText());
}

RecordFileCell::RecordFileCell(QWidget *parent)
    : BaseHoverTableViewCell(parent)
{
    setObjectName(QStringLiteral("RecordFileCell"));
    m_nameLabel = makeLabel(this, 0.85, Qt::AlignLeft, new FileNameLabel(this));
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setMinimumWidth(80);
    m_renameButton = new QKButton(this);
    m_renameButton->setObjectName(QStringLiteral("renameButton"));
    m_renameButton->setImagePosition(QKButton::ImageOnly);
    m_renameButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("video-list_icon_rename_n")));
    m_renameButton->setHoverImage(QKKitSettings::imageNamed(QStringLiteral("video-list_icon_rename_h")));
    m_renameButton->setFixedSize(20, 20);
    m_renameButton->setToolTip(ZXLocalizedString(QStringLiteral("record_files_btn_rename_tip")));
    // A hidden widget takes no room in the layout. In a row 720 wide the name has 334 pixels, and
    // 306 once the 20 pixel button and its 8 pixel gap appear.
    m_renameButton->hide();
    connect(m_renameButton, &QKButton::clicked, this, &RecordFileCell::renameAction);
    m_timeLabel = makeLabel(this, 0.6, Qt::AlignRight);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setFixedWidth(90);
    m_sizeLabel = makeLabel(this, 0.6, Qt::AlignRight);
    m_sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    m_sizeLabel->setFixedWidth(110);
    m_dateLabel = makeLabel(this, 0.6, Qt::AlignRight);
    m_dateLabel->setObjectName(QStringLiteral("dateLabel"));
    m_dateLabel->setFixedWidth(130);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    layout->addWidget(m_nameLabel, 1);
    layout->addWidget(m_renameButton);
    layout->addWidget(m_timeLabel);
    layout->addWidget(m_sizeLabel);
    layout->addWidget(m_dateLabel);
}

RecordFileCell::~RecordFileCell()
{
    stopObserving();
}

void RecordFileCell::setModel(const RecordFileModelPtr &model)
{
    stopObserving();
    // The failure text belongs to a recording, not to a model object: a fresh model with the same
    // file id keeps it and its tooltip, another recording clears both.
    if (!m_model || !model || m_model->fileId() != model->fileId()) {
        m_mergeFailure.clear();
        m_sizeLabel->setToolTip(QString());
    }
    m_model = model;
    if (!model)
        return;
    m_nameLabel->setText(model->fileName());
    m_nameLabel->setToolTip(model->fileName());
    m_timeLabel->setText(model->durationString());
    m_sizeLabel->setText(model->sizeString());
    m_dateLabel->setText(model->dateString());
    // Size 0 marks a recording that is still being finished, so just these rows listen for
    // progress.
    if (model->fileSize() == 0) {
        m_processingObserver = connect(RecordManager::sharedInstance().get(), &RecordManager::fileProcessingUpdated, this,
                                       &RecordFileCell::handleFileProcessingState);
    }
}

void RecordFileCell::resetForReuse()
{
    stopObserving();
}

void RecordFileCell::stopObserving()
{
    // Disconnecting an empty handle does nothing, so repeated calls are harmless. Resetting the
    // handle is what makes isObservingProcessingState() false.
    disconnect(m_processingObserver);
    m_processingObserver = {};
}

void RecordFileCell::setBackgroundStyle(BackgroundStyle style)
{
    BaseHoverTableViewCell::setBackgroundStyle(style);
    m_renameButton->setVisible(style == BackgroundStyle::Emphasized);
}

void RecordFileCell::renameAction()
{
    if (m_renameBlock)
        m_renameBlock(m_index);
}

void RecordFileCell::handleFileProcessingState(const FileProcessingState &state)
{
    // The signal is shared by the observing cells, so each one picks out its own recording by
    // path.
    if (!m_model || state.file != m_model->filePath())
        return;
    if (state.finished) {
        // The model is shared with whoever handed it in, so the new size is visible there too and
        // not just in this label.
        m_model->setFileSize(state.size);
        m_sizeLabel->setText(state.sizeString);
        // A merge without the microphone: the row says why where its size is (the list tells it too).
        if (state.error) {
            const QString text = state.error->localizedDescription();
            m_mergeFailure = text.isEmpty() ? state.error->message() : text;
            m_sizeLabel->setToolTip(m_mergeFailure);
        }
        stopObserving();
        return;
    }
    // Progress is clamped before it is scaled: 0.426 shows as 43, and 1.2 as 100.
    const QString percent = QString::number(std::clamp(state.progress, 0.0, 1.0) * 100.0, 'f', 0);
    m_sizeLabel->setText(qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_cell_merging")), {percent}));
}
