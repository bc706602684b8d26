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

bool isOwnDeviceUID(const QString &uid)
{
    return uid == kVADeviceUID || uid == kVADeviceUISoundsUID || uid == kVANullDeviceUID;
}

// The server's default output as the server says it now (not the device model: right
// after a change of ours PipeWire may still report the old default for a moment).
QString currentDefaultOutputName()
{
    return PulseConnection::shared().serverInfo().defaultSinkName;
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
    , mQueue(std::make_unique<DispatchQueue>(QStringLiteral("device.manager")))
{
    RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::VAAudioDeviceManager", [this] {
        const AudioObjectID current = CAHALAudioSystemObject().GetDefaultAudioDevice(false, false);
        if (!current.isNull())
            mLastSeenDefaultName = VAAudioDevice(current).CopyDeviceUID();
    });
    mServerListener = PulseConnection::ScopedListener(PulseConnection::sharedConnection(), [this](const AudioServerEvent &event) {
        if (event.facility == AudioServerEvent::Facility::Connection && event.type == AudioServerEvent::Type::Connected &&
            event.generation > 1)
            mQueue->async([this] { rebuildAfterServerRestart(); });
        // The server announces a new default output as a change of the server itself. While the
        // output is lost after a restart, a sink that comes may be the one the default already
        // named before it arrived, or the first real output of a server that had none.
        if ((event.facility == AudioServerEvent::Facility::Server && event.type == AudioServerEvent::Type::Change) ||
            (event.facility == AudioServerEvent::Facility::Sink && event.type == AudioServerEvent::Type::New && mOutputLostAtRestart.load()))
            scheduleDefaultOutputCheck();
    });
}

VAAudioDeviceManager::~VAAudioDeviceManager()
{
    // A connection that was replaced has taken its listeners with it.
    mServerListener.reset();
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
    QString unfollowedUID;
    {
        std::lock_guard lock(mStateLock);
        device = mVADevice.load();
        output = mOutputDevice.GetObjectID();
        beforeSetupUID = mDefaultOutputBeforeSetupUID;
        unfollowedUID = mUnfollowedChoiceUID;
        mVADeviceIsDefault = false;
    }
    if (!device)
        return audioError(kAudioHardwareBadDeviceError);
    // The user's latest choice of a default is what they get back, also one the play-through could not follow.
    if (!unfollowedUID.isEmpty()) {
        RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::unsetVADeviceAsOSDefault", [&] {
            const AudioObjectID chosen = CAHALAudioSystemObject().GetAudioDeviceForUID(unfollowedUID);
            if (!chosen.isNull() && VAAudioDevice(chosen).IsAlive())
                output = chosen;
        });
    }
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
    mUnfollowedChoiceUID.clear();
    mOutputLostAtRestart = false;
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
    // The server's own default before our sinks are back (a server that remembers ours as its
    // default names it only once it is there again): where the sound goes when the output
    // did not come back. A session manager still settling the defaults (PipeWire's, a while
    // after the server answers) is given the same bounded time to name one.
    QString serverDefaultName;
    RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::rebuildAfterServerRestart", [&] {
        const CAHALAudioSystemObject system;
        const auto hasRealDefault = [&] {
            serverDefaultName = currentDefaultOutputName();
            if (serverDefaultName.isEmpty() || isOwnDeviceUID(serverDefaultName))
                return false;
            const AudioObjectID device = system.GetAudioDeviceForUID(serverDefaultName);
            return !device.isNull() && VAAudioDevice(device).CanBeRealOutputDevice();
        };
        if (hasRealDefault() || !system.GetAudioDeviceForUID(outputUID).isNull())
            return;
        const auto defaultDeadline = std::chrono::steady_clock::now() + kOutputReturnTimeout;
        while (!hasRealDefault() && std::chrono::steady_clock::now() < defaultDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::lock_guard lock(mStateLock);
    if (mOutputDeviceUID.isEmpty())
        return;
    RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::rebuildAfterServerRestart", [&] {
        // The server lost the sinks this application loaded into it, and every index changed.
        if (const Error error = VirtualAudioDriver().load())
            LogError(QStringLiteral("VAAudioDeviceManager::rebuildAfterServerRestart: %1").arg(error.description()));
        mVADevice.store(std::make_shared<VAVirtualDevice>());
        const AudioObjectID output = CAHALAudioSystemObject().GetAudioDeviceForUID(mOutputDeviceUID);
        if (output.isNull()) {
            // The output is gone with the old server: the sound follows the server's default real
            // output, as it follows a default output chosen elsewhere, rather than playing nowhere.
            // A session manager that has not chosen the default yet announces it later, as a
            // change of the server: it is followed then, however late.
            mOutputLostAtRestart = true;
            const AudioObjectID fallback = serverDefaultName.isEmpty() || isOwnDeviceUID(serverDefaultName)
                                               ? AudioObjectID()
                                               : CAHALAudioSystemObject().GetAudioDeviceForUID(serverDefaultName);
            if (!followDefaultAfterRestart(serverDefaultName, fallback))
                LogWarning(QStringLiteral("VAAudioDeviceManager::rebuildAfterServerRestart: output device %1 not found again, and the "
                                          "server has no real default output yet (%2); the play-through follows the one it announces")
                               .arg(mOutputDeviceUID, serverDefaultName));
            return;
        }
        if (const Error error = setOutputDeviceWithIDImpl(output, std::nullopt, false, true))
            LogError(QStringLiteral("VAAudioDeviceManager::rebuildAfterServerRestart: %1").arg(error.description()));
        if (mVADeviceIsDefault)
            mVADevice.load()->SetAsOSDefault();
    });
}

bool VAAudioDeviceManager::followDefaultAfterRestart(const QString &defaultName, AudioObjectID defaultDevice)
{
    if (!mOutputLostAtRestart || defaultName.isEmpty())
        return false;
    QString followedName = defaultName;
    AudioObjectID followed = defaultDevice;
    if (isOwnDeviceUID(defaultName)) {
        // A server that remembers our device as its default names it once our sinks are back,
        // and never names a real output after that: the sound goes to its first real output.
        followed = {};
        RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::followDefaultAfterRestart", [&] {
            for (const AudioObjectID &device : CAHALAudioSystemObject().GetAudioDevices(AudioDeviceKind::Sink)) {
                const VAAudioDevice candidate(device);
                if (candidate.CanBeRealOutputDevice()) {
                    followed = device;
                    followedName = candidate.CopyDeviceUID();
                    return;
                }
            }
        });
        if (followed.isNull())
            return false;
    } else {
        if (followed.isNull())
            return false;
        bool real = false;
        RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::followDefaultAfterRestart",
                            [&] { real = VAAudioDevice(followed).CanBeRealOutputDevice(); });
        if (!real)
            return false;
    }
    LogWarning(QStringLiteral("VAAudioDeviceManager::followDefaultAfterRestart: output device %1 not found again; the "
                              "play-through follows %2 (the server's default output is %3)")
                   .arg(mOutputDeviceUID, followedName, defaultName));
    mLastSeenDefaultName = defaultName;
    // Not the user's choice: nobody is told, and what the user chose stays as it was. A switch
    // that fails leaves the output lost, for the next default the server announces.
    if (const Error error = setOutputDeviceWithIDImpl(followed, std::nullopt, false, true)) {
        LogError(QStringLiteral("VAAudioDeviceManager::followDefaultAfterRestart: %1").arg(error.description()));
        return true;
    }
    if (mVADeviceIsDefault) {
        RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::followDefaultAfterRestart",
                            [&] { mVADevice.load()->SetAsOSDefault(); });
    }
    return true;
}

// Following the default output chosen outside

int VAAudioDeviceManager::addDefaultOutputObserver(DefaultOutputObserver observer)
{
    std::lock_guard lock(mObserversMutex);
    const int token = mNextObserverToken++;
    mDefaultOutputObservers.emplace(token, std::move(observer));
    return token;
}

void VAAudioDeviceManager::removeDefaultOutputObserver(int token)
{
    std::lock_guard lock(mObserversMutex);
    mDefaultOutputObservers.erase(token);
}

void VAAudioDeviceManager::notifyDefaultOutputObservers(const DefaultOutputChoice &choice)
{
    std::lock_guard lock(mObserversMutex);
    // A copy: an observer may remove itself.
    const std::map<int, DefaultOutputObserver> observers = mDefaultOutputObservers;
    for (const auto &[token, observer] : observers) {
        if (mDefaultOutputObservers.count(token) && observer)
            observer(choice);
    }
}

void VAAudioDeviceManager::scheduleDefaultOutputCheck()
{
    // One check waiting is enough: it reads the default as it is when it runs.
    if (mDefaultCheckPending.exchange(true))
        return;
    mQueue->async([this] {
        mDefaultCheckPending = false;
        if (const Error error = followDefaultOutput())
            LogError(QStringLiteral("VAAudioDeviceManager::followDefaultOutput: %1").arg(error.description()));
    });
}

bool VAAudioDeviceManager::mayReclaimDefault()
{
    const auto now = std::chrono::steady_clock::now();
    while (!mReclaims.empty() && now - mReclaims.front() > kContestWindow)
        mReclaims.pop_front();
    if (int(mReclaims.size()) >= kMaxReclaimsInContestWindow) {
        mDefaultContested = true;
        return false;
    }
    mReclaims.push_back(now);
    return true;
}

Error VAAudioDeviceManager::followDefaultOutput()
{
    std::optional<DefaultOutputChoice> choice;
    Error result;
    {
        std::lock_guard lock(mStateLock);
        const std::shared_ptr<VAVirtualDevice> device = mVADevice.load();
        if (!device)
            return audioError(kAudioHardwareBadDeviceError);
        // Whatever the default does while the process ends, or before the routing is built
        // again on a restarted server, is not the user's choice. A server that went away
        // during this check may answer it from its restarted self (the request waits for the
        // connection to come back): what it says then is looked at again by the rebuild.
        const quint64 generation = device->GetObjectID().generation;
        const auto serverRestarted = [&] { return generation != PulseConnection::shared().generation(); };
        if (VAExitCleanup::isRestoringAtExit() || serverRestarted())
            return {};
        QString defaultName;
        AudioObjectID defaultDevice;
        try {
            // A connection that PipeWire tells a stale default misses changes made elsewhere.
            defaultName = PulseConnection::shared().currentDefault(AudioDeviceKind::Sink);
            if (!defaultName.isEmpty())
                defaultDevice = CAHALAudioSystemObject().GetAudioDeviceForUID(defaultName);
        } catch (const CAException &exception) {
            if (serverRestarted())
                return {};
            LogAudioException(__FILE__, __LINE__, "VAAudioDeviceManager::followDefaultOutput", exception);
            return audioError(exception.GetError());
        }
        if (serverRestarted() || (!defaultDevice.isNull() && defaultDevice.generation != generation))
            return {};
        // While the output is lost after a restart, the server is still settling its defaults:
        // its first real default becomes the output, and nothing else is a choice yet.
        if (mOutputLostAtRestart) {
            if (!followDefaultAfterRestart(defaultName, defaultDevice))
                mLastSeenDefaultName = defaultName;
            return {};
        }
        // A first default (a server that has just settled its defaults) is nobody's new choice.
        const bool changed = defaultName != mLastSeenDefaultName && !mLastSeenDefaultName.isEmpty();
        mLastSeenDefaultName = defaultName;
        if (defaultName == kVADeviceUID)
            return {};
        bool real = false;
        QString description;
        RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::followDefaultOutput", [&] {
            if (defaultDevice.isNull() || isOwnDeviceUID(defaultName))
                return;
            const VAAudioDevice candidate(defaultDevice);
            real = candidate.CanBeRealOutputDevice();
            if (real) {
                const AudioDeviceInfo info = candidate.GetInfo();
                description = info.description.isEmpty() ? info.name : info.description;
            }
        });
        const bool isOutput = !defaultDevice.isNull() && defaultDevice == mOutputDevice.GetObjectID();
        // Without our device as the default, only a new real default is a choice of output; one
        // set to the output device while we let go of ours (at quit) is ours to leave alone.
        if (!mVADeviceIsDefault && (isOutput || !real || !changed))
            return {};
        // Told once already: nothing more until the default changes again, or the next
        // check before a recording tries anew.
        if (mDefaultContested || (!mToldChoiceUID.isEmpty() && defaultName == mToldChoiceUID))
            return {};
        if (real && !isOutput) {
            LogWarning(QStringLiteral("VAAudioDeviceManager::followDefaultOutput: the default output was changed to %1 elsewhere; the play-through follows it")
                           .arg(defaultName));
            choice = DefaultOutputChoice{defaultDevice, defaultName, description, {}};
            // On failure the previous output is built anew, so that nothing else loses its sound.
            if (const Error error = setOutputDeviceWithIDImpl(defaultDevice, std::nullopt, true, false)) {
                mUnfollowedChoiceUID = defaultName;
                choice->error = error;
                result = error;
            }
        }
        if (!result && mVADeviceIsDefault) {
            const auto contested = [&](const QString &now) {
                if (real)
                    mUnfollowedChoiceUID = now;
                return Error(kErrorDomain, kErrorDefaultOutputContested,
                             QStringLiteral("another program keeps changing the default output (now %1)").arg(now));
            };
            if (!mayReclaimDefault()) {
                result = contested(defaultName);
            } else {
                result = setVADeviceAsOSDefault();
                // A reclaim that did not stay (the other program set its default again right
                // after ours) is one more take of the default.
                while (result) {
                    QString now;
                    RunAndLogExceptions(__FILE__, __LINE__, "VAAudioDeviceManager::followDefaultOutput",
                                        [&] { now = currentDefaultOutputName(); });
                    if (now == kVADeviceUID || serverRestarted())
                        result = {};
                    if (now == kVADeviceUID || now.isEmpty() || isOwnDeviceUID(now) || serverRestarted())
                        break;
                    if (!mayReclaimDefault()) {
                        result = contested(now);
                        break;
                    }
                    result = setVADeviceAsOSDefault();
                }
            }
            if (result) {
                if (!choice)
                    choice = DefaultOutputChoice{defaultDevice, defaultName, description, {}};
                choice->error = result;
            }
        }
        mToldChoiceUID = result ? defaultName : QString();
    }
    if (choice)
        notifyDefaultOutputObservers(*choice);
    return result;
}

Error VAAudioDeviceManager::ensureSystemSoundIsRecorded()
{
    {
        std::lock_guard lock(mStateLock);
        // The user asks for a recording: another program's contest is tried again.
        mDefaultContested = false;
        mReclaims.clear();
        mToldChoiceUID.clear();
        if (!mVADevice.load())
            return audioError(kAudioHardwareBadDeviceError);
        if (mOutputDevice.GetObjectID().isNull())
            return Error(kErrorDomain, kErrorNoOutputDevice, QStringLiteral("no real output device is known"));
        if (!mPlayThrough.IsPlayingThrough()) {
            if (const Error error = setOutputDeviceWithIDImpl(mOutputDevice.GetObjectID(), std::nullopt, false, true))
                return error;
        }
        mVADeviceIsDefault = true;
    }
    if (const Error error = followDefaultOutput())
        return error;
    std::lock_guard lock(mStateLock);
    QStringList missing;
    try {
        const QString defaultName = currentDefaultOutputName();
        if (defaultName != kVADeviceUID)
            missing << QStringLiteral("the default output is %1, not our device").arg(defaultName);
        const std::optional<AudioDeviceInfo> sink = PulseConnection::shared().deviceByName(AudioDeviceKind::Sink, kVADeviceUID);
        if (!sink || sink->monitorSourceName.isEmpty() ||
            !PulseConnection::shared().deviceByName(AudioDeviceKind::Source, sink->monitorSourceName))
            missing << QStringLiteral("our device has no monitor to record");
    } catch (const CAException &exception) {
        LogAudioException(__FILE__, __LINE__, "VAAudioDeviceManager::ensureSystemSoundIsRecorded", exception);
        return audioError(exception.GetError());
    }
    if (!mPlayThrough.IsPlayingThrough())
        missing << QStringLiteral("the play-through to the output device is not running");
    if (!missing.isEmpty())
        return Error(kErrorDomain, kErrorSystemSoundNotRouted, missing.join(QStringLiteral("; ")));
    return {};
}
