#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <map>

struct xcb_connection_t;

// Global hot keys on X11: a key with its modifiers grabbed on the root window, so that
// its presses reach us whichever window has the focus. Each key is grabbed together with
// every combination of Caps Lock and Num Lock, so that those locks do not disable it.
// Presses are read through a native event filter of the application's own X connection
// and reported as activated(id) on the main thread.
//
// Each press of the key acts once, in whatever order the keys come up (the digit first,
// or the modifiers first, as people usually let go) and whatever window opens or takes
// the focus meanwhile: a release of the key's code ends the press, whatever modifiers it
// carries. A key held down acts once: its auto-repeat is told apart with XKB's detectable
// auto-repeat (repeats come as presses without releases) and, where a server repeats with
// release and press pairs, by their equal time stamps. A press whose release never reached
// us (another client took the keyboard meanwhile) is not mistaken for a repeat: a repeat
// follows the press before it within the keyboard's repeat delay.
//
// Another client may hold the same key: the grab is then refused (BadAccess), reported
// as GrabResult::Refused and logged as a warning, and nothing of that key stays grabbed.
//
// Keys and modifiers are Qt's (Qt::Key_1, Qt::ControlModifier | Qt::AltModifier).
// Main thread only. Without an X11 display (another platform plugin) every grab answers
// NoDisplay.
class X11HotKey : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    enum class GrabResult { Grabbed, Refused, Invalid, NoDisplay };

    // The process's grabber, installed as a native event filter of the application.
    static X11HotKey &shared();

    X11HotKey();
    ~X11HotKey() override;
    X11HotKey(const X11HotKey &) = delete;
    X11HotKey &operator=(const X11HotKey &) = delete;

    // Grabs `key` with `modifiers` under `id`, replacing what `id` held before.
    GrabResult grab(int id, int key, Qt::KeyboardModifiers modifiers);
    // Releases what `id` holds; nothing when it holds nothing.
    void ungrab(int id);
    bool isGrabbed(int id) const { return m_grabs.count(id) != 0; }

    // The X key symbol for a Qt key; 0 when there is none.
    static quint32 keysymForQtKey(int key);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void activated(int id);

private:
    struct Grab
    {
        quint8 keycode = 0;
        quint16 modifiers = 0;
        bool down = false;
        quint32 lastPressTime = 0; // of the last press or repeat
        quint32 lastReleaseTime = 0;
    };

    // Whether a press of a grabbed key at `time` repeats the press before it.
    bool isRepeat(const Grab &grab, quint32 time) const;
    // Asks for detectable auto-repeat and reads the keyboard's repeat timing, once.
    void setUpRepeat();

    xcb_connection_t *connection() const;
    quint32 rootWindow() const;
    quint16 numLockMask();
    void ungrabKey(const Grab &grab);
    void waitUntilDone() const;

    std::map<int, Grab> m_grabs;
    quint16 m_numLockMask = 0;
    bool m_numLockMaskKnown = false;
    bool m_repeatKnown = false;
    bool m_detectableRepeat = false;
    // The longest gap between a press and its first repeat, or between two repeats (ms).
    quint32 m_repeatGap = 0;
};
