#pragma once

#include "engine/RecordFileModel.h"
#include "engine/RecordingOutcome.h"
#include "platform/core/Error.h"
#include "uikit/BaseHoverTableViewCell.h"

#include <QLabel>

#include <functional>

class QKButton;
class QFontMetrics;

// A file name cut to `width` pixels: the end of its base name gives way to an ellipsis
// and its extension stays visible ("a very long na….mp4"); unchanged when it fits.
QString elideFileName(const QString &name, const QFontMetrics &metrics, int width);

// A label showing a file name that fits its width through elideFileName(); text() is the
// whole name, and the label can be narrower than it.
class FileNameLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    // What the label shows at its present width.
    QString displayedText() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One row of the recorded-files list: name, duration, size and date of a recording, a
// rename button on the selected row and, while the recording's microphone is being
// merged into the movie, the merge progress in place of the size.
class RecordFileCell : public BaseHoverTableViewCell
{
    Q_OBJECT
public:
    using RenameBlock = std::function<void(qint64 index)>;

    explicit RecordFileCell(QWidget *parent = nullptr);
    ~RecordFileCell() override;

    RecordFileModelPtr model() const { return m_model; }
    // Shows the model; follows its merge progress while its size is 0.
    void setModel(const RecordFileModelPtr &model);
    qint64 index() const { return m_index; }
    void setIndex(qint64 index) { m_index = index; }
    void setRenameBlock(RenameBlock block) { m_renameBlock = std::move(block); }

    // Stops following the merge progress.
    void resetForReuse();
    // The list's selection: the selected colour and the rename button while selected.
    void setBackgroundStyle(BackgroundStyle style);
    bool isObservingProcessingState() const { return bool(m_processingObserver); }
    // What the merge of this row's recording said when it could not mix the microphone in.
    QString mergeFailure() const { return m_mergeFailure; }

    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QLabel *sizeLabel() const { return m_sizeLabel; }
    QLabel *dateLabel() const { return m_dateLabel; }
    QKButton *renameButton() const { return m_renameButton; }

    void renameAction();

private:
    void handleFileProcessingState(const FileProcessingState &state);
    void stopObserving();

    RecordFileModelPtr m_model;
    qint64 m_index = 0;
    RenameBlock m_renameBlock;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_dateLabel = nullptr;
    QKButton *m_renameButton = nullptr;
    QMetaObject::Connection m_processingObserver;
    QString m_mergeFailure;
};
