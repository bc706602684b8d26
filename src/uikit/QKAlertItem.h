#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QKAlertItem;

// Told when an item becomes active and when its dialog has closed.
class QKAlertItemDelegate
{
public:
    virtual ~QKAlertItemDelegate() = default;
    virtual void itemDidActive(QKAlertItem *item) { Q_UNUSED(item); }
    virtual void itemDidComplete(QKAlertItem *item) { Q_UNUSED(item); }
};

// One dialog of the dialog queue: a view controller shown in a modal window of its own,
// or as a sheet on a given window. The item owns its controller until the dialog window
// takes it over.
class QKAlertItem : public std::enable_shared_from_this<QKAlertItem>
{
public:
    using CloseBlock = std::function<void(qint64 code)>;
    enum State : qint64 { Waiting = 0, Active = 1 };
    enum Type : qint64 { Modal = 0, Sheet = 1, Timed = 2 };
    static constexpr double kDefaultDuration = 2.0;

    QKAlertItem() = default;
    // A sheet item when `window` is given, else a modal item.
    explicit QKAlertItem(QWidget *controller, QWidget *window = nullptr, CloseBlock closeBlock = {});
    QKAlertItem(QWidget *controller, CloseBlock closeBlock);
    ~QKAlertItem();
    QKAlertItem(const QKAlertItem &) = delete;
    QKAlertItem &operator=(const QKAlertItem &) = delete;

    static std::shared_ptr<QKAlertItem> initWithController(QWidget *controller, QWidget *window = nullptr,
                                                           CloseBlock closeBlock = {});
    static std::shared_ptr<QKAlertItem> initWithController(QWidget *controller, CloseBlock closeBlock);

    qint64 state() const { return m_state; }
    qint64 type() const { return m_type; }
    void setType(qint64 type) { m_type = type; }
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    QWidget *window() const { return m_window; }
    void setWindow(QWidget *window) { m_window = window; }
    QWidget *controller() const { return m_controller; }
    void setController(QWidget *controller) { m_controller = controller; }
    const CloseBlock &closeBlock() const { return m_closeBlock; }
    void setCloseBlock(CloseBlock block) { m_closeBlock = std::move(block); }
    QKAlertItemDelegate *delegate() const { return m_delegate; }
    void setDelegate(QKAlertItemDelegate *delegate) { m_delegate = delegate; }
    QDateTime startDate() const { return m_startDate; }

    void start();
    void startRequestAlert();
    void startToastAlert();
    void finish();

private:
    qint64 m_state = Waiting;
    QPointer<QWidget> m_window;
    double m_duration = kDefaultDuration;
    QKAlertItemDelegate *m_delegate = nullptr;
    QDateTime m_startDate;
    QPointer<QWidget> m_controller;
    CloseBlock m_closeBlock;
    qint64 m_type = Modal;
};

using QKAlertItemPtr = std::shared_ptr<QKAlertItem>;
