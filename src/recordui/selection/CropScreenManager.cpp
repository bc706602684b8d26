/*
 * Runs one selection at a time across the screens, with a controller for each. A start collects
 * every screen's setup, then shows the shades; the controllers report back here, and this code
 * hides the other shades, answers highlight queries from a shared window list and ends the
 * selection. A cancel clears everything before it reports, while a commit leaves the controllers
 * and the working flag in place, so a new start is refused until a reset.
 */
#include "recordui/selection/CropScreenManager.h"

#include "platform/core/Log.h"
#include "platform/desktop/X11DesktopWatcher.h"
#include "platform/desktop/X11Displays.h"
#include "recordui/selection/CropScreenWindowController.h"

#include <QGuiApplication>
#include <QScreen>

CropScreenManager *CropScreenManager::defaultManager()
{
    // The application owns the instance; the guarded pointer turns null when it is destroyed, and
    // a later call then builds a new one instead of returning a dangling pointer.
    static QPointer<CropScreenManager> instance;
    if (!instance)
        instance = new CropScreenManager(QCoreApplication::instance());
    return instance;
}

CropScreenManager::CropScreenManager(QObject *parent) : QObject(parent) {}

// The manager is not the controllers' QObject parent, so they have to be released here.
CropScreenManager::~CropScreenManager() { clearRecordWindowControllerArray(); }

void CropScreenManager::startCropScreen(Completion completion)
{
    if (m_isWorking) {
        LOG_INFO(QStringLiteral("A region selection is already open: this start is ignored"));
        return;
    }
    m_completion = std::move(completion);
    m_isWorking = true;
    m_committed = false;
    // Must come before the stacking signal is connected below, because clearing also drops that
    // connection.
    clearRecordWindowControllerArray();

    X11DesktopWatcher *watcher = X11DesktopWatcher::shared();
    const bool translucent = watcher->isCompositorActive();
    // The window list and the frozen pictures are taken before any shade exists.
    m_windows = X11WindowList::windows();
    m_stackingConnection = connect(watcher, &X11DesktopWatcher::windowStackingChanged, this,
                                   &CropScreenManager::refreshWindowSnapshot);

    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<CropScreenWindowController::Setup> setups;
    for (QScreen *screen : screens) {
        CropScreenWindowController::Setup setup;
        setup.screen = X11ScreenMapping::screenFromLogical(screen->name(), screen->geometry(), screen->devicePixelRatio());
        setup.displayId = X11Displays::displayIdForScreen(screen);
        setup.translucent = translucent;
        setup.clock = m_clock;
        if (!translucent)
            setup.frozenBackground = screen->grabWindow(0);
        setups.append(setup);
    }
    LOG_INFO(QStringLiteral("Region selection on %1 screen(s), %2")
                 .arg(setups.size())
                 .arg(translucent ? QStringLiteral("translucent") : QStringLiteral("over a still picture")));
    // A second pass, so that showing one screen's shade cannot alter what is grabbed for the next.
    for (const CropScreenWindowController::Setup &setup : setups) {
        auto *controller = new CropScreenWindowController(this, setup);
        m_controllers.append(controller);
        controller->startCropScreen();
    }
}

void CropScreenManager::cancel()
{
    // During a committed selection this does nothing: the completion has already been given its
    // result, and only a reset closes the overlay.
    if (!m_isWorking || m_committed)
        return;
    cropScreenWindowControllerDidCancel(nullptr);
}

void CropScreenManager::reset()
{
    // The stored completion is dropped uncalled: the next start overwrites it.
    m_isWorking = false;
    m_committed = false;
    clearRecordWindowControllerArray();
}

QList<CropScreenWindowController *> CropScreenManager::controllers() const
{
    QList<CropScreenWindowController *> result;
    for (const QPointer<CropScreenWindowController> &controller : m_controllers) {
        if (controller)
            result.append(controller);
    }
    return result;
}

QRectF CropScreenManager::highlightedFrame(const QPointF &globalPosition, const X11ScreenMapping::Screen &screen) const
{
    // The shades cover the screens, so without this exclusion the window found under the pointer
    // would be a shade itself.
    QList<quint32> own;
    for (CropScreenWindowController *controller : controllers())
        own += controller->ownWindowIds();
    const QRectF screenRect(screen.logical);
    QRectF frame = screenRect;
    if (const X11WindowInfo *window = X11WindowList::windowAt(m_windows, globalPosition, own)) {
        const QRectF cut = window->frame.intersected(screenRect);
        if (!cut.isEmpty())
            frame = cut;
    }
    // Overlay coordinates start at the screen's own corner. On a screen at (1920, 0) of 1920 x
    // 1080, a window at (1800, 100) of 400 x 300 is cut to (1920, 100) of 280 x 300 and returned
    // as (0, 100) of 280 x 300.
    return frame.translated(-screenRect.topLeft());
}

void CropScreenManager::refreshWindowSnapshot()
{
    if (m_isWorking)
        m_windows = X11WindowList::windows();
}

void CropScreenManager::changeKeyWindowWithScreen(const QString &screenName)
{
    for (CropScreenWindowController *controller : controllers()) {
        if (controller->screen().name == screenName)
            controller->makeKeyAndOrderFront();
    }
}

void CropScreenManager::cropScreenWindowControllerDidSelectRegion(CropScreenWindowController *selected)
{
    for (CropScreenWindowController *controller : controllers()) {
        if (controller != selected)
            controller->orderOut();
    }
    // The shade that holds the region stays in front and keeps the keys (Return, Escape),
    // wherever the window manager moves the focus from the shades just hidden.
    selected->makeKeyAndOrderFront();
}

// The argument is ignored on purpose: Escape has to stop cancelling on every screen once one of
// them commits, not just on the caller's.
void CropScreenManager::cropScreenWindowControllerRemoveEventMonitor(CropScreenWindowController *)
{
    for (CropScreenWindowController *controller : controllers())
        controller->removeEventMonitor();
}

void CropScreenManager::cropScreenWindowControllerDidCommit(CropScreenWindowController *, const CropRegion &region)
{
    // Set before the callbacks run, so that they already see a committed selection and a cancel
    // made from them has no effect.
    m_committed = true;
    LOG_INFO(QStringLiteral("Region (%1, %2, %3 x %4) committed on display %5")
                 .arg(region.rect.x()).arg(region.rect.y()).arg(region.rect.width()).arg(region.rect.height())
                 .arg(region.displayId));
    // At most one call per selection.
    Completion completion = std::exchange(m_completion, nullptr);
    if (completion)
        completion(true, region);
    emit regionCommitted(region);
}

void CropScreenManager::cropScreenWindowControllerDidCancel(CropScreenWindowController *)
{
    // The state is closed and the completion moved out before it is called, so the callback may
    // start a new selection at once without that one being refused or its completion lost.
    clearRecordWindowControllerArray();
    m_isWorking = false;
    Completion completion = std::exchange(m_completion, nullptr);
    if (completion)
        completion(false, CropRegion{});
    emit selectionCancelled();
}

void CropScreenManager::clearRecordWindowControllerArray()
{
    disconnect(m_stackingConnection);
    // The list is emptied before the cleanup, so a nested call finds nothing to release twice.
    // Deletion is deferred because a cancel arrives from inside a controller's own method, which
    // is still running.
    const QList<QPointer<CropScreenWindowController>> controllers = std::exchange(m_controllers, {});
    for (const QPointer<CropScreenWindowController> &controller : controllers) {
        if (controller) {
            controller->cleanup();
            controller->deleteLater();
        }
    }
}
