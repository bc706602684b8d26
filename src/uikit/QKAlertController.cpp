/*
 * Runs the dialog queue by reacting to its items. add() starts an item at once only if the queue
 * was empty; the started item reports back through itemDidActive(), which hands it to the
 * presenter. When its dialog closes, itemDidComplete() drops it and starts the next one. The
 * active item stays first in m_items until then, so the list being empty is what marks the queue
 * as idle.
 */
#include "uikit/QKAlertController.h"

#include "uikit/QKAlertView.h"

QKAlertController::QKAlertController(QKAlertView *presenter)
    : m_presenter(presenter ? presenter : &QKAlertView::sharedView())
{
}

QKAlertController::~QKAlertController()
{
    for (const QKAlertItemPtr &item : std::as_const(m_items)) {
        // An item may outlive the queue and finish later, so it must not keep a pointer to it. One
        // that has been given another delegate keeps that.
        if (item->delegate() == this)
            item->setDelegate(nullptr);
    }
}

QKAlertController &QKAlertController::sharedInstance()
{
    // Never destroyed: items still waiting at exit own widgets, which must not be deleted
    // after the application object has gone.
    static QKAlertController *instance = new QKAlertController();
    return *instance;
}

void QKAlertController::addAlertItem(const QKAlertItemPtr &item) { sharedInstance().add(item); }
void QKAlertController::removeAlertItem(const QKAlertItemPtr &item) { sharedInstance().remove(item); }
void QKAlertController::dismissTopAlert() { sharedInstance().dismissTop(); }

void QKAlertController::add(const QKAlertItemPtr &item)
{
    if (!item)
        return;
    const bool wasIdle = m_items.isEmpty();
    m_items.append(item);
    if (wasIdle)
        startFirst();
}

void QKAlertController::remove(const QKAlertItemPtr &item)
{
    if (!item || !m_items.contains(item))
        return;
    if (item->state() != QKAlertItem::Active) {
        m_items.removeAll(item);
        return;
    }
    // The item is not taken out here: closing its window leads to itemDidComplete(), which removes
    // it and moves the queue on.
    if (m_presenter->item() == item)
        m_presenter->dismiss();
}

void QKAlertController::dismissTop()
{
    if (!m_items.isEmpty())
        remove(m_items.first());
}

void QKAlertController::startFirst()
{
    const QKAlertItemPtr first = m_items.first();
    first->setDelegate(this);
    first->start();
}

QKAlertItemPtr QKAlertController::find(const QKAlertItem *item) const
{
    for (const QKAlertItemPtr &candidate : m_items) {
        if (candidate.get() == item)
            return candidate;
    }
    return {};
}

void QKAlertController::itemDidActive(QKAlertItem *item) { notifyNextAlertItem(item); }

void QKAlertController::notifyNextAlertItem(QKAlertItem *item)
{
    const QKAlertItemPtr shared = find(item);
    if (!shared)
        return;
    m_presenter->setItem(shared);
    m_presenter->showInWindow(shared->window());
}

void QKAlertController::itemDidComplete(QKAlertItem *item)
{
    // Dropping the list entry could otherwise destroy the item while its own finish() is still
    // running.
    const QKAlertItemPtr keepAlive = find(item);
    m_items.removeIf([item](const QKAlertItemPtr &candidate) { return candidate.get() == item; });
    if (!m_items.isEmpty())
        startFirst();
}
