#include "platform/desktop/X11Displays.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace X11Displays {

namespace {

struct Connection
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;

    Connection()
    {
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; it.rem > 0 && i < screenNumber; ++i)
            xcb_screen_next(&it);
        if (it.rem > 0)
            root = it.data->root;
    }
    ~Connection()
    {
        if (connection)
            xcb_disconnect(connection);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isValid() const { return connection && !xcb_connection_has_error(connection) && root != 0; }
};

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T *value) { return Reply<T>(value, &std::free); }

quint32 primaryOf(const Connection &x)
{
    auto primary = reply(xcb_randr_get_output_primary_reply(
        x.connection, xcb_randr_get_output_primary(x.connection, x.root), nullptr));
    return primary ? primary->output : 0;
}

} // namespace

QList<Output> outputs()
{
    QList<Output> result;
    Connection x;
    if (!x.isValid())
        return result;
    auto resources = reply(xcb_randr_get_screen_resources_current_reply(
        x.connection, xcb_randr_get_screen_resources_current(x.connection, x.root), nullptr));
    if (!resources)
        return result;
    const quint32 primary = primaryOf(x);
    const xcb_randr_output_t *ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        auto info = reply(xcb_randr_get_output_info_reply(
            x.connection, xcb_randr_get_output_info(x.connection, ids[i], resources->config_timestamp), nullptr));
        if (!info || info->crtc == XCB_NONE)
            continue;
        auto crtc = reply(xcb_randr_get_crtc_info_reply(
            x.connection, xcb_randr_get_crtc_info(x.connection, info->crtc, resources->config_timestamp), nullptr));
        Output output;
        output.id = ids[i];
        output.name = QString::fromUtf8(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                                        xcb_randr_get_output_info_name_length(info.get()));
        if (crtc)
            output.geometry = QRect(crtc->x, crtc->y, crtc->width, crtc->height);
        output.primary = output.id == primary;
        result.append(output);
    }
    return result;
}

quint32 primaryOutputId()
{
    Connection x;
    return x.isValid() ? primaryOf(x) : 0;
}

quint32 displayIdForScreen(const QScreen *screen)
{
    if (!screen)
        return 0;
    const QList<Output> all = outputs();
    for (const Output &output : all) {
        if (output.name == screen->name())
            return output.id;
    }
    // A server whose single output is not named after the screen still has one display.
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (all.size() == 1 && screens.size() == 1 && screens.first() == screen)
        return all.first().id;
    return 0;
}

QScreen *screenForDisplayId(quint32 displayId)
{
    if (displayId == 0)
        return nullptr;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (displayIdForScreen(screen) == displayId)
            return screen;
    }
    return nullptr;
}

QScreen *mainScreen()
{
    if (QScreen *primary = screenForDisplayId(primaryOutputId()))
        return primary;
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

quint32 mainDisplayId()
{
    if (const quint32 primary = primaryOutputId())
        return primary;
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? 0 : displayIdForScreen(screens.first());
}

} // namespace X11Displays
