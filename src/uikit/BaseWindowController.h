#pragma once

#include "uikit/QKTitleBarView.h"
#include "uikit/QKWindowEventReporter.h"
#include "uikit/QKWindowMover.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

// The base of the application's window controllers: the controller is its own top-level
// window, its content view controller a child widget. It reports its class name to the
// analytics hook when its window comes on screen and when it closes, and closes a window
// still on screen when it is destroyed.
class BaseWindowController : public QWidget
{
    Q_OBJECT
public:
    explicit BaseWindowController(QWidget *parent = nullptr);
    ~BaseWindowController() override;

    // Shows, raises and activates the window.
    void showWindow();

    // Takes ownership of the controller (the previous one is deleted) and takes its title
    // when it has one.
    void setContentViewController(QWidget *controller);
    QWidget *contentViewController() const { return m_content; }

    // Null for a window without the kit's chrome.
    QKTitleBarView *titleBarView() const { return m_titleBar; }
    void setCloseButtonEnabled(bool enabled);

signals:
    void windowWillClose();

protected:
    enum class Chrome { Main, Alert };
    // The dark frameless chrome: a title bar with the standard controls, movable by its
    // background, centred when first shown. With `customTitleBar` the title bar is a
    // "#31313E" strip above the content showing the title; without, it lies transparent
    // over the content and shows no title.
    void applyChrome(Chrome chrome, bool customTitleBar);
    QWidget *containerView() const { return m_container; }
    // Escape then asks the window to close, as its close control does, whichever of its
    // children has the keyboard focus (or none): for the small windows, not the main one.
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void layoutOverlayTitleBar();

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_container = nullptr;
    QWidget *m_contentHost = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<QWidget> m_content;
    QKTitleBarView *m_titleBar = nullptr;
    bool m_titleBarOverlaysContent = false;
    bool m_movableByBackground = false;
    bool m_centerOnFirstShow = false;
    bool m_closesOnEscape = false;
    QKWindowEventReporter m_reporter;
    QKWindowMover m_mover;
};

// A window controller that adds nothing to the base.
class BaseAlertWindowController : public BaseWindowController
{
    Q_OBJECT
public:
    explicit BaseAlertWindowController(QWidget *parent = nullptr);
};
