/*
 * Sets up the virtual audio device, makes it the default output with sound passing on to a real
 * device, and undoes this on quitting. Set-up first records the microphone and, if the user has
 * consented, loads the driver and creates the device manager; setupDeviceManager then picks the
 * real output, asks for microphone access and switches the default on the sound server's queue.
 * m_mutex guards the manager, the preferred devices and the microphone, and is taken again by
 * nested calls. Problems are logged and reach the interface as notices on the main thread.
 */
#include "sysaudio/AudioDeviceProvider.h"

#include "platform/desktop/SystemPreferencesHelper.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "sysaudio/VAAudioDeviceManager.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAExitCleanup.h"
#include "sysaudio/VAPreferredOutputDevices.h"
#include "sysaudio/VAUserDefaults.h"
#include "sysaudio/VirtualAudioDriver.h"

#include <QCoreApplication>

const QString AudioDeviceProvider::kNotificationAudioDeviceSettled = QStringLiteral("kNotificationAudioDeviceSettled");
const QString AudioDeviceProvider::kNoPersistentDataArgument = QStringLiteral("--no-persistent-data");
const QString AudioDeviceProvider::kMicrophoneAlertWindowName = QStringLiteral("未允许访问麦克风");
const QString AudioDeviceProvider::kDriverAlertWindowName = QStringLiteral("未安装声卡驱动");

namespace {

// Volumes below this also switch the mute control on in writeVolume.
constexpr float kMuteThreshold = 1e-10F;
const QString kErrorDomain = QStringLiteral("com.tolvane.Movira");

// The preferred devices refer to their device manager: whoever holds them holds it too.
struct PreferredDevicesHolder
{
    // `manager` must be declared before `preferred`: it is initialized first and destroyed last,
    // so the reference held by `preferred` stays valid. The member is named through `this` because
    // the parameter of the same name has already been moved from.
    PreferredDevicesHolder(std::shared_ptr<VAAudioDeviceManager> manager, VAUserDefaults &userDefaults)
        : manager(std::move(manager))
        , preferred(*this->manager, userDefaults)
    {
    }
    std::shared_ptr<VAAudioDeviceManager> manager;
    VAPreferredOutputDevices preferred;
};

} // namespace

AudioDeviceProvider &AudioDeviceProvider::shared()
{
    // Allocated and not deleted, so queued work that captured `this` can still run while the
    // process ends. The application object must exist before the first call, since its arguments
    // are read here.
    static AudioDeviceProvider *provider = new AudioDeviceProvider(QCoreApplication::arguments());
    return *provider;
}

// The default access request asks the system; setMicrophoneAccessRequest can replace it later.
// Construction only loads and creates the devices, and does not ask for access or change the
// default output.
AudioDeviceProvider::AudioDeviceProvider(const QStringList &arguments)
    : m_userDefaults(createUserDefaults(arguments))
    , m_requestMicrophoneAccess([](std::function<void(bool)> reply) {
        SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(std::move(reply));
    })
{
    setupDeivce();
}

AudioDeviceProvider::~AudioDeviceProvider()
{
    std::lock_guard lock(m_mutex);
    m_preferredOutputDevices.reset();
    m_audioDeviceManager.reset();
}

std::unique_ptr<VAUserDefaults> AudioDeviceProvider::createUserDefaults(const QStringList &arguments)
{
    // The argument is looked at once, at construction; with it, the settings object gets no
    // standard defaults to work on.
    if (arguments.contains(kNoPersistentDataArgument))
        return std::make_unique<VAUserDefaults>(nullptr);
    return std::make_unique<VAUserDefaults>(&UserDefaults::standardUserDefaults());
}

void AudioDeviceProvider::setupDeivce()
{
    // Asked before the lock is taken and before resetDevice can load our own device. If the query
    // fails, a default-constructed device is stored.
    VAAudioDevice microphone;
    RunAndLogExceptions(__FILE__, __LINE__, "AudioDeviceProvider::setupDeivce", [&] {
        microphone = VAAudioDevice(CAHALAudioSystemObject().GetDefaultAudioDevice(true, false));
    });
    std::lock_guard lock(m_mutex);
    m_microphoneDevice = microphone;
    // Locks m_mutex a second time on this thread, which is why the mutex has to be a recursive
    // one.
    resetDevice();
}

// Drops the old devices and builds new ones; true only when a manager exists afterwards. Without
// consent both pointers stay empty, and setupDeviceManager then offers the installation.
bool AudioDeviceProvider::resetDevice()
{
    std::lock_guard lock(m_mutex);
    m_preferredOutputDevices.reset();
    m_audioDeviceManager.reset();
    // Without the user's consent nothing of ours goes into the sound server.
    if (!checkIfVAAudioDeviceInstalled())
        return false;
    // An Error tests true when it carries a failure. A failed load is reported but does not end
    // the method: whether create() finds a device decides the result.
    if (const Error error = VirtualAudioDriver().load()) {
        // The user asked for system sound before: told now, not when a recording fails.
        LOG_ERROR(QStringLiteral("the virtual audio device cannot be loaded: %1").arg(error.description()));
        report(AudioDeviceNotice::Kind::InstallFailed);
    }
    m_audioDeviceManager = VAAudioDeviceManager::create();
    if (!m_audioDeviceManager)
        return false;
    // Registered on each new manager, as the observer does not carry over from the one dropped
    // above. No provider object is bound to it.
    m_audioDeviceManager->addDefaultOutputObserver(&AudioDeviceProvider::defaultOutputChoiceHandled);
    return true;
}

void AudioDeviceProvider::reInitAudioDevice()
{
    setupDeivce();
}

bool AudioDeviceProvider::checkIfVAAudioDeviceInstalled() const
{
    return m_userDefaults->virtualAudioDriverInstalled();
}

bool AudioDeviceProvider::hasVAAudioDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_audioDeviceManager != nullptr;
}

Error AudioDeviceProvider::checkSystemSoundIsRecorded()
{
    // A shared copy keeps the manager alive through the calls below even if another thread resets
    // the member meanwhile, and m_mutex is not held while the sound server is asked.
    const std::shared_ptr<VAAudioDeviceManager> manager = audioDeviceManager();
    if (!manager)
        return Error(kErrorDomain, VAAudioDeviceManager::kErrorSystemSoundNotRouted, QStringLiteral("the virtual audio device is not installed"));
    // Set-up may not have found an output device yet (none was there at launch).
    if (manager->outputDevice().GetObjectID().isNull()) {
        // Empty until setupBackgroundAudioDevice has run; then no output is chosen here. A failure
        // to set the device is not returned directly, since ensureSystemSoundIsRecorded below
        // gives the verdict.
        if (const std::shared_ptr<VAPreferredOutputDevices> preferred = preferredOutputDevices()) {
            const AudioObjectID device = preferred->findPreferredDevice();
            if (!device.isNull())
                manager->setOutputDeviceWithID(device, false);
        }
    }
    const Error error = manager->ensureSystemSoundIsRecorded();
    if (error)
        LOG_ERROR(QStringLiteral("system sound would not reach a recording: %1").arg(error.description()));
    return error;
}

void AudioDeviceProvider::showSystemSoundNotRecordedErrorMessage()
{
    report(AudioDeviceNotice::Kind::SystemSoundNotRecorded);
}

// A choice that was followed is only logged. Otherwise the error code picks the notice: a
// contested default has its own kind, and other failures share DefaultOutputNotFollowed.
void AudioDeviceProvider::defaultOutputChoiceHandled(const VAAudioDeviceManager::DefaultOutputChoice &choice)
{
    if (!choice.error) {
        LOG_INFO(QStringLiteral("the system sound follows the default output chosen elsewhere: %1").arg(choice.uid));
        return;
    }
    LOG_ERROR(QStringLiteral("the system sound cannot follow the default output %1: %2").arg(choice.uid, choice.error.description()));
    AudioDeviceNotice notice;
    notice.kind = choice.error.code() == VAAudioDeviceManager::kErrorDefaultOutputContested ? AudioDeviceNotice::Kind::DefaultOutputContested
                                                                                             : AudioDeviceNotice::Kind::DefaultOutputNotFollowed;
    // Falls back on the uid so that the notice can still name the device.
    notice.deviceName = choice.name.isEmpty() ? choice.uid : choice.name;
    report(std::move(notice));
}

// Returns a shared copy: the caller's object outlives a later reset, and it keeps its device
// manager alive as well.
std::shared_ptr<VAPreferredOutputDevices> AudioDeviceProvider::preferredOutputDevices() const
{
    std::lock_guard lock(m_mutex);
    return m_preferredOutputDevices;
}

std::shared_ptr<VAAudioDeviceManager> AudioDeviceProvider::audioDeviceManager() const
{
    std::lock_guard lock(m_mutex);
    return m_audioDeviceManager;
}

VAAudioDevice AudioDeviceProvider::microphoneDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_microphoneDevice;
}

void AudioDeviceProvider::setMicrophoneAccessRequest(MicrophoneAccessRequest request)
{
    // Assigned without m_mutex, so call this before a set-up that reads the member can run on
    // another thread. The next setVADeviceAsDefault uses it.
    m_requestMicrophoneAccess = std::move(request);
}

// Expects the constructor or reInitAudioDevice to have made the manager. Without one the user is
// offered the installation, which calls this again once it succeeds.
void AudioDeviceProvider::setupDeviceManager()
{
    if (hasVAAudioDevice())
        setupBackgroundAudioDevice();
    else
        showVADeviceNotFoundErrorMessage();
}

void AudioDeviceProvider::setupBackgroundAudioDevice()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_audioDeviceManager)
            return;
        m_preferredOutputDevices.reset();
        try {
            auto holder = std::make_shared<PreferredDevicesHolder>(m_audioDeviceManager, *m_userDefaults);
            // The pointer leads to `preferred` but shares ownership of the whole holder, so
            // holding the preferred devices also holds the manager they refer to.
            m_preferredOutputDevices = std::shared_ptr<VAPreferredOutputDevices>(holder, &holder->preferred);
        } catch (const CAException &exception) {
            LogAudioException(__FILE__, __LINE__, "AudioDeviceProvider::setupBackgroundAudioDevice", exception);
            // m_preferredOutputDevices was emptied above, so a failed construction leaves no old
            // object behind.
            return;
        }
    }
    if (!setInitialOutputDevice())
        return;
    setVADeviceAsDefault();
    // The step before only asks for access and queues the switch, so the watcher can be armed
    // before the default output has changed.
    VAExitCleanup::ArmExitSignalWatcher(PulseConnection::shared().serverAddress());
}

bool AudioDeviceProvider::setInitialOutputDevice()
{
    std::lock_guard lock(m_mutex);
    // Undone meanwhile (a quit gives the default output back and lets the devices go).
    if (!m_preferredOutputDevices || !m_audioDeviceManager)
        return false;
    // A null id means that no usable output was found; our device then does not become the
    // default.
    const AudioObjectID device = m_preferredOutputDevices->findPreferredDevice();
    if (device.isNull()) {
        showOutputDeviceNotFoundErrorMessage();
        return false;
    }
    // Our device becomes the default only with the sound playing on to a real one.
    if (const Error error = m_audioDeviceManager->setOutputDeviceWithID(device, false)) {
        showFailedToSetOutputDeviceErrorMessage(error);
        return false;
    }
    return true;
}

// Runs in three hops: the access request, its answer, then the switch on the sound server's queue.
// It returns before the outcome is known; success is announced by kNotificationAudioDeviceSettled
// and failure by a notice.
void AudioDeviceProvider::setVADeviceAsDefault()
{
    auto makeDefault = [this] {
        Error error;
        {
            std::lock_guard lock(m_mutex);
            // Checked again because resetAudioDeviceToDefault may have run between the request and
            // this point; the switch is then dropped without a notice.
            if (!m_audioDeviceManager)
                return;
            error = m_audioDeviceManager->setVADeviceAsOSDefault();
        }
        // Handled after the inner scope, so the lock covers only the switch itself.
        if (error) {
            showSetDeviceAsDefaultErrorMessage(error);
            return;
        }
        // Posted through the main queue because this code runs on the worker, while observers are
        // called on the posting thread's side.
        DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(kNotificationAudioDeviceSettled); });
    };
    // The answer comes on the main thread; the sound server is asked on a worker.
    m_requestMicrophoneAccess([this, makeDefault](bool granted) {
        if (granted) {
            LOG_INFO(QStringLiteral("microphone device access permission granted."));
            soundServerQueue().async(makeDefault);
        } else {
            LOG_INFO(QStringLiteral("microphone device access permission denied."));
            showNotAllowedToAccessMicrophoneErrorMessage();
        }
    });
}

// The order matters: the default output is given back while our device still exists, then the
// objects using the device are released, and only then is the driver unloaded. The stored consent
// is untouched, so the next launch loads the driver again. A second call finds no manager and does
// nothing.
void AudioDeviceProvider::resetAudioDeviceToDefault()
{
    std::lock_guard lock(m_mutex);
    if (!m_audioDeviceManager)
        return;
    // A failure here does not stop the clean-up; it is kept for the test at the end.
    const Error error = m_audioDeviceManager->unsetVADeviceAsOSDefault();
    if (error)
        showSetDeviceAsDefaultErrorMessage(error);
    // The sinks leave with the application; nothing of ours stays in the server.
    m_preferredOutputDevices.reset();
    m_audioDeviceManager.reset();
    const Error unloadError = VirtualAudioDriver().unload();
    if (unloadError)
        LOG_ERROR(QStringLiteral("the virtual audio device cannot be unloaded: %1").arg(unloadError.description()));
    // A clean exit is noted only when both steps worked; if either failed, the note is left out.
    if (!error && !unloadError)
        VAExitCleanup::noteCleanExit();
}

// Notices

namespace {
// A function-local static, built on first use, so it does not depend on the order in which files
// initialize their globals.
AudioDeviceProvider::NoticePresenter &noticePresenter()
{
    static AudioDeviceProvider::NoticePresenter presenter;
    return presenter;
}
} // namespace

void AudioDeviceProvider::setNoticePresenter(NoticePresenter presenter)
{
    // report reads the presenter on the main thread without a lock, so it should be set there too.
    // An empty presenter turns notices into log warnings.
    noticePresenter() = std::move(presenter);
}

void AudioDeviceProvider::report(AudioDeviceNotice notice)
{
    // Queued even when the caller is on the main thread, so the presenter does not run inside
    // callers that hold m_mutex, such as setInitialOutputDevice. The presenter is looked up on
    // delivery, so one installed after the report but before that still gets the notice.
    DispatchQueue::main().async([notice = std::move(notice)] {
        if (noticePresenter())
            noticePresenter()(notice);
        else
            LOG_WARN(QStringLiteral("a system-audio notice (%1) has nobody to show it").arg(static_cast<int>(notice.kind)));
    });
}

void AudioDeviceProvider::report(AudioDeviceNotice::Kind kind)
{
    AudioDeviceNotice notice;
    notice.kind = kind;
    report(std::move(notice));
}

void AudioDeviceProvider::showNotAllowedToAccessMicrophoneErrorMessage()
{
    LOG_INFO(QStringLiteral("Background audio device not allowed to access the microphone."));
    AudioDeviceNotice notice;
    notice.kind = AudioDeviceNotice::Kind::MicrophoneRefused;
    // Runs only if the user agrees to the notice.
    notice.accept = [] { SystemPreferencesHelper::openMicrophonePreferenceSetting(); };
    report(std::move(notice));
}

void AudioDeviceProvider::showVADeviceNotFoundErrorMessage()
{
    LOG_INFO(QStringLiteral("Background audio device not found."));
    AudioDeviceNotice notice;
    notice.kind = AudioDeviceNotice::Kind::VirtualDeviceMissing;
    notice.accept = [this] {
        // The completion runs on the sound server's queue. A successful installation has stored
        // the consent by then, so reInitAudioDevice gets past the check in resetDevice and
        // setupDeviceManager can find a manager. A failure needs nothing here, since the installer
        // reports it.
        installDriverWithCompletion([this](bool success) {
            if (success) {
                reInitAudioDevice();
                setupDeviceManager();
            }
        });
    };
    report(std::move(notice));
}

// This and the two methods below send the same kind of notice; only the log tells the three causes
// apart.
void AudioDeviceProvider::showFailedToSetOutputDeviceErrorMessage(const Error &error)
{
    LOG_ERROR(QStringLiteral("Failed To Set Output Device Error:%1").arg(error.description()));
    report(AudioDeviceNotice::Kind::OutputDeviceNotSet);
}

void AudioDeviceProvider::showOutputDeviceNotFoundErrorMessage()
{
    LOG_ERROR(QStringLiteral("Output Device Not Found Error"));
    report(AudioDeviceNotice::Kind::OutputDeviceNotSet);
}

void AudioDeviceProvider::showSetDeviceAsDefaultErrorMessage(const Error &error)
{
    LOG_ERROR(QStringLiteral("Set Device As Default Error: %1").arg(error.description()));
    report(AudioDeviceNotice::Kind::OutputDeviceNotSet);
}

void AudioDeviceProvider::showInstallFailedErrorMessage(const Error &error)
{
    LOG_ERROR(QStringLiteral("install background audio device driver error:%1").arg(error.description()));
    report(AudioDeviceNotice::Kind::InstallFailed);
}

// Installation

void AudioDeviceProvider::installDriverWithCompletion(std::function<void(bool success)> completion)
{
    // Returns at once; the work and the completion run on the sound server's queue.
    LOG_INFO(QStringLiteral("Begin install Background Audio Device Driver."));
    soundServerQueue().async([this, completion = std::move(completion)] {
        const auto progress = [](double value) {
            AudioDeviceNotice notice;
            notice.kind = AudioDeviceNotice::Kind::Installing;
            notice.progress = value;
            report(std::move(notice));
        };
        progress(0.0);
        // Both marks are sent before the load begins: they are fixed steps, not a measure of its
        // progress.
        progress(0.68);
        const Error error = VirtualAudioDriver().load();
        // The consent is kept only for sinks that really went in; half an installation is taken out again.
        if (!error)
            m_userDefaults->setVirtualAudioDriverInstalled(true);
        else if (const Error unloadError = VirtualAudioDriver().unload())
            LOG_ERROR(QStringLiteral("the virtual audio device cannot be unloaded: %1").arg(unloadError.description()));
        // Sent after a failure too, so the progress display finishes and is closed before the
        // failure notice is reported.
        progress(1.0);
        report(AudioDeviceNotice::Kind::InstallingEnded);
        if (error)
            showInstallFailedErrorMessage(error);
        // Comes last, when the consent is stored or the driver taken out again; an empty
        // completion is allowed.
        if (completion)
            completion(!error);
    });
}

namespace {
AudioDeviceProvider::TutorialOpener &tutorialOpener()
{
    static AudioDeviceProvider::TutorialOpener opener;
    return opener;
}
} // namespace

void AudioDeviceProvider::setInstallTutorialOpener(TutorialOpener opener)
{
    tutorialOpener() = std::move(opener);
}

void AudioDeviceProvider::showInstallTutorial()
{
    // The opener is optional; without one the request is only logged.
    if (tutorialOpener())
        tutorialOpener()();
    else
        LOG_WARN(QStringLiteral("%1: no web-link opener is installed").arg(QLatin1String(__func__)));
}

// Volumes

float AudioDeviceProvider::readVolume(const VAAudioDevice &device, AudioObjectPropertyScope scope)
{
    // Stays 0 if the volume cannot be read. If only the mute query fails, the volume already read
    // is kept.
    float volume = 0.0F;
    RunAndLogExceptions(__FILE__, __LINE__, "VAOutputVolumeMenuItem::updateVolumeSlider", [&] {
        // A device whose volume cannot be set counts as full, 1.0. A mute that is settable and on
        // overrides either value: a volume of 0.4 reads as 0.
        volume = device.MasterVolumeIsSettable(scope) ? device.GetVolumeControlScalarValue(scope, 0) : 1.0F;
        if (device.MasterMuteIsSettable(scope) && device.GetMuteControlValue(scope, 0))
            volume = 0.0F;
    });
    return volume;
}

void AudioDeviceProvider::writeVolume(const VAAudioDevice &device, AudioObjectPropertyScope scope, float newValue)
{
    try {
        // The volume goes first; if setting it throws, the mute control is left alone. Otherwise
        // mute follows the value: 0 switches it on and 0.3 switches it off, so raising the volume
        // also unmutes. Failures are logged and not passed to the caller.
        device.SetVolumeControlScalarValue(scope, 0, newValue);
        if (device.HasMuteControl(scope, 0))
            device.SetMuteControlValue(scope, 0, newValue < kMuteThreshold);
    } catch (const CAException &exception) {
        LOG_ERROR(QStringLiteral("VAOutputVolumeMenuItem::sliderChanged: Failed to set volume (%1)").arg(exception.GetError()));
    }
}

float AudioDeviceProvider::getAudioDeviceVolume(const VAAudioDevice &device) const
{
    return readVolume(device, AudioObjectPropertyScope::Output);
}

void AudioDeviceProvider::setAudioDeviceVolume(const VAAudioDevice &device, float newValue) const
{
    writeVolume(device, AudioObjectPropertyScope::Output, newValue);
}

float AudioDeviceProvider::getVADeviceVolume() const
{
    const std::shared_ptr<VAAudioDeviceManager> manager = audioDeviceManager();
    // Without a manager or a virtual device, a default-constructed device is passed on, and
    // readVolume deals with any exception it causes.
    const auto device = manager ? manager->vaDevice() : nullptr;
    return getAudioDeviceVolume(device ? VAAudioDevice(device->GetObjectID()) : VAAudioDevice());
}

void AudioDeviceProvider::setVADeviceVolumeToNewValue(float newValue) const
{
    const std::shared_ptr<VAAudioDeviceManager> manager = audioDeviceManager();
    const auto device = manager ? manager->vaDevice() : nullptr;
    // The same fallback as in getVADeviceVolume; a CAException from it ends in writeVolume's log.
    setAudioDeviceVolume(device ? VAAudioDevice(device->GetObjectID()) : VAAudioDevice(), newValue);
}

float AudioDeviceProvider::getMicrophoneDeviceVolume() const
{
    // Uses the microphone recorded by the last setupDeivce, not the system's present default
    // input, and reads the input side of that device.
    return readVolume(microphoneDevice(), AudioObjectPropertyScope::Input);
}

void AudioDeviceProvider::setMicrophoneDeviceVolumeToNewValue(float newValue) const
{
    writeVolume(microphoneDevice(), AudioObjectPropertyScope::Input, newValue);
}
