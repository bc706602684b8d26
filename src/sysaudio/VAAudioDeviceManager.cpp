#include "sysaudio/VAAudioDeviceManager.h"

#include "platform/audio/AudioLog.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/DispatchQueue.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAExitCleanup.h"
#include "sysaudio/VirtualAudioDriver.h"

#include <thread>

namespace {

const QString kErrorDomain = QStringLiteral("com.tolvane.Movira");

Error audioError(OSStatus status, QVariantMap userInfo = {})
{
    return Error(kErrorDomain, status, QStringLiteral("audio status '%1' (%2)").arg(FourCharCodeString(status)).arg(status), userInfo);
}

} // namespace

std::unique_ptr<VAAudioDeviceManager> VAAudioDeviceManager::create()
{
    try {
        return std::unique_ptr<VAAudioDeviceManager>(new VAAudioDeviceManager(std::make_shared<VAVirtualDevice>()));
    } catch (const CAException &exception) {
        LogError(QStringLiteral("VAAudioDeviceManager::init: VADevice not found. (%1)").arg(exception.GetError()));
        return nullptr;
    }
}

VAAudioDeviceManager::VAAudioDeviceManager(std::shared_ptr<VAVirtualDevice> device)
    : mVADevice(std::move(device))
    , mQueue(std::make_unique<DispatchQueue>(QStringLiteral("com.tolvane.audio.device-manager")))
{
    mListenedConnection = &PulseConnection::shared();
    mListenerToken = mListenedConnection->addListener([this](const AudioServerEvent &event) {
        if (event.facility == AudioServerEvent::Facility::Connection && event.type == AudioServerEvent::Type::Connected &&
            event.generation > 1)
            mQueue->async([this] { rebuildAfterServerRestart(); });
    });
}

VAAudioDeviceManager::~VAAudioDeviceManager()
{
    // A connection that was replaced has taken its listeners with it.
    if (mListenedConnection == &PulseConnection::shared())
        mListenedConnection->removeListener(mListenerToken);
    std::lock_guard lock(mStateLock);
    mVADevice.store(nullptr);
    // The play-throughs deactivate themselves and the sync removes its listener as they go.
}

Error VAAudioDeviceManager::setVADeviceAsOSDefault()
{
    const std::shared_ptr<VAVirtualDevice> device = mVADevice.load();
    if (!device)
        return audioError(kAudioHardwareBadDeviceError);
    {
        std::lock_guard lock(mStateLock);
        if (mOutputDevice.GetObjectID().isNull())
            return Error(kErrorDomain, kErrorNoOutputDevice, QStringLiteral("no real output device is known"));
        if (!mPlayThrough.IsPlayingThrough())
            return Error(kErrorDomain, kErrorPlayThroughNotRunning, QStringLiteral("the play-through to the output device is not running"));
    }
    try {
        const QString currentDefault = VAAudioDevice(CAHALAudioSystemObject().GetDefaultAudioDevice(false, false)).CopyDeviceUID();
        if (!currentDefault.isEmpty() && currentDefault != kVADeviceUID && currentDefault != kVADeviceUISoundsUID &&
            currentDefault != kVANullDeviceUID) {
            std::lock_guard lock(mStateLock);
            mDefaultOutputBeforeSetupUID = currentDefault;
            VAExitCleanup::setDefaultOutputBeforeSetup(currentDefault);
        }
        device->SetAsOSDefault();
    } catch (const CAException &exception) {
        LogAudioException(__FILE__, __LINE__, "VAAudioDeviceManager::setVADeviceAsOSDefault", exception);
        return audioError(exception.GetError());
    }
    mVADeviceIsDefault = true;
    return {};
}

Error VAAudioDeviceManager::unsetVADeviceAsOSDefault()
{
    std::shared_ptr<VAVirtualDevice> device;
    AudioObjectID output;
    QString beforeSetupUID;
    {
        std::lock_guard lock(mStateLock);
        device = mVADevice.load();
        output = mOutputDevice.GetObjectID();
        beforeSetupUID = mDefaultOutputBeforeSetupUID;
        mVADeviceIsDefault = false;
    }
    if (!device)
        return audioError(kAudioHardwareBadDeviceError);
    // A real output that vanished cannot take the default: the one from before set-up can.
    if ((output.isNull() || !VAAudioDevice(output).IsAlive()) && !beforeSetupUID.isEmpty()) {
        try {
            output = CAHALAudioSystemObject().GetAudioDeviceForUID(beforeSetupUID);
        } catch (const CAException &exception) {
            LogAudioException(__FILE__, __LINE__, "VAAudioDeviceManager::unsetVADeviceAsOSDefault", exception);
        }
    }
    if (output.isNull())
        return Error(kErrorDomain, kErrorNoOutputDevice, QStringLiteral("no real output device is known"));
    try {
        device->UnsetAsOSDefault(output);
    } catch (const CAException &exception) {
        LogAudioException(__FILE__, __LINE__, "VAAudioDeviceManager::unsetVADeviceAsOSDefault", exception);
        return exception.toError(QStringLiteral("Cannot give the default output back"));
    }
    return {};
}

QString VAAudioDeviceManager::defaultOutputBeforeSetup() const
{
    std::lock_guard lock(mStateLock);
    return mDefaultOutputBeforeSetupUID;
}

Error VAAudioDeviceManager::setOutputDeviceWithID(AudioObjectID deviceID, bool revertOnFailure)
{
    return setOutputDeviceWithIDImpl(deviceID, std::nullopt, revertOnFailure, false);
}

Error VAAudioDeviceManager::setOutputDeviceWithID(AudioObjectID deviceID, const QString &dataSourceID, bool revertOnFailure)
{
    return setOutputDeviceWithIDImpl(deviceID, dataSourceID, revertOnFailure, false);
}

Error VAAudioDeviceManager::setOutputDeviceWithIDImpl(AudioObjectID deviceID, const std::optional<QString> &dataSourceID,
                                                      bool revertOnFailure, bool rebuild)
{
    std::lock_guard lock(mStateLock);
    const AudioObjectID currentDeviceID = mOutputDevice.GetObjectID();
    try {
        switchOutputDevice(deviceID, dataSourceID, currentDeviceID, rebuild);
    } catch (const CAException &exception) {
        return failedToSetOutputDevice(deviceID, exception.GetError(), revertOnFailure ? std::optional(currentDeviceID) : std::nullopt);
    } catch (...) {
        return failedToSetOutputDevice(deviceID, kAudioHardwareUnspecifiedError,
                                       revertOnFailure ? std::optional(currentDeviceID) : std::nullopt);
    }
    propagateOutputDeviceChange();
    return {};
}

void VAAudioDeviceManager::switchOutputDevice(AudioObjectID deviceID, const std::optional<QString> &dataSourceID,
                                              AudioObjectID currentDeviceID, bool rebuild)
{
    const bool changes = rebuild || !(deviceID == currentDeviceID);
    const VAAudioDevice device(deviceID);
    if (changes) {
        // Playing one of our own sinks through to itself would feed it back for ever.
        if (!device.CanBeRealOutputDevice()) {
            LogError(QStringLiteral("VAAudioDeviceManager::setOutputDevice: %1 cannot be the real output device").arg(device.CopyDeviceUID()));
            throw CAException(kAudioHardwareIllegalOperationError);
        }
        setOutputDeviceForPlaythroughAndControlSync(device);
    }
    if (dataSourceID)
        setDataSource(*dataSourceID, device);
    if (changes) {
        mPlayThrough.Start();
        mPlayThroughUISounds.Start();
    }
    const QString uid = device.CopyDeviceUID(); // a device that vanished meanwhile fails here
    // Only a switch that went through all the way becomes the output device.
    mOutputDevice = device;
    mOutputDeviceUID = uid;
}

void VAAudioDeviceManager::setOutputDeviceForPlaythroughAndControlSync(const VAAudioDevice &device)
{
    const std::shared_ptr<VAVirtualDevice> virtualDevice = mVADevice.load();
    if (!virtualDevice)
        throw CAException(kAudioHardwareBadDeviceError);
    mPlayThrough.Deactivate();
    mPlayThroughUISounds.Deactivate();
    mDeviceControlSync.ChangeDevices(virtualDevice->GetObjectID(), device.GetObjectID());
    mDeviceControlSync.Activate();
    mPlayThrough.ChangeDevices(VAAudioDevice(virtualDevice->GetObjectID()), device);
    mPlayThrough.Activate();
    mPlayThroughUISounds.ChangeDevices(virtualDevice->GetUISoundsInstance(), device);
    mPlayThroughUISounds.Activate();
}

void VAAudioDeviceManager::setDataSource(const QString &dataSourceID, const VAAudioDevice &device)
{
    RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::setDataSource", [&] {
        const AudioDeviceInfo info = device.GetInfo();
        const bool known = std::any_of(info.ports.begin(), info.ports.end(), [&](const AudioPort &port) { return port.name == dataSourceID; });
        if (known)
            PulseConnection::shared().setDevicePort(info.kind, info.name, dataSourceID);
    });
}

void VAAudioDeviceManager::propagateOutputDeviceChange()
{
    // The watchdog stands in for the privileged helper: it learns where the default goes after a crash.
    VAExitCleanup::setOutputDeviceToMakeDefaultOnAbnormalTermination(mOutputDeviceUID);
    if (mOutputDeviceMenuSection)
        mOutputDeviceMenuSection->outputDeviceDidChange();
    if (mOutputVolumeMenuItem)
        mOutputVolumeMenuItem->outputDeviceDidChange();
}

Error VAAudioDeviceManager::failedToSetOutputDevice(AudioObjectID deviceID, OSStatus status, std::optional<AudioObjectID> revertTo)
{
    const bool canRevert = revertTo && !revertTo->isNull();
    LogError(QStringLiteral("VAAudioDeviceManager::failedToSetOutputDevice: Couldn't set device with ID %1 as output device. %2%3. %4")
                 .arg(deviceID.index)
                 .arg(QStringLiteral("Error: "))
                 .arg(status)
                 .arg(canRevert ? QStringLiteral("Will attempt to revert to the previous device. Previous device ID: %1.").arg(revertTo->index)
                                : QString()));
    QVariantMap userInfo;
    if (canRevert) {
        // The failed switch may have left the parts half re-targeted: build them anew on the previous device.
        const Error revertError = setOutputDeviceWithIDImpl(*revertTo, std::nullopt, false, true);
        if (revertError)
            userInfo.insert(QStringLiteral("revertError"), QVariant::fromValue(revertError));
    } else {
        LogError(QStringLiteral("VAAudioDeviceManager::failedToSetOutputDevice: Failed to revert to the previous device."));
    }
    return audioError(status, userInfo);
}

VAAudioDevice VAAudioDeviceManager::outputDevice() const
{
    std::lock_guard lock(mStateLock);
    return mOutputDevice;
}

bool VAAudioDeviceManager::isOutputDevice(AudioObjectID deviceID) const
{
    std::lock_guard lock(mStateLock);
    return mOutputDevice.GetObjectID() == deviceID;
}

bool VAAudioDeviceManager::isOutputDataSource(const QString &dataSourceID) const
{
    std::lock_guard lock(mStateLock);
    try {
        const AudioDeviceInfo info = mOutputDevice.GetInfo();
        return !info.ports.empty() && info.activePort == dataSourceID;
    } catch (const CAException &exception) {
        LogAudioException(__FILE__, __LINE__, "-[VAAudioDeviceManager isOutputDataSource:]", exception);
        return false;
    }
}

void VAAudioDeviceManager::setOutputVolumeMenuItem(VAOutputDeviceObserver *item)
{
    std::lock_guard lock(mStateLock);
    mOutputVolumeMenuItem = item;
}

void VAAudioDeviceManager::setOutputDeviceMenuSection(VAOutputDeviceObserver *section)
{
    std::lock_guard lock(mStateLock);
    mOutputDeviceMenuSection = section;
}

OSStatus VAAudioDeviceManager::startPlayThroughSync(bool forUISounds)
{
    VAPlayThrough &playThrough = forUISounds ? mPlayThroughUISounds : mPlayThrough;
    std::unique_lock lock(mStateLock, std::try_to_lock);
    if (lock.owns_lock()) {
        RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::startPlayThroughSync", "Starting playthrough",
                            [&] { playThrough.Start(); });
        return playThrough.WaitForOutputDeviceToStart();
    }
    LogWarning(QStringLiteral("VAAudioDeviceManager::startPlayThroughSync: Didn't get state lock. Returning early with "
                              "kVAErrorCode_ReturningEarly."));
    mQueue->async([this, &playThrough] {
        std::lock_guard lock(mStateLock);
        RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::startPlayThroughSync", "Starting playthrough (dispatched)",
                            [&] { playThrough.Start(); });
    });
    return 2;
}

void VAAudioDeviceManager::rebuildAfterServerRestart()
{
    QString outputUID;
    {
        std::lock_guard lock(mStateLock);
        outputUID = mOutputDeviceUID;
    }
    if (outputUID.isEmpty())
        return;
    // A restarted server may answer before its devices are back (PipeWire adds them as
    // its session manager finds them): the output is waited for, bounded, without
    // holding the state lock, on this manager's own queue.
    const auto deadline = std::chrono::steady_clock::now() + kOutputReturnTimeout;
    RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::rebuildAfterServerRestart", [&] {
        while (CAHALAudioSystemObject().GetAudioDeviceForUID(outputUID).isNull() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::lock_guard lock(mStateLock);
    if (mOutputDeviceUID.isEmpty())
        return;
    RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::rebuildAfterServerRestart", [this] {
        // The server lost the sinks this application loaded into it, and every index changed.
        if (const Error error = VirtualAudioDriver().load())
            LogError(QStringLiteral("VAAudioDeviceManager::rebuildAfterServerRestart: %1").arg(error.description()));
        mVADevice.store(std::make_shared<VAVirtualDevice>());
        const AudioObjectID output = CAHALAudioSystemObject().GetAudioDeviceForUID(mOutputDeviceUID);
        if (output.isNull()) {
            LogError(QStringLiteral("VAAudioDeviceManager::rebuildAfterServerRestart: output device %1 not found again").arg(mOutputDeviceUID));
            return;
        }
        if (const Error error = setOutputDeviceWithIDImpl(output, std::nullopt, false, true))
            LogError(QStringLiteral("VAAudioDeviceManager::rebuildAfterServerRestart: %1").arg(error.description()));
        if (mVADeviceIsDefault)
            mVADevice.load()->SetAsOSDefault();
    });
}
