/*
 * Lists the active displays by asking RandR over a fresh X connection, and matches them to Qt's
 * screens by name. outputs() prefers RandR monitors and falls back to outputs with a CRTC when the
 * monitor list is empty. Its ids are what displayIdForScreen() and screenForDisplayId() translate
 * in either direction, with 0 for no display. Nothing is kept between calls, so each answer
 * reflects the layout at that moment.
 */
#include "platform/desktop/X11Displays.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace X11Displays {

namespace {

// Holds a connection for the length of one query; root stays 0 when the connection or its screen
// is not there, which isValid() reports.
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
// Frees the reply on each return path; a failed request gives a null one, which must be tested
// before use.
template <typename T> Reply<T> reply(T *value) { return Reply<T>(value, &std::free); }

// 0 stands both for no primary output set and for a failed request.
quint32 primaryOf(const Connection &x)
{
    auto primary = reply(xcb_randr_get_output_primary_reply(
        x.connection, xcb_randr_get_output_primary(x.connection, x.root), nullptr));
    return primary ? primary->output : 0;
}

QString outputName(const Connection &x, xcb_randr_output_t id, xcb_timestamp_t timestamp)
{
    auto info = reply(xcb_randr_get_output_info_reply(x.connection, xcb_randr_get_output_info(x.connection, id, timestamp),
                                                      nullptr));
    if (!info)
        return {};
    // The name in the reply has no terminating zero, so its length goes along.
    return QString::fromUtf8(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                             xcb_randr_get_output_info_name_length(info.get()));
}

// RandR 1.5 monitors, which Qt takes as its screens. Each active output is a monitor of
// its own name; a monitor set up by the user (xrandr --setmonitor) may split an output
// or have none. A monitor is known by the id of its first output while no earlier
// monitor uses that output, else by its name atom with the top bit set (X resource
// ids never have it). Empty without RandR 1.5.
QList<Output> monitorsOf(const Connection &x, xcb_timestamp_t timestamp)
{
    QList<Output> result;
    auto version = reply(xcb_randr_query_version_reply(x.connection, xcb_randr_query_version(x.connection, 1, 5), nullptr));
    // Version 1.4 stops here; 1.5 and 2.0 pass.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
        return result;
    // The 1 asks for active monitors only.
    auto monitors = reply(xcb_randr_get_monitors_reply(x.connection, xcb_randr_get_monitors(x.connection, x.root, 1), nullptr));
    if (!monitors)
        return result;
    QList<quint32> usedOutputs;
    for (xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *monitor = it.data;
        auto name = reply(xcb_get_atom_name_reply(x.connection, xcb_get_atom_name(x.connection, monitor->name), nullptr));
        Output output;
        if (name)
            output.name = QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
        const xcb_randr_output_t *ids = xcb_randr_monitor_info_outputs(monitor);
        const int count = xcb_randr_monitor_info_outputs_length(monitor);
        // Example: two monitors split output 66. The first takes id 66; the second finds it used
        // and, with name atom 300 (0x12C), gets 0x8000012C in the other branch.
        if (count > 0 && !usedOutputs.contains(ids[0])) {
            output.id = ids[0];
            usedOutputs.append(ids[0]);
            if (output.name.isEmpty())
                output.name = outputName(x, ids[0], timestamp);
        } else {
            output.id = 0x80000000u | monitor->name;
        }
        output.geometry = QRect(monitor->x, monitor->y, monitor->width, monitor->height);
        output.primary = monitor->primary;
        result.append(output);
    }
    return result;
}

} // namespace

QList<Output> outputs()
{
    QList<Output> result;
    Connection x;
    if (!x.isValid())
        return result;
    // The "current" request returns what the server knows already, without a slow probe of the
    // hardware.
    auto resources = reply(xcb_randr_get_screen_resources_current_reply(
        x.connection, xcb_randr_get_screen_resources_current(x.connection, x.root), nullptr));
    if (!resources)
        return result;
    const quint32 primary = primaryOf(x);
    if (QList<Output> fromMonitors = monitorsOf(x, resources->config_timestamp); !fromMonitors.isEmpty())
        return fromMonitors;
    const xcb_randr_output_t *ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        auto info = reply(xcb_randr_get_output_info_reply(
            x.connection, xcb_randr_get_output_info(x.connection, ids[i], resources->config_timestamp), nullptr));
        // An output without a CRTC shows no picture, even with a monitor plugged in.
        if (!info || info->crtc == XCB_NONE)
            continue;
        auto crtc = reply(xcb_randr_get_crtc_info_reply(
            x.connection, xcb_randr_get_crtc_info(x.connection, info->crtc, resources->config_timestamp), nullptr));
        Output output;
        output.id = ids[i];
        output.name = QString::fromUtf8(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                                        xcb_randr_get_output_info_name_length(info.get()));
        // Without the CRTC's answer the output is still listed, but its geometry is not set.
        if (crtc)
            output.geometry = QRect(crtc->x, crtc->y, crtc->width, crtc->height);
        // With no primary set this compares with 0, which no output has as its id.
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
    // The first output of that name wins.
    for (const Output &output : all) {
        if (output.name == screen->name())
            return output.id;
    }
    // A server whose single output is not named after the screen still has one display.
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Needs exactly one on either side, as with more the wrong two could be paired.
    if (all.size() == 1 && screens.size() == 1 && screens.first() == screen)
        return all.first().id;
    return 0;
}

QScreen *screenForDisplayId(quint32 displayId)
{
    // Turned away first, because displayIdForScreen() gives 0 for a screen it cannot match, and
    // that would compare equal here.
    if (displayId == 0)
        return nullptr;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Tries each screen through displayIdForScreen(), so both directions follow the same rules,
    // the single-display case included. Each try queries the X server again.
    for (QScreen *screen : screens) {
        if (displayIdForScreen(screen) == displayId)
            return screen;
    }
    return nullptr;
}

QScreen *mainScreen()
{
    // Without a primary the id is 0, for which the lookup returns null, so the first of Qt's
    // screens is used.
    if (QScreen *primary = screenForDisplayId(primaryOutputId()))
        return primary;
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

quint32 mainDisplayId()
{
    // A primary output's id is returned as RandR gives it; Qt's screens are needed only when none
    // is set.
    if (const quint32 primary = primaryOutputId())
        return primary;
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? 0 : displayIdForScreen(screens.first());
}

} // namespace X11Displays
