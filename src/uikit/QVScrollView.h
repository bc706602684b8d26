#pragma once

#include <QScrollArea>

// A scroll area whose wheel scrolling can be switched off (it starts off). Switched
// off, the wheel goes on to the widgets around it, so an enclosing scroll area scrolls.
class QVScrollView : public QScrollArea
{
    Q_OBJECT
public:
    explicit QVScrollView(QWidget *parent = nullptr);

    bool scrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled) { m_scrollEnabled = enabled; }

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    // Offers the event to each ancestor in turn until one takes it.
    bool passToNextResponder(QWheelEvent *event);

    bool m_scrollEnabled = false;
};
