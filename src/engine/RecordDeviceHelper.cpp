/*
 * Looks up the microphone and the monitor of the virtual sound device on the shared PulseAudio
 * connection. Both system-sound look-ups go through one helper that yields a name or a reason: the
 * plain one logs the reason, the requiring one puts it into an Error. No state is kept here
 * between calls, so each call asks the connection again.
 */
#include "engine/RecordDeviceHelper.h"

#include "engine/EngineLocalization.h"
#include "platform/audio/CAException.h"
#include "platform/audio/MicrophoneSource.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/Log.h"

const QString RecordDeviceHelper::kErrorDomain = QStringLiteral("com.tolvane.movira.recorddevice");

namespace {

// What the system-sound look-up found: the monitor's name, or why there is none.
QString findSystemAudioDevice(QString *failure)
{
    // A CAException ends here as a reason text, so both callers meet one kind of failure: an empty
    // name with `failure` filled in.
    try {
        const std::optional<AudioDeviceInfo> sink =
            PulseConnection::shared().deviceByName(AudioDeviceKind::Sink, QString::fromLatin1(RecordDeviceHelper::kSystemAudioDeviceUID));
        // A sink without a monitor counts as missing, because sound is recorded from the monitor
        // and not from the sink itself.
        if (sink && !sink->monitorSourceName.isEmpty())
            return sink->monitorSourceName;
        *failure = QStringLiteral("the device is not loaded");
    } catch (const CAException &exception) {
        *failure = QString::fromUtf8(exception.what());
    }
    return {};
}

} // namespace

std::optional<AudioDeviceInfo> RecordDeviceHelper::microphoneDevice()
{
    return defaultMicrophoneSource(PulseConnection::shared());
}

QString RecordDeviceHelper::systemAudioDevice()
{
    QString failure;
    const QString name = findSystemAudioDevice(&failure);
    if (name.isEmpty())
        LOG_WARN(QStringLiteral("system audio device lookup failed: %1").arg(failure));
    return name;
}

// `error` is written only when no device is found and otherwise stays as it was, so callers test
// the returned value.
std::optional<AudioDeviceInfo> RecordDeviceHelper::requireMicrophoneDevice(Error *error)
{
    std::optional<AudioDeviceInfo> device = microphoneDevice();
    if (!device) {
        const QString text = engineLocalizedString(QStringLiteral("record_error_microphone_unavailable"));
        *error = Error(kErrorDomain, MicrophoneUnavailable, QStringLiteral("no microphone is available"),
                       {{Error::kLocalizedDescriptionKey, text}});
    }
    return device;
}

QString RecordDeviceHelper::requireSystemAudioDevice(Error *error)
{
    QString failure;
    const QString name = findSystemAudioDevice(&failure);
    if (name.isEmpty()) {
        const QString uid = QString::fromLatin1(kSystemAudioDeviceUID);
        const QString text = engineLocalizedString(QStringLiteral("record_error_system_sound_unavailable"), {uid});
        *error = Error(kErrorDomain, SystemSoundUnavailable,
                       QStringLiteral("the system sound device \"%1\" is not available: %2").arg(uid, failure),
                       {{Error::kLocalizedDescriptionKey, text}});
    }
    return name;
}
