#pragma once

#include "uikit/QKTitleBarView.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

// A dialog window of the dialog queue: frameless, dark, holding one content controller.
// It tells `windowWillClose` exactly once, however it goes away (close control, close(),
// or destruction together with its parent), and deletes itself once closed.
class QKDialogWindowController : public QWidget
{
    Q_OBJECT
public:
    ~QKDialogWindowController() override;

    void setContentViewController(QWidget *controller);
    QWidget *contentViewController() const { return m_content; }
    QKTitleBarView *titleBarView() const { return m_titleBar; }
    bool isClosed() const { return m_closed; }

    // Shows the window on a later turn of the event loop, unless it has closed by then.
    void showLater();

signals:
    void windowWillClose();

protected:
    QKDialogWindowController(QWidget *parent, bool withTitleBar);
    virtual void placeWindow() = 0;

    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void markClosed();

    QVBoxLayout *m_layout = nullptr;
    QKTitleBarView *m_titleBar = nullptr;
    QPointer<QWidget> m_content;
    bool m_closed = false;
};

// A dialog in a window of its own, modal for the whole application, centred on the
// application's main window.
class QKModalWindowController : public QKDialogWindowController
{
    Q_OBJECT
public:
    explicit QKModalWindowController(QWidget *parent = nullptr);

protected:
    void placeWindow() override;
};

// A dialog over the content of its parent window, modal for that window only.
class QKSheetWindowController : public QKDialogWindowController
{
    Q_OBJECT
public:
    explicit QKSheetWindowController(QWidget *parentWindow);

protected:
    void placeWindow() override;
};
