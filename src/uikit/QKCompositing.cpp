/*
 * Answers whether a compositing manager is running, through an installed probe if there is one,
 * otherwise by asking the X server who owns a selection. The built-in test takes two round trips
 * in a fixed order, since the owner request needs the atom that the first reply brings. Any step
 * that fails counts as "not running".
 */
#include "uikit/QKCompositing.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace qk {

namespace {

std::function<bool()> &probe()
{
    static std::function<bool()> instance;
    return instance;
}

// The kit does not link the X libraries: on the xcb platform they are in the process
// already (Qt's platform plugin loaded them), and the two calls needed are looked up there.
template<typename Function>
Function *loaded(const char *name)
{
    // Gives null when no library loaded in the process exports the name, so callers must check
    // before calling.
    return reinterpret_cast<Function *>(dlsym(RTLD_DEFAULT, name));
}

bool selectionOwnerExists()
{
    // The interface is null when the platform is not X11, which ends in false below.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    auto *internAtom = loaded<decltype(xcb_intern_atom)>("xcb_intern_atom");
    auto *internAtomReply = loaded<decltype(xcb_intern_atom_reply)>("xcb_intern_atom_reply");
    auto *getOwner = loaded<decltype(xcb_get_selection_owner)>("xcb_get_selection_owner");
    auto *getOwnerReply = loaded<decltype(xcb_get_selection_owner_reply)>("xcb_get_selection_owner_reply");
    if (!internAtom || !internAtomReply || !getOwner || !getOwnerReply)
        return false;
    static const char kSelection[] = "_NET_WM_CM_S0";
    // The 1 means "only if it exists": a name nobody has interned yields XCB_ATOM_NONE instead of
    // creating an atom.
    xcb_intern_atom_reply_t *atom =
        internAtomReply(connection, internAtom(connection, 1, uint16_t(std::strlen(kSelection)), kSelection), nullptr);
    if (!atom)
        return false;
    // The caller owns xcb replies, so the atom is copied out before its reply is freed.
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner = getOwnerReply(connection, getOwner(connection, selection), nullptr);
    const bool running = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return running;
}

} // namespace

bool compositingManagerRunning()
{
    return probe() ? probe()() : selectionOwnerExists();
}

void setCompositingManagerProbe(std::function<bool()> newProbe) { probe() = std::move(newProbe); }

} // namespace qk
