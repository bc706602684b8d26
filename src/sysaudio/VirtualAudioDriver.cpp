#include "sysaudio/VirtualAudioDriver.h"

#include "platform/audio/CAException.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/Log.h"
#include "sysaudio/VAAudioDevice.h"

namespace {

const QString kNullSinkModule = QStringLiteral("module-null-sink");

Error errorFrom(const CAException &exception, const QString &what)
{
    return exception.toError(what);
}

} // namespace

const QString VirtualAudioDriver::kMainInstanceArguments = QStringLiteral(
    "sink_name=com.tolvane.audio.device format=float32le rate=48000 channels=2 "
    "sink_properties=\"device.description='Movira System Audio'\"");

const QString VirtualAudioDriver::kUISoundsInstanceArguments = QStringLiteral(
    "sink_name=com.tolvane.audio.uisounds.device format=float32le rate=48000 channels=2 "
    "sink_properties=\"device.description='Movira Interface Sounds' device.intended_roles=event\"");

VirtualAudioDriver::VirtualAudioDriver(PulseConnection *connection)
    : m_connection(connection ? *connection : PulseConnection::shared())
{
}

Error VirtualAudioDriver::load()
{
    const std::pair<QString, QString> instances[] = {{kVADeviceUID, kMainInstanceArguments},
                                                     {kVADeviceUISoundsUID, kUISoundsInstanceArguments}};
    try {
        for (const auto &[uid, arguments] : instances) {
            if (m_connection.deviceByName(AudioDeviceKind::Sink, uid))
                continue;
            try {
                const std::uint32_t module = m_connection.loadModule(kNullSinkModule, arguments);
                // A name taken by another device makes the server rename our sink: that is no virtual device.
                if (!m_connection.deviceByName(AudioDeviceKind::Sink, uid)) {
                    m_connection.unloadModule(module);
                    throw CAException(kAudioHardwareBadDeviceError, QStringLiteral("the name %1 is taken by another device").arg(uid));
                }
                LOG_INFO(QStringLiteral("virtual audio device %1 loaded").arg(uid));
            } catch (const CAException &) {
                // Someone else may have loaded it in the meantime; only its absence is a failure.
                if (!m_connection.deviceByName(AudioDeviceKind::Sink, uid))
                    throw;
            }
        }
    } catch (const CAException &exception) {
        return errorFrom(exception, QStringLiteral("Cannot load the virtual audio device"));
    }
    return {};
}

Error VirtualAudioDriver::unload()
{
    try {
        for (const auto &module : m_connection.modules()) {
            if (module.name == kNullSinkModule &&
                (module.argument == kMainInstanceArguments || module.argument == kUISoundsInstanceArguments)) {
                m_connection.unloadModule(module.index);
                LOG_INFO(QStringLiteral("virtual audio device module %1 unloaded").arg(module.index));
            }
        }
    } catch (const CAException &exception) {
        return errorFrom(exception, QStringLiteral("Cannot unload the virtual audio device"));
    }
    return {};
}

bool VirtualAudioDriver::isLoaded() const
{
    try {
        return m_connection.deviceByName(AudioDeviceKind::Sink, kVADeviceUID) &&
               m_connection.deviceByName(AudioDeviceKind::Sink, kVADeviceUISoundsUID);
    } catch (const CAException &) {
        return false;
    }
}
