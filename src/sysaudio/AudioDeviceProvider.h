#pragma once

#include "platform/audio/CAHALAudio.h"
#include "platform/core/Error.h"
#include "sysaudio/AudioDeviceNotice.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VAAudioDeviceManager.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class VAPreferredOutputDevices;
class VAUserDefaults;

// The system-audio facade of the application. At launch it plays the virtual device
// through to the real output device the user prefers, makes the virtual device the
// default output once the microphone may be used, announces that the audio device
// has settled and arms the exit clean-up; at quit it gives the default output back
// and unloads the virtual device.
//
// "Installing the driver" here means the user's consent, kept in the audio-device
// user defaults: with it the virtual device's sinks are loaded into the user's own
// sound server (no package, no administrator rights); without it nothing is loaded
// and set-up offers the installation.
class AudioDeviceProvider
{
public:
    static const QString kNotificationAudioDeviceSettled;
    static const QString kNoPersistentDataArgument;
    static const QString kMicrophoneAlertWindowName;
    static const QString kDriverAlertWindowName;

    using MicrophoneAccessRequest = std::function<void(std::function<void(bool granted)> reply)>;

    static AudioDeviceProvider &shared();
    // `arguments`: the process's arguments (they decide whether the settings persist).
    explicit AudioDeviceProvider(const QStringList &arguments);
    ~AudioDeviceProvider();
    AudioDeviceProvider(const AudioDeviceProvider &) = delete;
    AudioDeviceProvider &operator=(const AudioDeviceProvider &) = delete;

    bool hasVAAudioDevice() const;
    // The check before a recording with system sound: the device is there, our device is
    // the default output (a default chosen elsewhere meanwhile is followed first), its
    // monitor can be recorded and the play-through runs. Answers why not (for the log).
    // Waits for the sound server: not on the main thread.
    Error checkSystemSoundIsRecorded();
    // The device is there, but the system sound would not reach a recording.
    void showSystemSoundNotRecordedErrorMessage();
    void setupDeviceManager();
    void resetAudioDeviceToDefault();
    void showVADeviceNotFoundErrorMessage();
    // The microphone cannot be used: an alert that says what to change.
    void showNotAllowedToAccessMicrophoneErrorMessage();

    float getAudioDeviceVolume(const VAAudioDevice &device) const;
    void setAudioDeviceVolume(const VAAudioDevice &device, float newValue) const;
    float getVADeviceVolume() const;
    void setVADeviceVolumeToNewValue(float newValue) const;
    // On the input side: a microphone has no output volume.
    float getMicrophoneDeviceVolume() const;
    void setMicrophoneDeviceVolumeToNewValue(float newValue) const;

    // Asks nothing: the alert before it was the question. Loads the sinks and keeps the consent.
    void installDriverWithCompletion(std::function<void(bool success)> completion);
    void showInstallTutorial();
    // What opens the tutorial page on enabling system sound (the application installs its
    // web-link opener at launch; the link belongs to the account's web links).
    using TutorialOpener = std::function<void()>;
    static void setInstallTutorialOpener(TutorialOpener opener);

    // Who shows what the set-up has to tell the user (the show...Message() calls above and
    // every failure of the set-up hand it an AudioDeviceNotice): the interface installs it
    // at launch, on the main thread, and it is called there; without one a notice is only logged.
    using NoticePresenter = std::function<void(const AudioDeviceNotice &notice)>;
    static void setNoticePresenter(NoticePresenter presenter);

    static std::unique_ptr<VAUserDefaults> createUserDefaults(const QStringList &arguments);

    // For the owner and tests. What these hand out stays valid after a reinstall or a
    // reset replaced it here (the preferred devices keep their device manager alive).
    VAUserDefaults &userDefaults() const { return *m_userDefaults; }
    std::shared_ptr<VAPreferredOutputDevices> preferredOutputDevices() const;
    std::shared_ptr<VAAudioDeviceManager> audioDeviceManager() const;
    VAAudioDevice microphoneDevice() const;
    // Replaces the sound server's answer on microphone access (tests).
    void setMicrophoneAccessRequest(MicrophoneAccessRequest request);

private:
    void setupDeivce();
    void setupBackgroundAudioDevice();
    bool setInitialOutputDevice();
    void setVADeviceAsDefault();
    void reInitAudioDevice();
    bool resetDevice();
    bool checkIfVAAudioDeviceInstalled() const;

    void showFailedToSetOutputDeviceErrorMessage(const Error &error);
    void showOutputDeviceNotFoundErrorMessage();
    void showSetDeviceAsDefaultErrorMessage(const Error &error);
    void showInstallFailedErrorMessage(const Error &error);
    // A default output chosen elsewhere that the system sound could not follow: told at once.
    static void defaultOutputChoiceHandled(const VAAudioDeviceManager::DefaultOutputChoice &choice);
    // Hands `notice` to the presenter on the main thread.
    static void report(AudioDeviceNotice notice);
    static void report(AudioDeviceNotice::Kind kind);

    static float readVolume(const VAAudioDevice &device, AudioObjectPropertyScope scope);
    static void writeVolume(const VAAudioDevice &device, AudioObjectPropertyScope scope, float newValue);

    std::unique_ptr<VAUserDefaults> m_userDefaults;
    // Guards the two below: set-up after an installation runs on a background queue.
    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<VAPreferredOutputDevices> m_preferredOutputDevices;
    std::shared_ptr<VAAudioDeviceManager> m_audioDeviceManager;
    VAAudioDevice m_microphoneDevice;
    MicrophoneAccessRequest m_requestMicrophoneAccess;
};
