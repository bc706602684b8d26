/*
 * Builds and shows the application's pop-up windows and owns the current one. Each show method
 * makes a window with the factory registered for its kind and hands it to present(), which shows
 * it, puts it into the single slot and releases its predecessor. A countdown that is still visible
 * is moved to a waiting list instead, and the event filter removes it once it hides or closes.
 * Factories therefore have to be registered before their window is asked for; the constructor does
 * so for the About window only.
 */
#include "shell/PopWindowManager.h"

#include "platform/core/Log.h"
#include "shell/AboutWindowController.h"
#include "uikit/BaseWindowController.h"
#include "uikit/QKWindowManager.h"

#include <QEvent>

namespace {

void showController(QWidget *controller)
{
    // A window controller is shown through its own showWindow(); the steps below are for other
    // widgets.
    if (auto *window = qobject_cast<BaseWindowController *>(controller)) {
        window->showWindow();
        return;
    }
    controller->show();
    controller->raise();
    // A window flagged as not accepting focus is raised without being activated, so the focus
    // stays where the user is working.
    if (!controller->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        controller->activateWindow();
}

} // namespace

QString PopWindowManager::kindName(WindowKind kind)
{
    // Without a default case the compiler can warn when a new kind is not handled here; the "?"
    // below is for values outside the enum.
    switch (kind) {
    case WindowKind::RecordFiles:
        return QStringLiteral("recorded-files");
    case WindowKind::AppSettings:
        return QStringLiteral("settings");
    case WindowKind::About:
        return QStringLiteral("About");
    case WindowKind::Countdown:
        return QStringLiteral("countdown");
    }
    return QStringLiteral("?");
}

std::vector<PopWindowManager::WindowKind> PopWindowManager::kindsWithoutFactory() const
{
    std::vector<WindowKind> missing;
    // Looks only at the kinds listed in kAllKinds, so a new kind has to be added there to be
    // noticed.
    for (WindowKind kind : kAllKinds)
        if (!hasFactory(kind))
            missing.push_back(kind);
    return missing;
}

PopWindowManager &PopWindowManager::defaultManager()
{
    // Never destroyed: windows it keeps may outlive the application object's tear-down order.
    static PopWindowManager *manager = new PopWindowManager;
    return *manager;
}

PopWindowManager::PopWindowManager()
{
    registerFactory(WindowKind::About, [] { return std::make_unique<AboutWindowController>(); });
}

PopWindowManager::~PopWindowManager() = default;

void PopWindowManager::registerFactory(WindowKind kind, Factory factory)
{
    // Returning here keeps the countdown out of m_factories; hasFactory() looks at
    // m_countdownFactory for that kind.
    if (kind == WindowKind::Countdown) {
        LOG_ERROR(QStringLiteral("the countdown takes a completion: register it with registerCountdownFactory"));
        return;
    }
    // A second registration replaces the first, and an empty factory counts as none, because
    // hasFactory() tests the function as well as the entry.
    m_factories[kind] = std::move(factory);
}

void PopWindowManager::registerCountdownFactory(CountdownFactory factory)
{
    m_countdownFactory = std::move(factory);
}

bool PopWindowManager::hasFactory(WindowKind kind) const
{
    if (kind == WindowKind::Countdown)
        return bool(m_countdownFactory);
    const auto found = m_factories.find(kind);
    return found != m_factories.end() && found->second;
}

std::optional<PopWindowManager::WindowKind> PopWindowManager::windowControllerKind() const
{
    return m_windowController ? m_windowControllerKind : std::nullopt;
}

QWidget *PopWindowManager::showRecordFilesWindow()
{
    // The test comes first because operator[] would insert an empty function, and calling that
    // throws. The null passed instead makes present() log the error and answer null.
    return present(WindowKind::RecordFiles, hasFactory(WindowKind::RecordFiles) ? m_factories[WindowKind::RecordFiles]() : nullptr);
}

QWidget *PopWindowManager::showAppSettingsWindow()
{
    return present(WindowKind::AppSettings, hasFactory(WindowKind::AppSettings) ? m_factories[WindowKind::AppSettings]() : nullptr);
}

QWidget *PopWindowManager::showAboutWindow()
{
    return present(WindowKind::About, hasFactory(WindowKind::About) ? m_factories[WindowKind::About]() : nullptr);
}

QWidget *PopWindowManager::showCountdownWindowWithCompetition(std::function<void()> completion)
{
    if (!m_countdownFactory)
        return present(WindowKind::Countdown, nullptr);
    // The wrapper gives the factory a function it can call without testing it, even when the
    // caller passed no completion.
    auto block = [completion = std::move(completion)] {
        if (completion)
            completion();
    };
    return present(WindowKind::Countdown, m_countdownFactory(std::move(block)));
}

QWidget *PopWindowManager::present(WindowKind kind, std::unique_ptr<QWidget> controller)
{
    // Nothing has been touched yet, so the window on show stays when the new one cannot be made.
    if (!controller) {
        LOG_ERROR(QStringLiteral("no %1 window can be made: nothing builds it").arg(kindName(kind)));
        return nullptr;
    }
    LOG_INFO(QStringLiteral("show the %1 window.").arg(kindName(kind)));
    // Kept because `controller` is moved from below. The manager owns the window, so callers may
    // use the returned pointer only until the window is released.
    QWidget *shown = controller.get();
    // The new window appears before the old one goes. Both slots are then updated before release()
    // and the signal, so code that runs while the old window closes, or in a connected slot,
    // already finds the new window and its kind. With About on show and the settings asked for,
    // the slot holds the settings window by the time About is destroyed.
    showController(shown);
    std::unique_ptr<QWidget> previous = std::exchange(m_windowController, std::move(controller));
    const std::optional<WindowKind> previousKind = std::exchange(m_windowControllerKind, kind);
    release(std::move(previous), previousKind);
    emit windowControllerChanged(shown);
    return shown;
}

void PopWindowManager::release(std::unique_ptr<QWidget> previous, std::optional<WindowKind> kind)
{
    if (!previous)
        return;
    // A countdown that is already hidden is destroyed at once below, as there is no hiding left to
    // wait for.
    if (kind == WindowKind::Countdown && previous->isVisible()) {
        // Its animation still runs: it goes when it hides.
        previous->installEventFilter(this);
        // The list owns the countdown from here on, and eventFilter() finds it there by its
        // pointer.
        m_finishingCountdowns.push_back(std::move(previous));
        return;
    }
    // A window controller closes its window when destroyed; a plain widget disappears with it.
    previous.reset();
}

bool PopWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // Closing a visible window also hides it, so both events can come for one countdown. The first
    // takes it out of the list, and the second finds no entry.
    if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
        for (auto it = m_finishingCountdowns.begin(); it != m_finishingCountdowns.end(); ++it) {
            if (it->get() != watched)
                continue;
            // Not from inside its own event: let the event finish first.
            it->release()->deleteLater();
            // The entry was emptied by release() above; erasing it while it still owned the window
            // would delete the window in the middle of its event. The loop has to end here, as
            // erasing invalidates the iterator.
            m_finishingCountdowns.erase(it);
            break;
        }
    }
    // The base class answers false, so the window still receives the event itself.
    return QObject::eventFilter(watched, event);
}

void PopWindowManager::releaseWindows()
{
    // Windows are destroyed right here, not through the event loop, so pointers handed out by the
    // show methods are invalid afterwards. Countdowns still running are cut off too.
    m_windowController.reset();
    m_windowControllerKind.reset();
    m_finishingCountdowns.clear();
    // Deleting null does nothing, so this also works when no video edit window manager was made.
    delete m_videoEditWindowManager.data();
}

QKWindowManager *PopWindowManager::videoEditWindowManager()
{
    // Made on the first request rather than in the constructor, and reused while it exists.
    if (!m_videoEditWindowManager)
        m_videoEditWindowManager = QKWindowManager::manager(this);
    return m_videoEditWindowManager;
}
