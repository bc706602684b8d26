/*
 * Asks the server for its default source's name, then looks that name up in the source list; a
 * connection failure is logged and ends as an empty result.
 */
#include "platform/audio/MicrophoneSource.h"

#include "platform/audio/CAException.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/Log.h"

std::optional<AudioDeviceInfo> defaultMicrophoneSource(PulseConnection &connection)
{
    try {
        const QString name = connection.serverInfo().defaultSourceName;
        if (name.isEmpty())
            return std::nullopt;
        // Empty when the source has gone since the first query.
        std::optional<AudioDeviceInfo> source = connection.deviceByName(AudioDeviceKind::Source, name);
        if (!source || source->isMonitor())
            return std::nullopt;
        return source;
    } catch (const CAException &exception) {
        LOG_WARN(QStringLiteral("cannot find the microphone: %1").arg(QString::fromUtf8(exception.what())));
        return std::nullopt;
    }
}
