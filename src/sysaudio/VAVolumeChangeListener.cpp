/*
 * Turns events from the sound server into handler calls on the main thread. The connection passes
 * each event to a lambda, which drops those about other devices and queues the handler on a
 * context object that lives in the application's thread. Destruction stops the events first and
 * then deletes the context, which discards the calls still queued.
 */
#include "sysaudio/VAVolumeChangeListener.h"

#include "platform/audio/PulseConnection.h"
#include "platform/core/Log.h"

#include <QCoreApplication>

namespace {

using Facility = AudioServerEvent::Facility;

bool concerns(const AudioObjectID &device, const AudioServerEvent &event)
{
    if (device.isNull())
        return event.facility == Facility::Sink || event.facility == Facility::Server;
    // The index alone does not identify a device: an event with the same index but another
    // generation is ignored.
    const Facility facility = device.kind == AudioDeviceKind::Source ? Facility::Source : Facility::Sink;
    return event.facility == facility && event.index == device.index && event.generation == device.generation;
}

} // namespace

VAVolumeChangeListener::VAVolumeChangeListener(AudioObjectID device, std::function<void()> handler)
    : m_device(device)
    , m_handler(std::move(handler))
    , m_mainThreadContext(std::make_unique<QObject>())
{
    if (QCoreApplication::instance())
        m_mainThreadContext->moveToThread(QCoreApplication::instance()->thread());
    // The connection calls no listener after removeListener() returned, so the context
    // outlives every call that reaches it.
    QObject *context = m_mainThreadContext.get();
    m_listener = PulseConnection::ScopedListener(PulseConnection::sharedConnection(), [this, context, device](const AudioServerEvent &event) {
        if (!concerns(device, event))
            return;
        // Queued even when the event arrives on the main thread, so the handler never runs inside
        // the connection's callback.
        QMetaObject::invokeMethod(context, [this] { m_handler(); }, Qt::QueuedConnection);
    });
    if (!m_listener.isActive())
        LOG_WARN(QStringLiteral("%1: no listener on the sound server").arg(QLatin1StringView(__func__)));
}

VAVolumeChangeListener::~VAVolumeChangeListener()
{
    m_listener.reset();
    m_mainThreadContext.reset();
}
