#pragma once

// Helpers of the kit's tests on the test display: a compositing manager started for a
// test, screenshots of screen rectangles and colour probes.

#include "support/test_support.h"
#include "support/x11_test_support.h"
#include "uikit/event_marks.h"
#include "uikit/QKCompositing.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <functional>

namespace kit_display {

// A window of one flat colour, behind the kit's bubbles, so that what shows through is known.
class BackdropWindow : public QWidget
{
public:
    static QColor colour() { return QColor(200, 180, 40); }
    explicit BackdropWindow(const QRect &geometry)
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(geometry);
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colour());
        setPalette(palette);
    }
};

// xcompmgr for as long as the object lives (nothing when `on` is false).
class Compositor
{
public:
    explicit Compositor(bool on)
    {
        if (!on)
            return;
        m_process.start(QStringLiteral("xcompmgr"), {});
        m_started = m_process.waitForStarted(5000) &&
                    testing_support::waitFor([] { return qk::compositingManagerRunning(); }, std::chrono::seconds(5));
    }
    ~Compositor()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
        testing_support::waitFor([] { return !qk::compositingManagerRunning(); }, std::chrono::seconds(5));
    }
    bool started() const { return m_started; }

private:
    QProcess m_process;
    bool m_started = false;
};

inline QImage grabRect(const QRect &rect)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

// The screen's pixels in a global rectangle, once the application's pending painting has
// reached the X server (for a look at them; a compositing manager shows it on its own time).
inline QImage screenshot(const QRect &rect)
{
    test_marks::syncWithDisplay();
    return grabRect(rect);
}

// The screen's pixels in a global rectangle once they show what `shows` looks for: painting
// reaches the screen on the X server's time and, with a compositing manager, on the
// manager's. After a generous deadline, the last pixels, for the test's checks to report.
inline QImage screenshot(const QRect &rect, const std::function<bool(const QImage &)> &shows,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    QImage shot;
    testing_support::waitFor(
        [&] {
            test_marks::syncWithDisplay();
            shot = grabRect(rect);
            return shows(shot);
        },
        deadline);
    return shot;
}

// What the display shows where the widget is, once its window stands where the application
// has it (a window manager places a window on its own time) and its painting has reached
// the X server; with `shows`, once the pixels show what it looks for.
inline QImage widgetShot(QWidget *widget, const std::function<bool(const QImage &)> &shows = {})
{
    QWidget *window = widget->window();
    testing_support::waitFor(
        [&] {
            test_marks::syncWithDisplay();
            return test_marks::windowOnDisplay(window) == window->mapToGlobal(QPoint(0, 0));
        },
        std::chrono::seconds(20));
    const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return shows ? screenshot(rect, shows) : screenshot(rect);
}

// Keeps a screenshot for a person to look at when MOVIRA_SCREENSHOT_DIR is set.
inline void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return testing_support::sameColour(a, b, tolerance);
}

// How many pixels of `rect` (image coordinates) are within `tolerance` of `colour`.
inline int countNear(const QImage &image, const QRect &rect, const QColor &colour, int tolerance = 40)
{
    int count = 0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

} // namespace kit_display
