#pragma once

#include "uikit/QKWindowMover.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

class QKeyEvent;

// One of the window's standard controls, painted by the kit.
class QKWindowControlButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind { Close, Minimize };
    explicit QKWindowControlButton(Kind kind, QWidget *parent = nullptr);
    Kind kind() const { return m_kind; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind m_kind;
    bool m_hover = false;
};

// The kit's title bar of a frameless window: the standard controls in a holder at a fixed
// place, an optional title, and dragging that moves the window.
class QKTitleBarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kHolderWidth = 80;

    struct Options
    {
        bool minimizeButton = false;
        QPoint holderOffset; // leading and top offset of the button holder
        bool showsTitle = false;
    };

    explicit QKTitleBarView(const Options &options, QWidget *parent = nullptr);

    QKWindowControlButton *closeButton() const { return m_closeButton; }
    QKWindowControlButton *minimizeButton() const { return m_minimizeButton; }
    QLabel *titleLabel() const { return m_titleLabel; }
    void setTitle(const QString &title);

    // Escape without modifiers does what the close control does while it can be used:
    // it asks the window to close (the window may refuse). True when the key was taken.
    // The windows call it from their own key handling, which gets every key that no
    // child took, including those typed while no child has the focus.
    bool closeOnEscape(QKeyEvent *event);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *m_holder = nullptr;
    QKWindowControlButton *m_closeButton = nullptr;
    QKWindowControlButton *m_minimizeButton = nullptr;
    QLabel *m_titleLabel = nullptr;
    QKWindowMover m_mover;
};
