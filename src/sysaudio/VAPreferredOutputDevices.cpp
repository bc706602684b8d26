/*
 * Picks the sink that play-through should feed and has the device manager switch to it as sinks
 * appear or vanish. A sink event is queued, reaches the object through a weak reference and runs a
 * staged search; a user's pick travels the other way, from the manager's switch into the in-memory
 * list and then into the stored settings. Both paths hold the recursive state lock from start to
 * end, so a pick and a sink change cannot interleave. A second lock guards just the list and,
 * where both are needed, is taken inside the state lock.
 */
#include "sysaudio/VAPreferredOutputDevices.h"

#include "platform/audio/AudioLog.h"
#include "platform/audio/PulseConnection.h"
#include "sysaudio/VAAudioDeviceManager.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAUserDefaults.h"

#include <limits>

// Callbacks hold this weakly, so it may outlive the object while one of them is running; a failed
// lock or a null owner both mean there is nothing left to do.
struct VAPreferredOutputDevices::Shared
{
    // Recursive because the paths nest: changeOutputDeviceTo holds it while
    // userChangedOutputDeviceTo locks it again, and a plain mutex would deadlock there.
    std::recursive_mutex stateLock;
    VAPreferredOutputDevices *owner = nullptr; // null once the object is gone
};

namespace {

bool isOwnDeviceUID(const QString &uid)
{
    return uid == kVADeviceUID || uid == kVADeviceUISoundsUID || uid == kVANullDeviceUID;
}

bool canBeRealOutputDevice(AudioObjectID device)
{
    return !device.isNull() && VAAudioDevice(device).CanBeRealOutputDevice();
}

} // namespace

VAPreferredOutputDevices::VAPreferredOutputDevices(VAAudioDeviceManager &devices, VAUserDefaults &userDefaults)
    : m_devices(devices)
    , m_userDefaults(userDefaults)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    // Read before the observer and the sink listener are registered, so no callback can touch the
    // list yet and the list lock is not needed.
    m_preferredDeviceUIDs = readPreferredDevices();
    listenForDevicesAddedOrRemoved();
    // A default output chosen elsewhere that the manager followed is the user's pick.
    const std::weak_ptr<Shared> weakShared = m_shared;
    m_defaultOutputObserverToken = m_devices.addDefaultOutputObserver([weakShared](const VAAudioDeviceManager::DefaultOutputChoice &choice) {
        if (choice.error)
            return;
        // Declared before the lock guard and so destroyed after it: the mutex stays alive until it
        // is unlocked, even if this is the last reference.
        const std::shared_ptr<Shared> shared = weakShared.lock();
        if (!shared)
            return;
        std::lock_guard lock(shared->stateLock);
        if (shared->owner)
            shared->owner->userChangedOutputDeviceTo(choice.device);
    });
}

VAPreferredOutputDevices::~VAPreferredOutputDevices()
{
    m_devices.removeDefaultOutputObserver(m_defaultOutputObserverToken);
    m_serverListener.reset();
    // Waits for a change in progress; queued work finds no owner afterwards.
    std::lock_guard lock(m_shared->stateLock);
    m_shared->owner = nullptr;
}

QStringList VAPreferredOutputDevices::preferredDeviceUIDs() const
{
    std::lock_guard lock(m_listMutex);
    return m_preferredDeviceUIDs;
}

QStringList VAPreferredOutputDevices::readPreferredDevices() const
{
    // The server keeps no ordered list of preferred outputs: its default output stands for it.
    QStringList systemUIDs;
    // If the server query throws, the system list stays empty and the result is built from the
    // stored UIDs alone.
    RunAndLogExceptions(__FILE__, __LINE__, "-[VAPreferredOutputDevices readPreferredDevices]", [&] {
        const AudioObjectID defaultOutput = CAHALAudioSystemObject().GetDefaultAudioDevice(false, false);
        if (defaultOutput.isNull())
            return;
        const QString uid = VAAudioDevice(defaultOutput).CopyDeviceUID();
        if (!uid.isEmpty())
            systemUIDs << uid;
    });
    return preferredDeviceUIDsFrom(systemUIDs, m_userDefaults.preferredDeviceUIDs());
}

// Server entries come first, then stored ones fill up to the maximum. With server list [C] and
// stored [A, C, B], C is taken, then A, then the duplicate C is skipped for B, giving [C, A, B].
// If the server names our own device and [A, B] is stored, A takes its place and B follows.
QStringList VAPreferredOutputDevices::preferredDeviceUIDsFrom(const QStringList &systemUIDs, const QStringList &storedUIDs)
{
    QStringList preferred;
    int storedIndex = 0;
    for (const QString &uid : systemUIDs) {
        if (uid.isEmpty()) {
            LogWarning(QStringLiteral("VAPreferredOutputDevices::preferredDeviceUIDsFrom: No UID in %1").arg(uid));
            continue;
        }
        // Our own device's place goes to the device the user had before.
        if (isOwnDeviceUID(uid))
            addNextStoredPreferredDevice(storedIndex, preferred, storedUIDs);
        else if (!preferred.contains(uid))
            preferred << uid;
    }
    // Ends even when nothing is added, since each call moves the index forward by at least one.
    while (storedIndex < storedUIDs.size() && preferred.size() < kMaxPreferredDevices)
        addNextStoredPreferredDevice(storedIndex, preferred, storedUIDs);
    return preferred;
}

// Adds at most one UID and leaves the index behind the entries it used up, so the next call
// carries on from there.
void VAPreferredOutputDevices::addNextStoredPreferredDevice(int &index, QStringList &preferredDeviceUIDs, const QStringList &storedUIDs)
{
    while (true) {
        if (index >= storedUIDs.size()) {
            ++index;
            return;
        }
        const QString uid = storedUIDs.at(index++);
        // An empty entry ends the call with nothing added, whereas a duplicate or one of our own
        // devices moves on to the next entry.
        if (uid.isEmpty())
            return;
        // A stored list written by hand may name our own devices; they are never a real output.
        if (preferredDeviceUIDs.contains(uid) || isOwnDeviceUID(uid))
            continue;
        preferredDeviceUIDs << uid;
        return;
    }
}

// Tries the server's default output, the preferred list, the current device if still present, and
// finally the lowest latency. Each stage has its own exception guard, so one that throws leaves
// the result null and the next stage runs.
AudioObjectID VAPreferredOutputDevices::findPreferredDevice() const
{
    static const char *const kFunction = "-[VAPreferredOutputDevices findPreferredDevice]";
    AudioObjectID device;
    RunAndLogExceptions(__FILE__, __LINE__, kFunction, [&] {
        const AudioObjectID defaultOutput = CAHALAudioSystemObject().GetDefaultAudioDevice(false, false);
        if (canBeRealOutputDevice(defaultOutput))
            device = defaultOutput;
    });
    if (device.isNull())
        RunAndLogExceptions(__FILE__, __LINE__, kFunction, [&] { device = findPreferredDeviceInDerivedList(); });
    if (device.isNull()) {
        RunAndLogExceptions(__FILE__, __LINE__, kFunction, [&] {
            const AudioObjectID current = m_devices.outputDevice().GetObjectID();
            if (isCurrentOutputDeviceConnected() && canBeRealOutputDevice(current))
                device = current;
        });
    }
    if (device.isNull())
        RunAndLogExceptions(__FILE__, __LINE__, kFunction, [&] { device = findPreferredDeviceByLatency(); });
    return device;
}

AudioObjectID VAPreferredOutputDevices::findPreferredDeviceInDerivedList() const
{
    const std::vector<AudioObjectID> devices = CAHALAudioSystemObject().GetAudioDevices(AudioDeviceKind::Sink);
    // The outer loop runs over a copy of the list, so rank decides rather than the server's sink
    // order, and the list lock is not held during the device queries.
    for (const QString &uid : preferredDeviceUIDs()) {
        for (const AudioObjectID &device : devices) {
            bool matches = false;
            // Guarded per sink: one that fails to answer counts as no match and the search goes
            // on.
            RunAndLogExceptions(__FILE__, __LINE__, "-[VAPreferredOutputDevices findPreferredDeviceInDerivedList]", [&] {
                const VAAudioDevice candidate(device);
                matches = candidate.CanBeRealOutputDevice() && candidate.CopyDeviceUID() == uid;
            });
            if (matches)
                return device;
        }
    }
    return {};
}

bool VAPreferredOutputDevices::isCurrentOutputDeviceConnected() const
{
    const AudioObjectID current = m_devices.outputDevice().GetObjectID();
    if (current.isNull())
        return false;
    const std::vector<AudioObjectID> devices = CAHALAudioSystemObject().GetAudioDevices(AudioDeviceKind::Sink);
    return std::find(devices.begin(), devices.end(), current) != devices.end();
}

AudioObjectID VAPreferredOutputDevices::findPreferredDeviceByLatency() const
{
    std::uint64_t lowestLatency = std::numeric_limits<std::uint64_t>::max();
    AudioObjectID result;
    for (const AudioObjectID &device : CAHALAudioSystemObject().GetAudioDevices(AudioDeviceKind::Sink)) {
        const VAAudioDevice candidate(device);
        bool usable = false;
        RunAndLogExceptions(__FILE__, __LINE__, "-[VAPreferredOutputDevices findPreferredDeviceByLatency]", "GetTotalNumberChannels",
                            [&] { usable = candidate.CanBeRealOutputDevice(); });
        if (!usable)
            continue;
        RunAndLogExceptions(__FILE__, __LINE__, "-[VAPreferredOutputDevices findPreferredDeviceByLatency]", "GetLatency", [&] {
            const std::uint64_t latency = candidate.GetInfo().latencyMicroseconds;
            // Strictly less, so the first of equals wins: latencies 20000, 5000 and 5000 select
            // the second sink. A sink whose latency query throws is passed over.
            if (latency < lowestLatency) {
                lowestLatency = latency;
                result = device;
            }
        });
    }
    return result;
}

void VAPreferredOutputDevices::listenForDevicesAddedOrRemoved()
{
    const std::weak_ptr<Shared> weakShared = m_shared;
    const AudioQueue queue = UserInteractiveQueue();
    m_serverListener = PulseConnection::ScopedListener(PulseConnection::sharedConnection(), [weakShared, queue](const AudioServerEvent &event) {
        if (event.facility != AudioServerEvent::Facility::Sink ||
            (event.type != AudioServerEvent::Type::New && event.type != AudioServerEvent::Type::Remove))
            return;
        // The listener just filters and queues; the search, with its server queries, runs on the
        // queue instead of inside the connection's callback.
        queue([weakShared] {
            const std::shared_ptr<Shared> shared = weakShared.lock();
            if (!shared)
                return;
            RunAndLogExceptions(__FILE__, __LINE__, "-[VAPreferredOutputDevices listenForDevicesAddedOrRemoved]_block_invoke", [&] {
                std::lock_guard lock(shared->stateLock);
                if (shared->owner)
                    shared->owner->connectedDeviceListChanged();
            });
        });
    });
}

void VAPreferredOutputDevices::connectedDeviceListChanged()
{
    std::lock_guard lock(m_shared->stateLock);
    const AudioObjectID preferred = findPreferredDevice();
    if (preferred.isNull()) {
        LogWarning(QStringLiteral("VAPreferredOutputDevices::connectedDeviceListChanged: No preferred device found."));
        return;
    }
    if (m_devices.isOutputDevice(preferred))
        return;
    // This fallback is not recorded as a pick here, so the user's ranking survives an unplugged
    // device. A failure is logged, and the next sink event searches again.
    if (const Error error = m_devices.setOutputDeviceWithID(preferred, true))
        LogError(QStringLiteral("VAPreferredOutputDevices::connectedDeviceListChanged: Failed to change to preferred device. Error: %1")
                     .arg(error.description()));
}

Error VAPreferredOutputDevices::changeOutputDeviceTo(AudioObjectID device, const std::optional<QString> &dataSourceID)
{
    // The state lock keeps the sink-list handling out from the switch to the record.
    std::lock_guard lock(m_shared->stateLock);
    const Error error = dataSourceID ? m_devices.setOutputDeviceWithID(device, *dataSourceID, true) : m_devices.setOutputDeviceWithID(device, true);
    // A failed switch leaves the list untouched. Recording catches its own exceptions, so the
    // caller sees the switch's error alone.
    if (!error)
        userChangedOutputDeviceTo(device);
    return error;
}

void VAPreferredOutputDevices::userChangedOutputDeviceTo(AudioObjectID device)
{
    std::lock_guard lock(m_shared->stateLock);
    RunAndLogExceptions(__FILE__, __LINE__, "-[VAPreferredOutputDevices userChangedOutputDeviceTo:]", [&] {
        const QString uid = VAAudioDevice(device).CopyDeviceUID();
        if (uid.isEmpty()) {
            LogWarning(QStringLiteral("VAPreferredOutputDevices::userChangedOutputDeviceTo: Output device has no UID"));
            return;
        }
        // The manager may have moved on before a pick arrives here, so the device is checked
        // against the current output first.
        if (!m_devices.isOutputDevice(device)) {
            LogWarning(QStringLiteral("VAPreferredOutputDevices::userChangedOutputDeviceTo: %1 is not the output device; not recorded").arg(uid));
            return;
        }
        QStringList uids;
        {
            std::lock_guard listLock(m_listMutex);
            uids = m_preferredDeviceUIDs;
            // Removing before prepending moves a known UID instead of doubling it: from [A, B, C],
            // picking B gives [B, A, C], while a new D gives [D, A, B] and drops C.
            uids.removeAll(uid);
            uids.prepend(uid);
            uids = uids.mid(0, kMaxPreferredDevices);
            m_preferredDeviceUIDs = uids;
        }
        // Written after the list lock is released, so readers of the list do not wait for it; the
        // state lock, still held, keeps stored lists in the order of the picks.
        m_userDefaults.setPreferredDeviceUIDs(uids);
    });
}
