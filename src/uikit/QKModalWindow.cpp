/*
 * Keeps a modal window in front of the window it blocks by two means: a transient-parent link
 * between the native windows and an event filter on the blocked one. keepModalInFront gets the
 * blocked window from modalAnchorWindow, links the two and installs a ModalFrontKeeper. The keeper
 * is a named child of the modal window, so a later call can find and replace it, and it is
 * destroyed with that window.
 */
#include "uikit/QKModalWindow.h"

#include "uikit/QKKitSettings.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr char kKeeperName[] = "qkModalFrontKeeper";

bool usableAnchor(const QWidget *candidate, const QWidget *modal)
{
    return candidate && candidate != modal && candidate->isVisible() && !modal->isAncestorOf(candidate);
}

// Lives as a child of the modal window: watches the window it blocks and brings the
// modal window back in front whenever the blocked one is activated.
class ModalFrontKeeper : public QObject
{
public:
    ModalFrontKeeper(QWidget *modal, QWidget *anchor) : QObject(modal), m_modal(modal), m_anchor(anchor)
    {
        setObjectName(QLatin1String(kKeeperName));
        anchor->installEventFilter(this);
    }
    ~ModalFrontKeeper() override
    {
        // The guarded pointer is null once the blocked window is destroyed, so either window may
        // go first.
        if (m_anchor)
            m_anchor->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_anchor && m_modal && m_modal->isVisible() && m_modal->windowModality() != Qt::NonModal
            && event->type() == QEvent::WindowActivate) {
            // After the window manager has finished with the blocked window.
            QTimer::singleShot(0, m_modal, [modal = m_modal] {
                // This runs on a later turn of the event loop, when the modal window may already
                // be hidden again.
                if (modal && modal->isVisible()) {
                    modal->raise();
                    modal->activateWindow();
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_modal;
    QPointer<QWidget> m_anchor;
};

} // namespace

QWidget *qk::modalAnchorWindow(const QWidget *modal)
{
    if (!modal)
        return nullptr;
    if (QWidget *parent = modal->parentWidget())
        return parent->window();
    if (QWidget *active = QApplication::activeWindow(); usableAnchor(active, modal))
        return active;
    if (QWidget *main = QKKitSettings::defaultWindow(); main && usableAnchor(main->window(), modal))
        return main->window();
    return nullptr;
}

void qk::keepModalInFront(QWidget *modal)
{
    if (!modal || !modal->isWindow())
        return;
    QWidget *anchor = modalAnchorWindow(modal);
    auto *keeper = modal->findChild<QObject *>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly);
    if (!anchor) {
        delete keeper;
        return;
    }
    // windowHandle() is null until a native window exists; winId() forces its creation, so the
    // link can be made before the first show.
    modal->winId();
    anchor->winId();
    if (QWindow *window = modal->windowHandle())
        window->setTransientParent(anchor->windowHandle());
    // The old keeper takes its filter off first, so that one activation is not answered twice.
    delete keeper;
    new ModalFrontKeeper(modal, anchor);
}
