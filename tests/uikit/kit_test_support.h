#pragma once

#include "uikit/QKKitSettings.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

// Records the analytics events the kit sends and restores the hooks afterwards.
class WindowEventRecorder
{
public:
    WindowEventRecorder()
    {
        QKKitSettings::setWindowShownHandler([this](const QString &name) { events << QStringLiteral("shown:") + name; });
        QKKitSettings::setWindowClosedHandler(
            [this](const QString &name) { events << QStringLiteral("closed:") + name; });
    }
    ~WindowEventRecorder() { QKKitSettings::reset(); }

    QStringList events;
};

// The colour of one pixel of the widget as it renders now.
inline QColor pixelOf(QWidget *widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

inline bool sameRgb(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}
