/*
 * Carries one dialog through waiting, active and finished, telling its delegate at each change.
 * start() picks the timed or the plain route by type, and both act only on a waiting item. A plain
 * item is finished from outside when its dialog closes, a timed one by its own timer.
 */
#include "uikit/QKAlertItem.h"

#include <QCoreApplication>
#include <QTimer>

QKAlertItem::QKAlertItem(QWidget *controller, QWidget *window, CloseBlock closeBlock)
    : m_window(window)
    , m_controller(controller)
    , m_closeBlock(std::move(closeBlock))
    , m_type(window ? Sheet : Modal)
{
}

QKAlertItem::QKAlertItem(QWidget *controller, CloseBlock closeBlock)
    : QKAlertItem(controller, nullptr, std::move(closeBlock))
{
}

QKAlertItem::~QKAlertItem()
{
    // A controller that never reached a dialog window is still the item's own.
    if (m_controller && !m_controller->parent())
        delete m_controller.data();
}

std::shared_ptr<QKAlertItem> QKAlertItem::initWithController(QWidget *controller, QWidget *window,
                                                             CloseBlock closeBlock)
{
    // Shared ownership is needed by startToastAlert(), whose weak_from_this() yields nothing for
    // an item not held by a shared_ptr.
    return std::make_shared<QKAlertItem>(controller, window, std::move(closeBlock));
}

std::shared_ptr<QKAlertItem> QKAlertItem::initWithController(QWidget *controller, CloseBlock closeBlock)
{
    return std::make_shared<QKAlertItem>(controller, nullptr, std::move(closeBlock));
}

void QKAlertItem::start()
{
    if (m_type == Timed)
        startToastAlert();
    else
        startRequestAlert();
}

void QKAlertItem::startRequestAlert()
{
    if (m_state != Waiting)
        return;
    // Set before the delegate is told, so code it runs already sees the item as active.
    m_state = Active;
    if (m_delegate)
        m_delegate->itemDidActive(this);
}

void QKAlertItem::startToastAlert()
{
    if (m_state != Waiting)
        return;
    m_state = Active;
    m_startDate = QDateTime::currentDateTime();
    if (m_delegate)
        m_delegate->itemDidActive(this);
    std::weak_ptr<QKAlertItem> weak = weak_from_this();
    // The default 2.0 seconds become 2000 ms. The weak pointer lets the item be destroyed earlier,
    // in which case the timer does nothing.
    QTimer::singleShot(int(m_duration * 1000), QCoreApplication::instance(), [weak] {
        if (const auto item = weak.lock())
            item->finish();
    });
}

void QKAlertItem::finish()
{
    QKAlertItemDelegate *delegate = m_delegate;
    // Cleared before the call, so a second finish() reports nothing.
    m_delegate = nullptr;
    if (delegate)
        delegate->itemDidComplete(this);
}
