#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <memory>

// A connection of its own to the X display named by $DISPLAY, with the root window of
// its default screen and the EWMH atoms. Used by the desktop helpers; errors come back
// as values, never as a process exit.
class X11Connection
{
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    bool isValid() const;
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    int screenNumber() const { return m_screenNumber; }
    // The EWMH atoms; null when the connection failed.
    xcb_ewmh_connection_t *ewmh() { return m_ewmhReady ? &m_ewmh : nullptr; }

    // The atom of `name`, created when missing; XCB_ATOM_NONE on failure.
    xcb_atom_t atom(const char *name) const;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    int m_screenNumber = 0;
    xcb_ewmh_connection_t m_ewmh{};
    bool m_ewmhReady = false;
};

// Owns an xcb reply (freed with free()).
template <typename T> using X11Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> X11Reply<T> x11Reply(T *value) { return X11Reply<T>(value, &std::free); }
