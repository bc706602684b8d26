#pragma once

// What the account journey needs beyond the application session: the keyboard through
// XTest, the application's windows that the window manager does not list (popovers,
// alerts) found by their size, and colour probes of screenshots.

#include "app/app_marks.h"
#include "library/window_manager_mark.h"
#include "support/movira_app_session.h"
#include "support/screenshots.h"
#include "support/xtest_keyboard.h"

#include <QColor>
#include <QImage>
#include <QRegularExpression>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <optional>

namespace account_journey {

using namespace testing_support;

// A window the application just opened is placed and drawn: the window manager has
// handled what came before, and so has the application after it.
inline bool settled(MoviraSession &session)
{
    return windowManagerPassed() && applicationPassed(session);
}

// Taps keys on the test display through XTest, a moment apart as a person types.
class TypingKeyboard : public testing_support::XTestKeyboard
{
public:
    void tap(quint32 keysym)
    {
        testing_support::XTestKeyboard::tap(keysym);
        spin(std::chrono::milliseconds(30)); // a person's pace between keys
    }
    // Lower-case letters and digits: their key symbols are their Latin-1 codes.
    void type(const QString &text)
    {
        for (const QChar c : text)
            tap(quint32(c.unicode()));
    }
};

// The viewable windows on the display whose size lies between `smallest` and `largest`,
// in root coordinates (xwininfo lists override-redirect windows too).
inline QList<QRect> viewableWindows(QSize smallest, QSize largest)
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)"));
    QList<QRect> found;
    const QString tree = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    for (const QString &text : tree.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QSize size(match.captured(2).toInt(), match.captured(3).toInt());
        if (size.width() < smallest.width() || size.height() < smallest.height() || size.width() > largest.width()
            || size.height() > largest.height())
            continue;
        const QString state = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), match.captured(1)});
        if (!state.contains(QStringLiteral("IsViewable")))
            continue;
        found << QRect(QPoint(match.captured(4).toInt(), match.captured(5).toInt()), size);
    }
    return found;
}

inline std::optional<QRect> waitForViewableWindow(QSize smallest, QSize largest,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    std::optional<QRect> window;
    waitFor([&] {
        const QList<QRect> found = viewableWindows(smallest, largest);
        if (found.isEmpty())
            return false;
        window = found.first();
        return true;
    }, timeout);
    return window;
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of `image` have about `colour`.
inline int pixelsOf(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixelColor(x, y), colour))
                ++count;
    return count;
}

// The centre of the pixels of about `colour` in `image`, when there are any.
inline std::optional<QPoint> centreOf(const QImage &image, const QColor &colour)
{
    qint64 sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixelColor(x, y), colour)) {
                sx += x;
                sy += y;
                ++n;
            }
    if (n == 0)
        return std::nullopt;
    return QPoint(int(sx / n), int(sy / n));
}

} // namespace account_journey
