#pragma once

#include "platform/audio/CAHALAudio.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/Error.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

class VAAudioDeviceManager;
class VAUserDefaults;

// Decides which real output device the play-through feeds, and follows that choice
// as sinks come and go. The preferred list is derived once, at creation, from the
// sound server's default output and the UIDs stored earlier; afterwards only a
// user's pick changes it: from the menu, or a default output chosen elsewhere that the
// device manager followed. The list never holds a UID twice.
class VAPreferredOutputDevices
{
public:
    static constexpr int kMaxPreferredDevices = 3;

    // Both must outlive this object. Starts listening to the server's sink list.
    VAPreferredOutputDevices(VAAudioDeviceManager &devices, VAUserDefaults &userDefaults);
    ~VAPreferredOutputDevices();
    VAPreferredOutputDevices(const VAPreferredOutputDevices &) = delete;
    VAPreferredOutputDevices &operator=(const VAPreferredOutputDevices &) = delete;

    // The device to play through to; null when none can serve.
    AudioObjectID findPreferredDevice() const;
    // Records a pick once the manager has switched to it (a pick that did not take is not kept).
    void userChangedOutputDeviceTo(AudioObjectID device);
    // The user's pick of an output (and of one of its ports): the manager switches to it,
    // reverting on failure, and the pick is recorded, both before a change of the sink list
    // is handled, so that such a change (our own sinks arriving right after set-up, a device
    // plugged in) neither undoes the pick nor leaves it unrecorded. Answers the switch's error.
    Error changeOutputDeviceTo(AudioObjectID device, const std::optional<QString> &dataSourceID = std::nullopt);

    QStringList preferredDeviceUIDs() const;

    // The derived list from the server's list (most preferred first) and the stored one.
    static QStringList preferredDeviceUIDsFrom(const QStringList &systemUIDs, const QStringList &storedUIDs);

private:
    struct Shared;

    QStringList readPreferredDevices() const;
    static void addNextStoredPreferredDevice(int &index, QStringList &preferredDeviceUIDs, const QStringList &storedUIDs);
    void listenForDevicesAddedOrRemoved();
    void connectedDeviceListChanged();
    AudioObjectID findPreferredDeviceInDerivedList() const;
    bool isCurrentOutputDeviceConnected() const;
    AudioObjectID findPreferredDeviceByLatency() const;

    VAAudioDeviceManager &m_devices;
    VAUserDefaults &m_userDefaults;
    mutable std::mutex m_listMutex;
    QStringList m_preferredDeviceUIDs;
    // The state lock and the way back to this object for queued listener work.
    std::shared_ptr<Shared> m_shared;
    PulseConnection::ScopedListener m_serverListener;
    int m_defaultOutputObserverToken = 0;
};
