/*
 * One flag pairs the two reports: a repeated show, or a close with no show before it, sends
 * nothing.
 */
#include "uikit/QKWindowEventReporter.h"

#include "uikit/QKKitSettings.h"

#include <QObject>

void QKWindowEventReporter::reportShown(const QObject *controller)
{
    if (m_shown)
        return;
    m_shown = true;
    m_name = QString::fromLatin1(controller->metaObject()->className());
    QKKitSettings::trackCommonEventShowWindow(m_name);
}

void QKWindowEventReporter::reportClosed()
{
    if (!m_shown)
        return;
    m_shown = false;
    QKKitSettings::trackCommonEventCloseWindow(m_name);
}
