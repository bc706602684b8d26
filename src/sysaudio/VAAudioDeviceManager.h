#pragma once

#include <chrono>

#include "platform/audio/CAHALAudio.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/Error.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VADeviceControlSync.h"
#include "sysaudio/VAPlayThrough.h"
#include "sysaudio/VAVirtualDevice.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;

// What the menus that show the output device are told.
class VAOutputDeviceObserver
{
public:
    virtual ~VAOutputDeviceObserver() = default;
    virtual void outputDeviceDidChange() {}
};

// Owns the system-audio routing: the virtual device, the real output device the user
// hears, the control sync between the two, and the play-throughs from both virtual
// instances to the real output. Output switches are serialised by one recursive lock.
//
// A data source of an output device is one of its sink ports (by port name). Our own
// sinks (the virtual instances, the null device) are never taken as the output. After
// the sound server restarts, the manager finds its devices again by name and builds
// the routing anew on them.
//
// A default output chosen outside the application (a settings panel, another program)
// while our device is the default would take the desktop's sound past our device, and
// so out of every recording: the manager follows it. The chosen sink becomes the output
// device the play-through plays to and our device the default again; where that cannot
// be done the default stays with the user's choice and the observers hear why. A
// default set to one of our own sinks is never taken for a choice, and one set to the
// output device itself while we let go of the default (at quit) is left alone.
class VAAudioDeviceManager
{
public:
    // Error codes besides an audio status.
    static constexpr int kErrorNoOutputDevice = 1;
    static constexpr int kErrorPlayThroughNotRunning = 2;
    static constexpr int kErrorDefaultOutputContested = 3; // another program keeps taking the default
    static constexpr int kErrorSystemSoundNotRouted = 4;   // the check before a recording found no route

    // A default output chosen outside the application, and what became of it.
    struct DefaultOutputChoice
    {
        AudioObjectID device;
        QString uid;
        QString name;  // the sink's own description, for the user
        Error error;   // none: the play-through plays to it and our device is the default again
    };
    using DefaultOutputObserver = std::function<void(const DefaultOutputChoice &)>;
    // Called on the manager's queue, without its state lock; after removeDefaultOutputObserver()
    // returns the observer is not called again (unless the call comes from the observer).
    int addDefaultOutputObserver(DefaultOutputObserver observer);
    void removeDefaultOutputObserver(int token);

    // How many times the default may be taken back from other programs within
    // kContestWindow before the manager stops and says so (two programs that each want
    // the default would otherwise take it from each other for ever).
    static constexpr int kMaxReclaimsInContestWindow = 5;
    static constexpr std::chrono::seconds kContestWindow{10};

    // Null when the virtual device is absent.
    static std::unique_ptr<VAAudioDeviceManager> create();
    ~VAAudioDeviceManager();
    VAAudioDeviceManager(const VAAudioDeviceManager &) = delete;
    VAAudioDeviceManager &operator=(const VAAudioDeviceManager &) = delete;

    // Only once the play-through to a real output device runs, so that the sound never
    // goes into our device with nothing behind it. Notes the default output it replaces.
    Error setVADeviceAsOSDefault();
    // To the real output device; when none is known, to the default from before.
    Error unsetVADeviceAsOSDefault();
    // The default output that setVADeviceAsOSDefault() replaced (a sink name), empty before.
    QString defaultOutputBeforeSetup() const;

    // The check before a recording with system sound: makes our device the default
    // (following a real default chosen meanwhile, as above) with the play-through
    // running, then tests that the server's default is our device, its monitor is there
    // to be recorded and the play-through runs. Answers why not. Waits for the server.
    Error ensureSystemSoundIsRecorded();

    Error setOutputDeviceWithID(AudioObjectID deviceID, bool revertOnFailure);
    Error setOutputDeviceWithID(AudioObjectID deviceID, const QString &dataSourceID, bool revertOnFailure);

    VAAudioDevice outputDevice() const;
    // Shared with whoever uses it, so that a re-initialisation never frees it under a caller.
    std::shared_ptr<VAVirtualDevice> vaDevice() const { return mVADevice.load(); }
    bool isOutputDevice(AudioObjectID deviceID) const;
    bool isOutputDataSource(const QString &dataSourceID) const;

    void setOutputVolumeMenuItem(VAOutputDeviceObserver *item);
    void setOutputDeviceMenuSection(VAOutputDeviceObserver *section);

    // Starts one play-through and waits for its output: 0, an audio status, or 2 when
    // a switch held the lock and the start was handed to another thread.
    OSStatus startPlayThroughSync(bool forUISounds);

    // For the owner and tests: the parts the manager drives.
    VAPlayThrough &playThrough() { return mPlayThrough; }
    VAPlayThrough &playThroughUISounds() { return mPlayThroughUISounds; }
    VADeviceControlSync &deviceControlSync() { return mDeviceControlSync; }

private:
    explicit VAAudioDeviceManager(std::shared_ptr<VAVirtualDevice> device);

    Error setOutputDeviceWithIDImpl(AudioObjectID deviceID, const std::optional<QString> &dataSourceID, bool revertOnFailure,
                                    bool rebuild);
    void switchOutputDevice(AudioObjectID deviceID, const std::optional<QString> &dataSourceID, AudioObjectID currentDeviceID,
                            bool rebuild);
    void setOutputDeviceForPlaythroughAndControlSync(const VAAudioDevice &device);
    void setDataSource(const QString &dataSourceID, const VAAudioDevice &device);
    void propagateOutputDeviceChange();
    Error failedToSetOutputDevice(AudioObjectID deviceID, OSStatus status, std::optional<AudioObjectID> revertTo);
    void rebuildAfterServerRestart();
    void scheduleDefaultOutputCheck();
    // Follows the server's current default output as above; answers what went wrong.
    Error followDefaultOutput();
    // Under mStateLock: takes the server's real default as the output after a restart that
    // lost it (mOutputLostAtRestart), or its first real output when the default it names is
    // our own device; answers whether it did.
    bool followDefaultAfterRestart(const QString &defaultName, AudioObjectID defaultDevice);
    bool mayReclaimDefault(); // under mStateLock
    void notifyDefaultOutputObservers(const DefaultOutputChoice &choice);
    // How long a rebuild after a server restart waits for the output device to be back, and
    // then, without it, for the server to name a real default output.
    static constexpr std::chrono::seconds kOutputReturnTimeout{5};

    std::atomic<std::shared_ptr<VAVirtualDevice>> mVADevice;
    VAAudioDevice mOutputDevice;
    QString mOutputDeviceUID; // to find it again after a server restart
    QString mDefaultOutputBeforeSetupUID;
    std::atomic<bool> mVADeviceIsDefault{false}; // to make it the default again after a server restart
    VADeviceControlSync mDeviceControlSync;
    VAPlayThrough mPlayThrough;
    VAPlayThrough mPlayThroughUISounds;
    VAOutputDeviceObserver *mOutputVolumeMenuItem = nullptr;
    VAOutputDeviceObserver *mOutputDeviceMenuSection = nullptr;
    mutable std::recursive_mutex mStateLock;
    PulseConnection::ScopedListener mServerListener;
    // A real default the play-through could not follow: given back at quit before the output device.
    QString mUnfollowedChoiceUID;
    QString mToldChoiceUID; // a default the observers heard could not be followed: not told again
    // The default output as last read: while our device is not the default, only a change is a choice.
    QString mLastSeenDefaultName;
    // The output was gone after a server restart that had no real default yet: the next real
    // default the server announces becomes the output (not a choice of the user's).
    // Written under mStateLock; the server's events read it as they come.
    std::atomic<bool> mOutputLostAtRestart{false};
    std::deque<std::chrono::steady_clock::time_point> mReclaims; // taking the default back from others
    bool mDefaultContested = false; // stopped following until the next check before a recording
    std::atomic<bool> mDefaultCheckPending{false};
    std::recursive_mutex mObserversMutex;
    std::map<int, DefaultOutputObserver> mDefaultOutputObservers;
    int mNextObserverToken = 1;
    // Last: it goes first, running out its work while the rest still exists.
    std::unique_ptr<DispatchQueue> mQueue;
};
