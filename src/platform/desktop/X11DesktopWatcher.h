#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;
class X11Connection;

// Follows what the desktop does, from a connection of its own to the X display read
// on the main thread through a socket notifier:
// - whether a compositing manager runs (the owner of the `_NET_WM_CM_S<n>` selection);
//   translucent overlays are honest only while one does;
// - changes of the window manager's stacking list (`_NET_CLIENT_LIST_STACKING` on the
//   root window) and of the current desktop, after which X11WindowList gives a new
//   picture.
// One instance for the process (`shared()`, created on first use, owned by the
// application object). Main thread only.
class X11DesktopWatcher : public QObject
{
    Q_OBJECT
public:
    static X11DesktopWatcher *shared();
    ~X11DesktopWatcher() override;

    // Whether a compositing manager owns its selection now.
    bool isCompositorActive() const { return m_compositorActive; }

    // Reads the X server's answers already waiting (tests call it after a change
    // instead of turning the event loop).
    void processPendingEvents();

signals:
    void compositorActiveChanged(bool active);
    void windowStackingChanged();

private:
    X11DesktopWatcher();
    void readCompositorOwner();

    std::unique_ptr<X11Connection> m_x;
    QSocketNotifier *m_notifier = nullptr;
    uint32_t m_compositorSelection = 0;
    uint8_t m_xfixesEvent = 0;
    bool m_compositorActive = false;
};
