/*
 * Turns a Qt key and its modifiers into an X key code and mask, grabs them on the root window and
 * turns the key events that come back into activated(id). grab() enters a key into m_grabs once
 * the server has accepted all its lock combinations; nativeEventFilter() matches events against
 * that map and keeps the press state of each entry in it. The Num Lock mask and the repeat timing
 * are looked up on first need and then kept, so grabbing and ungrabbing work with the same masks.
 * Requests go out on the connection that Qt owns.
 */
#include "platform/desktop/X11HotKey.h"

#include "platform/core/Log.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a structure member "explicit", a keyword in C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr quint8 kBadAccess = 10;
// The X server's repeat timing when XKB cannot tell it (ms).
constexpr quint32 kDefaultRepeatDelay = 660;
constexpr quint32 kDefaultRepeatInterval = 40;
// Time stamps of one repeat may lie this far apart from the keyboard's timing (ms).
constexpr quint32 kRepeatSlack = 150;
// XK_Num_Lock
constexpr quint32 kNumLockKeysym = 0xff7f;

// The symbol table is a library object with inner allocations, so it needs its own free function
// instead of std::free.
struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};

// Alt is taken as Mod1 and Meta as Mod4; other Qt modifiers, such as the keypad one, are dropped.
// nativeEventFilter() compares event states over these same four bits, so a modifier added here
// must be added to its mask too.
quint16 xcbModifiers(Qt::KeyboardModifiers modifiers)
{
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// The first key code that produces `keysym` on this keyboard; 0 when none does.
quint8 keycodeFor(xcb_connection_t *connection, quint32 keysym)
{
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> symbols(xcb_key_symbols_alloc(connection));
    if (!symbols)
        return 0;
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols.get(), keysym);
    if (!codes)
        return 0;
    // The list ends with XCB_NO_SYMBOL, so a list that starts with it is empty. The caller owns
    // the array and frees it.
    const quint8 code = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
    std::free(codes);
    return code;
}

} // namespace

X11HotKey &X11HotKey::shared()
{
    // Made on the first call and never deleted. The event filter is installed in that call alone,
    // so the application object must exist by then, or no presses are read.
    static X11HotKey *grabber = [] {
        auto *instance = new X11HotKey;
        if (auto *application = QCoreApplication::instance())
            application->installNativeEventFilter(instance);
        return instance;
    }();
    return *grabber;
}

X11HotKey::X11HotKey() = default;

X11HotKey::~X11HotKey()
{
    // Calls ungrabKey() directly, since ungrab() would erase from the map during the loop and wait
    // for the server once per key.
    for (const auto &[id, grab] : m_grabs)
        ungrabKey(grab);
    if (!m_grabs.empty())
        waitUntilDone();
}

// A round trip: the server has carried out every request sent before it, so another
// program that grabs a key we let go of gets it at once.
void X11HotKey::waitUntilDone() const
{
    if (xcb_connection_t *c = connection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

xcb_connection_t *X11HotKey::connection() const
{
    // Looked up on each call and null on other platforms. The connection belongs to Qt and must
    // not be closed here.
    auto *application = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return application ? application->connection() : nullptr;
}

quint32 X11HotKey::rootWindow() const
{
    xcb_connection_t *c = connection();
    const xcb_setup_t *setup = c ? xcb_get_setup(c) : nullptr;
    if (!setup)
        return 0;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem > 0 ? screens.data->root : 0;
}

quint16 X11HotKey::numLockMask()
{
    if (m_numLockMaskKnown)
        return m_numLockMask;
    // Marked known before the lookup, so a failed one is not tried again and the default stays. A
    // mask that changed between grab and ungrab would leave combinations grabbed.
    m_numLockMaskKnown = true;
    m_numLockMask = XCB_MOD_MASK_2; // the usual place
    xcb_connection_t *c = connection();
    const quint8 numLock = keycodeFor(c, kNumLockKeysym);
    if (!numLock)
        return m_numLockMask;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
    if (!mapping)
        return m_numLockMask;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    // The reply holds eight rows of perModifier key codes, one row per modifier bit. With 4 codes
    // per row, Num Lock found at index 16 is in row 4, which gives 1 << 4 = 0x10, the mask of
    // Mod2.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (codes[modifier * perModifier + i] == numLock) {
                m_numLockMask = quint16(1u << modifier);
                return m_numLockMask;
            }
        }
    }
    return m_numLockMask;
}

quint32 X11HotKey::keysymForQtKey(int key)
{
    // Must come before the printable range below, which contains A to Z as well. Letters are
    // looked up by their lower-case symbol: Key_C becomes 'c'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return quint32(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return quint32(key);
    // The function key symbols are consecutive, as Qt's are: F5 gives 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return quint32(0xffbe + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Escape: return 0xff1b;
    case Qt::Key_Tab: return 0xff09;
    case Qt::Key_Backspace: return 0xff08;
    case Qt::Key_Return: return 0xff0d;
    case Qt::Key_Enter: return 0xff8d;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Pause: return 0xff13;
    case Qt::Key_Print: return 0xff61;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    default: return 0;
    }
}

X11HotKey::GrabResult X11HotKey::grab(int id, int key, Qt::KeyboardModifiers modifiers)
{
    // The old key goes first, so `id` holds nothing when any of the failures below returns.
    ungrab(id);
    xcb_connection_t *c = connection();
    const quint32 root = rootWindow();
    if (!c || !root)
        return GrabResult::NoDisplay;
    const quint32 keysym = keysymForQtKey(key);
    const quint8 keycode = keysym ? keycodeFor(c, keysym) : 0;
    if (!keycode) {
        LOG_WARN(QStringLiteral("no key on this keyboard for the hot key 0x%1").arg(key, 0, 16));
        return GrabResult::Invalid;
    }
    setUpRepeat();
    Grab grab;
    grab.keycode = keycode;
    grab.modifiers = xcbModifiers(modifiers);
    const quint16 numLock = numLockMask();
    // The server matches a grab's modifiers exactly, hence one grab per lock state. Ctrl+Alt is
    // 0x0c; with Num Lock on Mod2 the four masks are 0x0c, 0x0e, 0x1c and 0x1e.
    const std::array<quint16, 4> locks{0, XCB_MOD_MASK_LOCK, numLock, quint16(XCB_MOD_MASK_LOCK | numLock)};
    std::array<xcb_void_cookie_t, 4> cookies{};
    // All four requests are sent before the first check waits, which saves round trips.
    for (size_t i = 0; i < locks.size(); ++i)
        cookies[i] = xcb_grab_key_checked(c, 1, root, quint16(grab.modifiers | locks[i]), keycode, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC);
    bool refused = false;
    // Goes through all the cookies even after a refusal, because xcb keeps the error of a checked
    // request until it is fetched. One error of whatever kind refuses the whole key.
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
            if (error->error_code != kBadAccess)
                LOG_WARN(QStringLiteral("the hot key grab failed with X error %1").arg(error->error_code));
            std::free(error);
            refused = true;
        }
    }
    if (refused) {
        // Takes back the combinations that did succeed. Ungrabbing leaves other clients' grabs
        // alone, and the flush sends the requests, which ungrabKey() only queues.
        ungrabKey(grab);
        xcb_flush(c);
        LOG_WARN(QStringLiteral("the hot key 0x%1 with modifiers 0x%2 is held by another program")
                     .arg(key, 0, 16)
                     .arg(int(modifiers), 0, 16));
        return GrabResult::Refused;
    }
    m_grabs[id] = grab;
    return GrabResult::Grabbed;
}

void X11HotKey::ungrab(int id)
{
    const auto found = m_grabs.find(id);
    if (found == m_grabs.end())
        return;
    // Copied because erasing invalidates `found`. Erasing first also keeps the entry from matching
    // itself in the loop below.
    const Grab grab = found->second;
    m_grabs.erase(found);
    // Another id may hold the same key: keep the grab then.
    for (const auto &[otherId, other] : m_grabs)
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers)
            return;
    ungrabKey(grab);
    waitUntilDone();
}

void X11HotKey::ungrabKey(const Grab &grab)
{
    xcb_connection_t *c = connection();
    const quint32 root = rootWindow();
    if (!c || !root)
        return;
    // Must name the same four masks as grab(), as a combination left out here would stay grabbed.
    const quint16 numLock = numLockMask();
    for (quint16 lock : {quint16(0), quint16(XCB_MOD_MASK_LOCK), numLock, quint16(XCB_MOD_MASK_LOCK | numLock)})
        xcb_ungrab_key(c, grab.keycode, root, quint16(grab.modifiers | lock));
}

void X11HotKey::setUpRepeat()
{
    if (m_repeatKnown)
        return;
    m_repeatKnown = true;
    quint32 delay = kDefaultRepeatDelay;
    quint32 interval = kDefaultRepeatInterval;
    xcb_connection_t *c = connection();
    const xcb_query_extension_reply_t *xkb = c ? xcb_get_extension_data(c, &xcb_xkb_id) : nullptr;
    if (xkb && xkb->present) {
        // XKB answers other requests on a connection only after this one. The reply's content is
        // not needed, and freeing a null reply does no harm.
        std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        // Held keys then repeat as presses alone; the toolkit on this connection asks the same.
        std::unique_ptr<xcb_xkb_per_client_flags_reply_t, decltype(&std::free)> flags(
            xcb_xkb_per_client_flags_reply(c,
                                           xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                                                    XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                                                    XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
                                           nullptr),
            &std::free);
        // The reply carries the flags now in effect, so this tells whether the server took the
        // setting and not just that it was asked.
        m_detectableRepeat = flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
        if (!m_detectableRepeat)
            LOG_WARN(QStringLiteral("the X server has no detectable auto-repeat: held hot keys are told by their time stamps"));
        std::unique_ptr<xcb_xkb_get_controls_reply_t, decltype(&std::free)> controls(
            xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr), &std::free);
        if (controls && controls->repeatDelay > 0) {
            delay = controls->repeatDelay;
            interval = controls->repeatInterval;
        }
    }
    // One limit covers both the first repeat and the later ones, so the longer time counts. With
    // the defaults it is max(660, 40) + 150 = 810 ms.
    m_repeatGap = std::max(delay, interval) + kRepeatSlack;
}

// Compares with the times of the previous events, so it must be asked before they are updated.
// With a limit of 810 ms, a key still down from a press at 1000 repeats at 1660, while a press at
// 3000 is a new one.
bool X11HotKey::isRepeat(const Grab &grab, quint32 time) const
{
    // Without detectable auto-repeat a repeat comes as a release and a press with the
    // release's time stamp. (With it, a new press may share a release's millisecond.)
    if (!m_detectableRepeat && grab.lastReleaseTime != 0 && grab.lastReleaseTime == time)
        return true;
    // A repeat sent as a press alone comes while the key is down, soon after the one before.
    // Time stamps are milliseconds that wrap: the difference is taken unsigned.
    return grab.down && quint32(time - grab.lastPressTime) <= m_repeatGap;
}

bool X11HotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_grabs.empty() || eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The top bit only marks events sent by another client and is masked off. Presses and releases
    // share one structure, so the cast below serves both.
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    const quint16 relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    const quint16 state = key->state & relevant;
    std::vector<int> activatedIds;
    bool ours = false;
    // Several ids may hold the same key, so the loop does not stop at a match and each entry
    // tracks its own press.
    for (auto &[id, grab] : m_grabs) {
        if (grab.keycode != key->detail)
            continue;
        if (type == XCB_KEY_RELEASE) {
            // The press ends when its key comes up, also after the modifiers have.
            if (grab.down || grab.modifiers == state)
                ours = true;
            grab.down = false;
            grab.lastReleaseTime = key->time;
            continue;
        }
        if (grab.modifiers != state)
            continue;
        ours = true;
        const bool repeat = isRepeat(grab, key->time);
        // Set for repeats too, so that the next repeat is measured from this one and a long hold
        // stays one press.
        grab.down = true;
        grab.lastPressTime = key->time;
        if (!repeat)
            activatedIds.push_back(id);
    }
    // Emitted after the loop because a receiver may call grab() or ungrab(), which change m_grabs.
    for (int id : activatedIds)
        emit activated(id);
    // True keeps the event from Qt. A key event reported to one of the application's own windows
    // is still passed on.
    return ours && key->event == rootWindow();
}
