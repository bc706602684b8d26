/*
 * Goes through three steps, each with its own failure text: connect, find the default screen, read
 * one pixel of its root window. Each way out closes the connection.
 */
#include "platform/desktop/ScreenGrabProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace ScreenGrabProbe {

namespace {
bool fail(QString *failure, const QString &text)
{
    if (failure)
        *failure = text;
    return false;
}
} // namespace

bool canGrabRootWindow(QString *failure)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() does not return null: a failed connection is an object too and must still be
    // disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return fail(failure, QStringLiteral("cannot connect to the X display \"%1\"")
                                 .arg(qEnvironmentVariable("DISPLAY")));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // DISPLAY ":0.1" gives screen number 1, so one step from the first root.
    for (int i = 0; it.rem > 0 && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return fail(failure, QStringLiteral("the X display has no screen %1").arg(screenNumber));
    }
    xcb_generic_error_t *error = nullptr;
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, 0, 0, 1, 1, ~0u), &error);
    const bool ok = image != nullptr && error == nullptr;
    // Neither image nor error comes back when the connection breaks; that is reported as -1.
    if (!ok && failure)
        *failure = QStringLiteral("the X display refused to read its screen (error %1)").arg(error ? error->error_code : -1);
    std::free(image);
    std::free(error);
    xcb_disconnect(connection);
    return ok;
}

} // namespace ScreenGrabProbe
