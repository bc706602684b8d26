#pragma once

// What the test display shows, read back for pixel probes and kept for a person to look at.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace testing_support {

// The display's pixels in `rect` (global coordinates).
inline QImage grabScreen(const QRect &rect)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

// What the display shows where the widget is.
inline QImage grabWidget(const QWidget *widget)
{
    return grabScreen(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
}

// Kept as "<name>.png" in $MOVIRA_SCREENSHOT_DIR, or in the temporary folder's "movira-screenshots".
inline void keepScreenshot(const QImage &image, const QString &name)
{
    const QString folder =
        qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR", QDir::tempPath() + QStringLiteral("/movira-screenshots"));
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace testing_support
