#pragma once

#include "platform/desktop/X11ScreenMapping.h"
#include "recordui/selection/ClipStateMachine.h"
#include "recordui/selection/CropRegion.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

class CropCommittedOverlay;
class CropScreenManager;
class CropToolbarViewController;
class ZQClipView;
class ZQClipWindow;

// The region selection on one screen: its shade window with the selection overlay and
// the toolbar, the highlight of the window under the pointer (asked of the manager),
// the commit and the cancel. After a commit the shade gives way to the committed
// overlay, which lets the mouse through, until the manager cleans up.
class CropScreenWindowController : public QObject
{
    Q_OBJECT
public:
    struct Setup
    {
        X11ScreenMapping::Screen screen;
        quint32 displayId = 0;
        bool translucent = true;      // a compositing manager runs
        QPixmap frozenBackground;     // the screen at the start, without a compositing manager
        ClipStateMachine::Clock clock;
    };

    CropScreenWindowController(CropScreenManager *manager, Setup setup);
    ~CropScreenWindowController() override;

    // Builds and shows the shade window.
    void startCropScreen();
    // Escape no longer cancels.
    void removeEventMonitor();
    // Hides and drops everything on screen.
    void cleanup();
    // Hides the shade (another screen's region was chosen).
    void orderOut();
    // Gives this screen's shade the keyboard.
    void makeKeyAndOrderFront();

    const X11ScreenMapping::Screen &screen() const { return m_setup.screen; }
    quint32 displayId() const { return m_setup.displayId; }
    ZQClipWindow *window() const;
    ZQClipView *clipView() const;
    CropToolbarViewController *toolbar() const;
    CropCommittedOverlay *committedOverlay() const;
    // The native windows of this controller (kept out of the window highlight).
    QList<quint32> ownWindowIds() const;

    // The toolbar's buttons.
    void cropToolbarDidSelectCommit();
    void cropToolbarDidSelectCancel();

private:
    void clipViewMouseMoved(const QPointF &globalPosition);
    void finishCrop(const CropRegion &region);

    QPointer<CropScreenManager> m_manager;
    Setup m_setup;
    QPointer<ZQClipWindow> m_window;
    QPointer<ZQClipView> m_view;
    QPointer<CropToolbarViewController> m_toolbar;
    QPointer<CropCommittedOverlay> m_committedOverlay;
    bool m_escapeCancels = false;
    bool m_committing = false;
};
