#pragma once

#include "sysaudio/VAAudioDevice.h"

#include <QStringList>
#include <QVariantList>

#include <sys/types.h>

// The virtual device: its main instance (this object) and its UI-sounds instance,
// both sinks found by UID. Its custom properties on this system:
//  - "running for another client" is read from the server: some other client's
//    stream plays into the main instance;
//  - per-application volume and pan become the volume and balance of the matching
//    streams on both instances (matched by process ID, or by application ID or
//    program name for "bid"), also of such streams that start later;
//  - the music-player process and bundle IDs and the audible state have no consumer
//    here and are kept as plain values in this process.
class VAVirtualDevice : public VAAudioDevice
{
public:
    // Throws CAException 'nope' (after an error line) when either instance is missing.
    VAVirtualDevice();
    ~VAVirtualDevice() override = default;

    void SetAsOSDefault() const;
    void UnsetAsOSDefault(AudioObjectID realOutputDevice) const;

    VAAudioDevice GetUISoundsInstance() const { return mUISoundsInstance; }

    bool IsRunningSomewhereOtherThanThisApp() const;

    void WriteAppVolume(int volume, pid_t processID, const QString &bundleID) const;
    void WriteAppPan(int pan, pid_t processID, const QString &bundleID) const;
    QVariantList ReadAppVolumes() const;
    std::int32_t ReadAudibleState() const;

    virtual pid_t ReadPlayerProcessID() const;
    virtual void WritePlayerProcessID(pid_t processID);
    virtual QString ReadPlayerBundleID() const;
    virtual void WritePlayerBundleID(const QString &bundleID);

    static QStringList CompanionBundleIDsOf(const QString &bundleID);

private:
    void SendAppVolumeSetting(const QString &key, int value, pid_t processID, const QString &bundleID) const;

    VAAudioDevice mUISoundsInstance;
};
