#pragma once

// What a recording of the application hears: a tone into the application's own
// system-sound device (once the application has loaded it) and another into the test
// microphone, while the object lives.
#include "support/movira_app_session.h"
#include "support/test_support.h"
#include "support/tone_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace testing_support {

// The virtual device the application loads for system sound.
inline const QString kSystemSoundDevice = QStringLiteral("com.tolvane.audio.device");

inline bool systemSoundDeviceLoaded()
{
    return runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
        .contains(QLatin1Char('\t') + kSystemSoundDevice + QLatin1Char('\t'));
}

struct AppTones
{
    static constexpr double kSystem = 440;
    static constexpr double kMicrophone = 1000;

    std::optional<TonePlayer> system;
    std::optional<TonePlayer> microphone;

    void startMicrophone()
    {
        if (!microphone)
            microphone.emplace(QStringLiteral("micfeed"), kMicrophone, 0.5);
    }
    // Both tones; the system tone as soon as the device is there, within `wait`.
    ::testing::AssertionResult start(std::chrono::milliseconds wait)
    {
        if (!waitFor(systemSoundDeviceLoaded, wait))
            return ::testing::AssertionFailure() << "the application did not load its system-sound device";
        system.emplace(kSystemSoundDevice, kSystem, 0.5);
        startMicrophone();
        return ::testing::AssertionSuccess();
    }
};

} // namespace testing_support
