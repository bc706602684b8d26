#pragma once

#include <QWidget>

#include <functional>

// A view that tells its owner when the pointer enters and leaves it.
class QKTrackView : public QWidget
{
    Q_OBJECT
public:
    using TrackBlock = std::function<void(QEvent *event)>;

    explicit QKTrackView(QWidget *parent = nullptr);

    void setMouseEntered(TrackBlock block) { m_mouseEntered = std::move(block); }
    void setMouseExited(TrackBlock block) { m_mouseExited = std::move(block); }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TrackBlock m_mouseEntered;
    TrackBlock m_mouseExited;
};
