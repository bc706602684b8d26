#pragma once

#include "uikit/QKTitleBarView.h"
#include "uikit/QKWindowMover.h"

#include <QObject>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

class QKProgressHUDMaskView;

// Asked before the manager's window closes and told when it does.
class QKWindowManagerDelegate
{
public:
    virtual ~QKWindowManagerDelegate() = default;
    virtual bool windowShouldClose(QWidget *window) { Q_UNUSED(window); return true; }
    virtual void windowWillClose(QWidget *window) { Q_UNUSED(window); }
};

// The manager's one window: frameless, movable by its background, as large as its
// content, centred on its present window or on the screen. Escape asks it to close, as
// its close control does, whichever of its children has the keyboard focus (or none),
// unless the manager was told otherwise (a large window such as the editor).
class QKWindowManagerWindowController : public QWidget
{
    Q_OBJECT
public:
    explicit QKWindowManagerWindowController(QWidget *parent = nullptr);
    ~QKWindowManagerWindowController() override;

    void setContentViewController(QWidget *controller);
    QWidget *contentViewController() const { return m_content; }
    QWidget *presentWindow() const { return m_presentWindow; }
    void setPresentWindow(QWidget *window) { m_presentWindow = window; }
    QKTitleBarView *titleBarView() const { return m_titleBar; }
    void updateWindowFrame();

    void showWindow();
    // Closes without asking whether the window may close.
    void closeWithoutAsking();
    void setShouldCloseHandler(std::function<bool()> handler) { m_shouldClose = std::move(handler); }
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

signals:
    void windowWillClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QVBoxLayout *m_layout = nullptr;
    QKTitleBarView *m_titleBar = nullptr;
    QPointer<QWidget> m_content;
    QSize m_contentSize;
    QPointer<QWidget> m_presentWindow;
    std::function<bool()> m_shouldClose;
    bool m_forceClose = false;
    bool m_closesOnEscape = true;
    QKWindowMover m_mover;
};

// Shows any view controller in a window of its own that takes the controller's size:
// as an ordinary window, or (HUD style) over a present window that stays blocked and
// veiled until the manager's window closes. The manager owns the controller it shows
// and lets it go when the window closes.
class QKWindowManager : public QObject
{
    Q_OBJECT
public:
    enum WindowStyle : qint64 { Window = 0, HUD = 1 };

    explicit QKWindowManager(QObject *parent = nullptr);
    ~QKWindowManager() override;

    static QKWindowManager &defaultManager();
    static QKWindowManager *manager(QObject *parent = nullptr);

    void showWindowWithViewController(QWidget *viewController, QKWindowManagerDelegate *delegate = nullptr);
    void showHUDWindowWithViewController(QWidget *viewController, QWidget *window = nullptr,
                                         QKWindowManagerDelegate *delegate = nullptr);
    void showViewController(QWidget *viewController, QKWindowManagerDelegate *delegate);
    void showHUDController(QWidget *viewController, QWidget *window, QKWindowManagerDelegate *delegate);

    // Whether Escape closes the window as its close control does (the default), for every
    // controller this manager shows from now on.
    void setClosesOnEscape(bool closes) { m_windowController->setClosesOnEscape(closes); }

    void performClose();
    void close();
    void resetPresentWindow();

    QKWindowManagerWindowController *windowController() const { return m_windowController; }
    QWidget *viewController() const { return m_viewController; }
    QKWindowManagerDelegate *deletate() const;
    qint64 windowStyle() const { return m_windowStyle; }
    QWidget *presentWindow() const { return m_presentWindow; }
    QKProgressHUDMaskView *maskView();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool windowShouldClose();
    void windowWillClose();
    void setDelegate(QKWindowManagerDelegate *delegate);

    QKWindowManagerWindowController *m_windowController = nullptr;
    QPointer<QWidget> m_viewController;
    QKWindowManagerDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject; // set when the delegate is a QObject, to notice its end
    bool m_delegateIsObject = false;
    qint64 m_windowStyle = Window;
    QPointer<QWidget> m_presentWindow;
    QPointer<QKProgressHUDMaskView> m_maskView;
};
