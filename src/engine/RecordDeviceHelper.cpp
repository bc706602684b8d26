#include "engine/RecordDeviceHelper.h"

#include "platform/audio/CAException.h"
#include "platform/audio/MicrophoneSource.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/Log.h"

std::optional<AudioDeviceInfo> RecordDeviceHelper::microphoneDevice()
{
    return defaultMicrophoneSource(PulseConnection::shared());
}

QString RecordDeviceHelper::systemAudioDevice()
{
    try {
        const std::optional<AudioDeviceInfo> sink =
            PulseConnection::shared().deviceByName(AudioDeviceKind::Sink, QString::fromLatin1(kSystemAudioDeviceUID));
        if (sink)
            return sink->monitorSourceName;
    } catch (const CAException &exception) {
        LOG_WARN(QStringLiteral("system audio device lookup failed: %1").arg(QString::fromUtf8(exception.what())));
    }
    return {};
}
