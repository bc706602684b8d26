#pragma once

#include "sysaudio/VAAudioDeviceManager.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class VAPreferredOutputDevices;
class VAVolumeChangeListener;

// Fills a section of a menu with one entry per real output device, or one per available
// port of a device that has ports, checks the entry of the output device and port in
// use, and switches the output when the user picks another entry. The section starts
// after the menu's action whose "tag" property is kSectionStartTag, and is rebuilt
// whenever sinks appear, go away or change, and after every output-device change.
//
// The server's default sink changed elsewhere (a sound settings panel, `pactl
// set-default-sink`) is followed by the device manager itself; the section shows the
// outcome as it shows any other output-device change.
class VAOutputDeviceMenuSection : public QObject, public VAOutputDeviceObserver
{
    Q_OBJECT
public:
    static constexpr int kSectionStartTag = 5;
    static inline const char *const kTagProperty = "tag";

    // One entry of the section: a device, or one port of it.
    struct Entry
    {
        AudioObjectID deviceID;
        std::optional<QString> dataSourceID;
        QString title;
        QString toolTip;
        bool checked = false;
    };

    VAOutputDeviceMenuSection(QMenu *vaMenu, VAAudioDeviceManager &audioDevices, VAPreferredOutputDevices *preferredDevices,
                              QObject *parent = nullptr);
    ~VAOutputDeviceMenuSection() override;

    void outputDeviceDidChange() override;
    void outputDeviceMenuItemSelected(QAction *item);

    const std::vector<QAction *> &outputDeviceMenuItems() const { return m_outputDeviceMenuItems; }

    // What the section's entries for the sound server's sinks are now (blocks on the server).
    static std::vector<Entry> readEntries(const VAAudioDeviceManager &audioDevices);
    // One device's entries: one per available port, or the device itself when none is.
    static std::vector<Entry> entriesForDevice(const AudioDeviceInfo &info, AudioObjectID id, bool isOutput);

signals:
    void menuRebuilt();
    // A pick that could not be made (also shown to the user); `deviceName` as in the alert.
    void outputDeviceChangeFailed(const QString &deviceName);

private:
    void reportFailedChange(const QString &deviceName);
    void populateVAMenu();
    void insertMenuItems(const std::vector<Entry> &entries);
    QAction *createMenuItem(const Entry &entry);
    void changeToOutputDevice(const Entry &entry, const QString &deviceName);

    QPointer<QMenu> m_vaMenu;
    VAAudioDeviceManager &m_audioDevices;
    VAPreferredOutputDevices *m_preferredDevices;
    std::vector<QAction *> m_outputDeviceMenuItems;
    std::unique_ptr<VAVolumeChangeListener> m_refreshNeededListener;
    quint64 m_populate = 0;
};

Q_DECLARE_METATYPE(VAOutputDeviceMenuSection::Entry)
