#pragma once

// Helpers of the kit's tests on the test display: a compositing manager started for a
// test, screenshots of screen rectangles and colour probes.

#include "support/test_support.h"
#include "support/x11_test_support.h"
#include "uikit/QKCompositing.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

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

// The screen's pixels in a global rectangle, after the pending painting reached the screen.
inline QImage screenshot(const QRect &rect)
{
    testing_support::spin(std::chrono::milliseconds(150));
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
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
