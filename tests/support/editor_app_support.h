#pragma once

// The editor's window as the real binary shows it on the test display: its title, the
// accent colour of its buttons, and the alert sheets it shows below its title bar.
#include "support/movira_app_session.h"
#include "support/x11_test_support.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <cstdio>
#include <optional>

namespace testing_support {

using namespace std::chrono_literals;

// Every start shows the interface in Simplified Chinese.
const QString kRecordFilesTitle = QStringLiteral("录制文件");
const QString kEditorTitle = QStringLiteral("视频编辑");
const QColor kAccent(QStringLiteral("#009BF5"));
const QColor kAccentHover(QStringLiteral("#0177BB")); // the pointer may rest where the button appears

// The editor's layout (window coordinates): the tool bar's buttons and the time line below it.
constexpr int kEditorHeight = 768;
constexpr int kToolBarY = kEditorHeight - 126 - 28;
constexpr int kRulerY = kEditorHeight - 126 + 19;
constexpr int kTrackY = kEditorHeight - 126 + 38 + 29;
constexpr int kCutX = 20 + 44 + 16;
constexpr int kDeleteX = 20 + 3 * 44 + 16;
constexpr int kExportAllX = 1024 - 20 - 55;
constexpr double kPointsPerSecond = 100; // the finest zoom, for a recording under 10 s

inline QImage grab(const QRect &area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

inline QString saveShot(const QImage &shot, const QString &name)
{
    const QString folder = qEnvironmentVariableIsSet("MOVIRA_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR")
                               : makeTempDir(QStringLiteral("editor-app-shots"));
    const QString file = folder + QLatin1Char('/') + name;
    shot.save(file);
    std::printf("screenshot: %s\n", qPrintable(file));
    return file;
}

// The centre of the lowest accent-coloured band of the area (an alert's commit button
// lies below its accent icon), if any.
inline std::optional<QPoint> accentButton(const QRect &area)
{
    const QImage image = grab(area);
    QRect band;
    for (int y = image.height() - 1; y >= 0; --y) {
        QRect row;
        for (int x = 0; x < image.width(); ++x)
            if (sameColour(image.pixelColor(x, y), kAccent, 8) || sameColour(image.pixelColor(x, y), kAccentHover, 8))
                row |= QRect(x, y, 1, 1);
        if (row.width() >= 40)
            band |= row;
        else if (!band.isNull())
            break;
    }
    if (band.height() < 15)
        return std::nullopt;
    return area.topLeft() + band.center();
}

// Clicks the commit button of the alert that the editor shows as a sheet below its title bar.
inline bool commitEditorAlert(XTestPointer &pointer, const QRect &editor)
{
    const QRect sheet(editor.x() + (editor.width() - 440) / 2, editor.y() + 32, 440, 300);
    std::optional<QPoint> button;
    if (!waitFor([&] { return (button = accentButton(sheet)).has_value(); }, 20s)) {
        saveShot(grab(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("editor-app-no-alert.png"));
        return false;
    }
    spin(200ms); // a person sees the alert before clicking
    click(pointer, *button);
    return true;
}

} // namespace testing_support
