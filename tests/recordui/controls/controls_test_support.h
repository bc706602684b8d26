#pragma once

// Shared pieces of the recording-controls tests: stand-in cameras that paint a test
// pattern, screenshots of the test display, and the language switch.

#include "recordui/controls/CameraPreviewWidget.h"
#include "recordui/controls/WebcamSource.h"
#include "support/screenshots.h"
#include "support/test_support.h"
#include "uikit/event_marks.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QApplication>
#include <QWindow>
#include "uikit/ZXLocalization.h"
#include <QScreen>
#include <QTimer>

#include <memory>

namespace controls_test {

// What the tests see of a stand-in camera's picture after the window took it over.
struct PatternStats
{
    int starts = 0;
    int stops = 0;
    bool running = false;
    WebcamDevice device;
};

// The colour a stand-in camera paints: one per id, so a switch shows in the pixels.
inline QColor patternColour(const QString &uniqueID)
{
    static const QColor colours[] = {QColor(230, 60, 40), QColor(40, 200, 80), QColor(250, 200, 30), QColor(150, 60, 220)};
    return colours[qHash(uniqueID) % 4];
}

// A stand-in camera: 640 x 360 frames of its device's colour with a white bar, about
// 30 times a second while running.
class TestPatternWebcamSource : public WebcamSource
{
public:
    TestPatternWebcamSource(const WebcamDevice &device, std::shared_ptr<PatternStats> stats)
        : m_stats(std::move(stats))
        , m_preview(new CameraPreviewWidget())
    {
        m_stats->device = device;
        QObject::connect(&m_timer, &QTimer::timeout, [this] { paintFrame(); });
    }
    ~TestPatternWebcamSource() override
    {
        stop();
        if (m_preview && !m_preview->parent())
            delete m_preview.data();
    }

    CameraPreviewWidget *previewWidget() override { return m_preview.data(); }
    WebcamDevice device() const override { return m_stats->device; }
    void start() override
    {
        if (m_stats->running)
            return;
        ++m_stats->starts;
        m_stats->running = true;
        m_timer.start(33);
        paintFrame();
    }
    void stop() override
    {
        if (!m_stats->running)
            return;
        ++m_stats->stops;
        m_stats->running = false;
        m_timer.stop();
    }
    bool isRunning() const override { return m_stats->running; }
    void setDevice(const WebcamDevice &device) override { m_stats->device = device; }

private:
    void paintFrame()
    {
        QImage frame(640, 360, QImage::Format_ARGB32);
        frame.fill(patternColour(m_stats->device.uniqueID));
        QPainter painter(&frame);
        painter.fillRect(0, 170, 640, 20, Qt::white);
        painter.end();
        if (m_preview)
            m_preview->setFrame(frame);
    }

    std::shared_ptr<PatternStats> m_stats;
    QPointer<CameraPreviewWidget> m_preview;
    QTimer m_timer;
};

// Stand-in cameras with a switchable access answer.
class TestPatternBackend : public WebcamBackend
{
public:
    QList<WebcamDevice> devices;
    bool accessGranted = true;
    std::vector<std::shared_ptr<PatternStats>> sources;

    QList<WebcamDevice> videoDevices() override { return devices; }
    void requestAccess(const QString &, std::function<void(bool)> completion) override
    {
        const bool granted = accessGranted;
        QTimer::singleShot(0, [completion, granted] { completion(granted); });
    }
    std::unique_ptr<WebcamSource> makeSource(const WebcamDevice &device) override
    {
        sources.push_back(std::make_shared<PatternStats>());
        return std::make_unique<TestPatternWebcamSource>(device, sources.back());
    }
};

// The root window's pixels of a rectangle in logical coordinates.
using testing_support::grabScreen;
using testing_support::grabWidget;
inline void saveScreenshot(const QImage &image, const QString &name) { testing_support::keepScreenshot(image, name); }

inline bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of `rect` in `image` are close to `colour`.
inline int countColour(const QImage &image, const QRect &rect, const QColor &colour, int tolerance = 24)
{
    int count = 0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// The kit's alert on screen now; null when there is none.
inline QKProgressHUDAlertViewController *alertOnScreen()
{
    QKProgressHUDWindowController *window = QKProgressHUD::sharedInstance().contentWindowController();
    if (!window || !window->isVisible())
        return nullptr;
    return qobject_cast<QKProgressHUDAlertViewController *>(window->contentViewController());
}

// Switches the texts' language for one scope.
class LanguageScope
{
public:
    explicit LanguageScope(const QString &language) { LanguageBundle::setLanguage(language); }
    ~LanguageScope() { LanguageBundle::setLanguage(QStringLiteral("en")); }
};

} // namespace controls_test

#include <QProcess>
#include <xcb/xcb.h>

namespace controls_test {

// Whether a compositing manager owns the screen's _NET_WM_CM_S0 selection now.
inline bool compositorRunning()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t *owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            std::free(owner);
            std::free(atom);
        }
    }
    xcb_disconnect(c);
    return owned;
}

// xcompmgr beside the test display's window manager for one scope.
class CompositorScope
{
public:
    CompositorScope()
    {
        m_process.start(QStringLiteral("xcompmgr"), {});
        m_started = m_process.waitForStarted(5000) && testing_support::waitFor([] { return compositorRunning(); });
    }
    ~CompositorScope()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        testing_support::waitFor([] { return !compositorRunning(); });
    }
    bool started() const { return m_started; }

private:
    QProcess m_process;
    bool m_started = false;
};

// A manual clock for the animations: tests move it.
struct ManualClock
{
    std::shared_ptr<qint64> now = std::make_shared<qint64>(0);
    std::function<qint64()> function() const
    {
        return [now = now] { return *now; };
    }
    void set(qint64 ms) { *now = ms; }
};

} // namespace controls_test
