#pragma once

#include "uikit/QKBubbleWindow.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QKMenu;

// The menu's pop window: a bubble without an arrow by default, on a chosen side of the
// anchor. Side codes: 0 left of the anchor, 1 above, 2 right, 3 below. It stays on the
// screen (the opposite side when its own has no room). A click outside the floated view,
// in this or another application, closes it.
class QKMenuPopWindow : public QKBubbleWindow
{
    Q_OBJECT
public:
    static qk::bubble::Style defaultStyle();

    // Null for a null view.
    static QKMenuPopWindow *initWithView(QWidget *view, const QRectF &rect, QWidget *positioningView, int side,
                                         qreal distance);
    QKMenuPopWindow(QWidget *view, const QRectF &rect, QWidget *positioningView, int side, qreal distance);

    using QKBubbleWindow::setPositioningRect;
    void setPositioningRect(const QRectF &rect, int side);
};

// The one presenter of popovers: a bubble with an arrow at its anchor, coloured like the
// content's background (white when the content has none). A click outside closes it, and
// so does another window becoming active. Showing a popover closes the one shown before.
class QKPopover : public QObject
{
    Q_OBJECT
public:
    QKPopover() = default;
    static QKPopover &sharedPopover();
    static qk::bubble::Style popoverStyle();

    // `preferredEdge`: 0 left of the view, 1 above, 2 right, 3 below; the popover goes to
    // the opposite side when the screen has no room there.
    void showContentView(QWidget *content, const QRectF &rect, QWidget *view, int preferredEdge);
    void close();
    void performClose() { close(); }
    bool isShown() const;
    // The popover shown last, while it exists.
    QKBubbleWindow *popover() const { return m_popover; }

signals:
    void popoverClosed();

private:
    QPointer<QKBubbleWindow> m_popover;
    QMetaObject::Connection m_focusConnection;
    QMetaObject::Connection m_stateConnection;
};

// Shows the kit's menus in the shared popover, below the view that opened them.
class QKMenuPopover
{
public:
    static QKMenuPopover &defaultPopover();
    static void popMenu(QKMenu *menu, QWidget *view, bool withArrow);
    static void closePopover();
    static bool isVisible();
};

// A window placed beside a view on a chosen edge, 10 pixels away, moved onto the screen
// where it would leave it; it closes as soon as it stops being the active window. Edges: 0 left of the view, 1 above, 2 right, 3 below.
class QKPopoverWindowController : public QWidget
{
    Q_OBJECT
public:
    explicit QKPopoverWindowController(QWidget *parent = nullptr);
    ~QKPopoverWindowController() override;

    void showRelativeToRect(const QRectF &rect, QWidget *view, int preferredEdge);
    void updateWindowFrame();

    qreal distance() const { return m_distance; }
    void setDistance(qreal distance) { m_distance = distance; }
    int preferredEdge() const { return m_preferredEdge; }
    QWidget *positioningView() const { return m_positioningView; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QPointer<QWidget> m_positioningView;
    int m_preferredEdge = 3;
    qreal m_distance = 10;
    QRectF m_positioningRect;
};
