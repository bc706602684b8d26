#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QScreen;

// The displays of the X server as RandR outputs. A display id is a RandR output id;
// the main display is the primary output, else the first screen.
namespace X11Displays {

struct Output
{
    quint32 id = 0;
    QString name;      // RandR output name, the same as QScreen::name() on xcb
    QRect geometry;    // in device pixels of the root window
    bool primary = false;
};

// Outputs that drive a picture (have a CRTC), in the server's order; empty without
// an X display or without RandR.
QList<Output> outputs();

// The RandR primary output, 0 when none is set.
quint32 primaryOutputId();

// The output id behind a Qt screen, 0 when no output matches.
quint32 displayIdForScreen(const QScreen *screen);

// The Qt screen of an output id, nullptr when none matches.
QScreen *screenForDisplayId(quint32 displayId);

// The screen of the primary output, else the first screen; nullptr without screens.
QScreen *mainScreen();

// The primary output id, else the id of the first screen's output (0 when unknown).
quint32 mainDisplayId();

} // namespace X11Displays
