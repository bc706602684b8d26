#pragma once

#include "uikit/QKAlertItem.h"

#include <QList>

class QKAlertView;

// The dialog queue: items wait in arrival order and are shown one at a time; the first
// item is the one on screen. The class functions act on the one shared queue.
class QKAlertController : public QKAlertItemDelegate
{
public:
    // A queue that presents through `presenter` (the shared presenter when null).
    explicit QKAlertController(QKAlertView *presenter = nullptr);
    ~QKAlertController() override;
    QKAlertController(const QKAlertController &) = delete;
    QKAlertController &operator=(const QKAlertController &) = delete;

    static QKAlertController &sharedInstance();
    static void addAlertItem(const QKAlertItemPtr &item);
    static void removeAlertItem(const QKAlertItemPtr &item);
    static void dismissTopAlert();

    // The same on this queue.
    void add(const QKAlertItemPtr &item);
    // A waiting item leaves the queue unseen; the item on screen is closed, which runs
    // its close block and starts the next. An item no longer in the queue is left alone.
    void remove(const QKAlertItemPtr &item);
    void dismissTop();

    QList<QKAlertItemPtr> items() const { return m_items; }
    QKAlertView *presenter() const { return m_presenter; }

    void itemDidActive(QKAlertItem *item) override;
    void itemDidComplete(QKAlertItem *item) override;
    void notifyNextAlertItem(QKAlertItem *item);

private:
    void startFirst();
    QKAlertItemPtr find(const QKAlertItem *item) const;

    QList<QKAlertItemPtr> m_items;
    QKAlertView *m_presenter = nullptr;
};
