#pragma once

#include "engine/RecordFileModel.h"
#include "platform/core/NotificationCenter.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>

class QKButton;

// A list row that paints its own background: the selected colour while its row is
// selected (background style 1), else the hover colour while the pointer is over it,
// else the normal colour; an unset hover or selected colour falls back to the normal one.
class HoverRowView : public QWidget
{
    Q_OBJECT
public:
    explicit HoverRowView(QWidget *parent = nullptr);

    QColor normalBackgroundColor() const { return m_normal; }
    void setNormalBackgroundColor(const QColor &color);
    QColor hoverBackgroundColor() const { return m_hover; }
    void setHoverBackgroundColor(const QColor &color);
    QColor selectedBackgroundColor() const { return m_selected; }
    void setSelectedBackgroundColor(const QColor &color);

    bool mouseInside() const { return m_mouseInside; }
    void setMouseInside(bool inside);

    // 1 while the row is selected, 0 otherwise.
    int backgroundStyle() const { return m_backgroundStyle; }
    virtual void setBackgroundStyle(int style);

    // The colour painted now.
    QColor currentBackgroundColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QColor m_normal = Qt::transparent;
    QColor m_hover;
    QColor m_selected;
    bool m_mouseInside = false;
    int m_backgroundStyle = 0;
};

// One row of the recorded-files list: name, duration, size and date of a recording, a
// rename button on the selected row and, while the recording's microphone is being
// merged into the movie, the merge progress in place of the size.
class RecordFileCell : public HoverRowView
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
    void setBackgroundStyle(int style) override;
    bool isObservingProcessingState() const { return m_processingObserver != 0; }

    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QLabel *sizeLabel() const { return m_sizeLabel; }
    QLabel *dateLabel() const { return m_dateLabel; }
    QKButton *renameButton() const { return m_renameButton; }

    void renameAction();

private:
    void handleFileProcessingState(const Notification &notification);
    void stopObserving();

    RecordFileModelPtr m_model;
    qint64 m_index = 0;
    RenameBlock m_renameBlock;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_dateLabel = nullptr;
    QKButton *m_renameButton = nullptr;
    NotificationCenter::ObserverId m_processingObserver = 0;
};
