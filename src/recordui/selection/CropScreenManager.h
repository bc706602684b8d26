#pragma once

#include "platform/desktop/X11WindowList.h"
#include "recordui/selection/ClipStateMachine.h"
#include "recordui/selection/CropRegion.h"

#include <QObject>
#include <QPointer>

#include <functional>

class CropScreenWindowController;

// Region selection across every screen, for recordings of a region.
//
//   CropScreenManager::defaultManager()->startCropScreen([](bool committed, const CropRegion &region) {
//       if (committed)  // region.rect (global logical, whole points, even pixel size),
//           ...;        // region.displayId and region.scaleFactor go into the preset
//   });
//   ...
//   CropScreenManager::defaultManager()->reset();  // after the recording, or when it did not start
//
// A start covers each screen with a shade. The user points at a window (the front-most
// window under the pointer is highlighted) or draws a rectangle, adjusts it, then
// presses the toolbar's start button, or cancels with its cancel button or Escape.
// The completion runs at most once per selection, on the main thread: (true, region)
// after a commit, (false, invalid region) after a cancel. The region is cut to the
// screen it was drawn on; a commit of a region that lies wholly off its screen is
// refused with a message on the shade, and the selection goes on.
//
// After a commit the selection stays open: the region keeps a marching border and the
// screen a faint dimming (a shaped border window without a compositing manager), both
// letting the mouse through, until `reset`. A start while a selection is open (also a
// committed one) is ignored, with a log line, and its completion is never called.
// Main thread only.
class CropScreenManager : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(bool committed, const CropRegion &region)>;

    static CropScreenManager *defaultManager();
    explicit CropScreenManager(QObject *parent = nullptr);
    ~CropScreenManager() override;

    void startCropScreen(Completion completion);
    // Cancels a selection not yet committed, as Escape does (the completion gets false).
    void cancel();
    // Closes the selection in any state, without calling the completion.
    void reset();

    bool isWorking() const { return m_isWorking; }
    bool isCommitted() const { return m_committed; }

    // One controller per screen, in the order of the Qt screens.
    QList<CropScreenWindowController *> controllers() const;

    // The highlight for a pointer at `globalPosition` on `screen`, in that screen's
    // overlay coordinates: the front-most window under the pointer, cut to the screen,
    // else the whole screen.
    QRectF highlightedFrame(const QPointF &globalPosition, const X11ScreenMapping::Screen &screen) const;

    // The window list the highlight uses (refreshed whenever the stacking changes).
    const QList<X11WindowInfo> &windowSnapshot() const { return m_windows; }

    // Tests step the quick-click time.
    void setClock(ClipStateMachine::Clock clock) { m_clock = std::move(clock); }

    // Calls of the controllers.
    void cropScreenWindowControllerDidSelectRegion(CropScreenWindowController *controller);
    void cropScreenWindowControllerRemoveEventMonitor(CropScreenWindowController *controller);
    void cropScreenWindowControllerDidCommit(CropScreenWindowController *controller, const CropRegion &region);
    void cropScreenWindowControllerDidCancel(CropScreenWindowController *controller);
    void changeKeyWindowWithScreen(const QString &screenName);

signals:
    // For observers (tests, the gallery): the same moments the completion reports.
    void regionCommitted(const CropRegion &region);
    void selectionCancelled();

private:
    void clearRecordWindowControllerArray();
    void refreshWindowSnapshot();

    QList<QPointer<CropScreenWindowController>> m_controllers;
    QList<X11WindowInfo> m_windows;
    Completion m_completion;
    ClipStateMachine::Clock m_clock;
    QMetaObject::Connection m_stackingConnection;
    bool m_isWorking = false;
    bool m_committed = false;
};
