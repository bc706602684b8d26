#pragma once

#include "uikit/QKTitleBarView.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

class QAbstractButton;
class QKeyEvent;

namespace qk {
// The button Return presses in a dialog, and the one Escape presses. Without marks a
// dialog's visible "commitButton" is its default and its visible "cancelButton" its cancel.
void setDialogDefaultButton(QAbstractButton *button);
void setDialogCancelButton(QAbstractButton *button);
// Return or Enter clicks the default button under `dialog`, Escape the cancel button.
// True when the key was taken.
bool handleDialogKey(QWidget *dialog, QKeyEvent *event);
} // namespace qk

// A dialog window of the dialog queue: frameless, dark, holding one content controller.
// It is a dialog for the window manager, transient for the window it blocks and kept in
// front of it (see qk::keepModalInFront).
// It tells `windowWillClose` exactly once, however it goes away (close control, close(),
// or destruction together with its parent), and deletes itself once closed. It is as tall
// as its content's text needs at the content's width. Return presses the default button;
// Escape presses the cancel button, or closes the dialog as its close control does.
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
    void keyPressEvent(QKeyEvent *event) override;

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
