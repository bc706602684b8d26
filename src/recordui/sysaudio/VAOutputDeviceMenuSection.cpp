/*
 * Keeps a group of checkable menu actions in step with the sound server's sinks and turns a pick
 * into a switch of the output. A refresh goes from populateVAMenu() to readEntries() on the sound
 * server queue and back to insertMenuItems() on the main thread. A pick makes the same round trip
 * through changeToOutputDevice() and ends in another refresh, so the check marks show what the
 * server reports. Queued work guards the section with a QPointer but carries plain pointers to the
 * device manager and the preferred devices, so these two must outlive it.
 */
#include "recordui/sysaudio/VAOutputDeviceMenuSection.h"

#include "platform/audio/PulseConnection.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/Log.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAPreferredOutputDevices.h"
#include "sysaudio/VAVolumeChangeListener.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

#include <QAction>
#include <QMenu>

namespace {

const char *const kAccessibilityIdentifier = "output-device";

// Where the section starts: after the tagged action, or at the menu's top.
int sectionStart(const QMenu *menu)
{
    const QList<QAction *> actions = menu->actions();
    for (int index = 0; index < actions.size(); ++index) {
        // An action without the property gives an invalid QVariant, which toInt() turns into 0, so
        // it cannot match the tag.
        if (actions[index]->property(VAOutputDeviceMenuSection::kTagProperty).toInt() == VAOutputDeviceMenuSection::kSectionStartTag)
            return index + 1;
    }
    return 0;
}

} // namespace

VAOutputDeviceMenuSection::VAOutputDeviceMenuSection(QMenu *vaMenu, VAAudioDeviceManager &audioDevices,
                                                     VAPreferredOutputDevices *preferredDevices, QObject *parent)
    : QObject(parent)
    , m_vaMenu(vaMenu)
    , m_audioDevices(audioDevices)
    , m_preferredDevices(preferredDevices)
{
    QPointer<VAOutputDeviceMenuSection> self(this);
    // The id is left null instead of naming one device, since the section depends on all the
    // sinks.
    m_refreshNeededListener = std::make_unique<VAVolumeChangeListener>(AudioObjectID{}, [self] {
        if (self)
            self->populateVAMenu();
    });
    // Registered before the first read: a change of output that comes during that read then starts
    // a newer one.
    m_audioDevices.setOutputDeviceMenuSection(this);
    populateVAMenu();
}

VAOutputDeviceMenuSection::~VAOutputDeviceMenuSection()
{
    m_audioDevices.setOutputDeviceMenuSection(nullptr);
    m_refreshNeededListener.reset();
}

void VAOutputDeviceMenuSection::outputDeviceDidChange()
{
    // The menu may be changed on the main thread only, so the refresh is posted there whatever
    // thread the notification came on.
    QPointer<VAOutputDeviceMenuSection> self(this);
    DispatchQueue::main().async([self] {
        if (self)
            self->populateVAMenu();
    });
}

std::vector<VAOutputDeviceMenuSection::Entry> VAOutputDeviceMenuSection::entriesForDevice(const AudioDeviceInfo &info, AudioObjectID id,
                                                                                         bool isOutput)
{
    // An entry is checked only if its device is the output and its port the active one. For an
    // output device "Built-in" with an available active port "Speakers" and an unavailable
    // "Headphones", the result is one checked entry titled "Speakers" with "Built-in" as its tool
    // tip.
    std::vector<Entry> entries;
    const QString name = info.description.isEmpty() ? info.name : info.description;
    // Ports the server reports unavailable (nothing plugged in) cannot be picked.
    for (const AudioPort &port : info.ports) {
        if (port.available)
            entries.push_back(Entry{id, port.name, port.description.isEmpty() ? port.name : port.description, name,
                                    isOutput && port.name == info.activePort});
    }
    // Without an available port the device still gets an entry, so that it can be picked. The
    // missing port makes changeToOutputDevice() switch the device alone, and the empty tool tip
    // keeps its name from showing twice.
    if (entries.empty())
        entries.push_back(Entry{id, std::nullopt, name, QString(), isOutput});
    return entries;
}

std::vector<VAOutputDeviceMenuSection::Entry> VAOutputDeviceMenuSection::readEntries(const VAAudioDeviceManager &audioDevices)
{
    std::vector<Entry> entries;
    // Read once before the loop, so that all entries are compared with the same output device.
    const AudioObjectID output = audioDevices.outputDevice().GetObjectID();
    for (const AudioObjectID &id : CAHALAudioSystemObject().GetAudioDevices(AudioDeviceKind::Sink)) {
        const VAAudioDevice device(id);
        RunAndLogExceptions(__FILE__, __LINE__, __func__, [&] {
            // This leaves only the lambda; the loop goes on with the next sink. A device's entries
            // are added in one step after it has been read, so a read that throws leaves no
            // partial set.
            if (!device.CanBeRealOutputDevice())
                return;
            const std::vector<Entry> deviceEntries = entriesForDevice(device.GetInfo(), id, output == id);
            entries.insert(entries.end(), deviceEntries.begin(), deviceEntries.end());
        });
    }
    return entries;
}

// The server is read off the main thread; only the newest read fills the menu.
void VAOutputDeviceMenuSection::populateVAMenu()
{
    // Each refresh takes the next number. If refresh 5 starts while 4 is still reading, the result
    // of 4 finds m_populate at 5 and is dropped.
    const quint64 populate = ++m_populate;
    QPointer<VAOutputDeviceMenuSection> self(this);
    VAAudioDeviceManager *audioDevices = &m_audioDevices;
    soundServerQueue().async([self, populate, audioDevices] {
        std::vector<Entry> entries = readEntries(*audioDevices);
        DispatchQueue::main().async([self, populate, entries = std::move(entries)] {
            if (!self || self->m_populate != populate)
                return;
            self->insertMenuItems(entries);
        });
    });
}

void VAOutputDeviceMenuSection::insertMenuItems(const std::vector<Entry> &entries)
{
    if (!m_vaMenu)
        return;
    // The actions leave the menu at once but are deleted later, so one whose signal is still being
    // delivered stays valid until control is back in the event loop.
    for (QAction *item : m_outputDeviceMenuItems) {
        m_vaMenu->removeAction(item);
        item->deleteLater();
    }
    m_outputDeviceMenuItems.clear();
    // Each entry goes in at the section's start, so a later one ends up above an earlier one.
    const int start = sectionStart(m_vaMenu);
    // With start at 3, entries A, B and C end up as C, B, A from position 3 on. The action list is
    // fetched anew on each pass because it has grown by one; when the section starts at the menu's
    // end, the null pointer makes insertAction() append.
    for (const Entry &entry : entries) {
        QAction *item = createMenuItem(entry);
        const QList<QAction *> actions = m_vaMenu->actions();
        m_vaMenu->insertAction(start < actions.size() ? actions[start] : nullptr, item);
        m_outputDeviceMenuItems.push_back(item);
    }
    emit menuRebuilt();
}

QAction *VAOutputDeviceMenuSection::createMenuItem(const Entry &entry)
{
    const QString title = !entry.title.isEmpty() ? entry.title : entry.toolTip;
    // Indented under the section's heading, as the menu's other entries are not.
    auto *item = new QAction(QStringLiteral("    ") + title, this);
    item->setCheckable(true);
    item->setChecked(entry.checked);
    item->setToolTip(entry.toolTip);
    // The whole entry travels with the action, so a pick needs no lookup by position in a menu
    // that may have been rebuilt. This relies on the metatype declaration in the header.
    item->setData(QVariant::fromValue(entry));
    item->setObjectName(QLatin1StringView(kAccessibilityIdentifier));
    connect(item, &QAction::triggered, this, [this, item] { outputDeviceMenuItemSelected(item); });
    return item;
}

void VAOutputDeviceMenuSection::outputDeviceMenuItemSelected(QAction *item)
{
    // An action replaced by a rebuild lives on until its deferred deletion; a pick that still
    // arrives from it is ignored.
    if (std::find(m_outputDeviceMenuItems.begin(), m_outputDeviceMenuItems.end(), item) == m_outputDeviceMenuItems.end())
        return;
    const Entry entry = item->data().value<Entry>();
    // The check mark follows the device's state, never the click itself.
    item->setChecked(entry.checked);
    // Gives "Speakers (Built-in)" for a port and the title alone for a device without one.
    const QString deviceName = entry.toolTip.isEmpty() ? entry.title : QStringLiteral("%1 (%2)").arg(entry.title, entry.toolTip);
    changeToOutputDevice(entry, deviceName);
}

// The switch, and the test whether there is one to make, ask the server: off the main thread.
void VAOutputDeviceMenuSection::changeToOutputDevice(const Entry &entry, const QString &deviceName)
{
    QPointer<VAOutputDeviceMenuSection> self(this);
    VAAudioDeviceManager *audioDevices = &m_audioDevices;
    VAPreferredOutputDevices *preferred = m_preferredDevices;
    soundServerQueue().async([self, entry, deviceName, audioDevices, preferred] {
        // Another device is always a change. On the current device only a port other than the one
        // in use counts, so an entry without a port has nothing to do.
        const bool isCurrentDevice = audioDevices->isOutputDevice(entry.deviceID);
        const bool dataSourceChanged = entry.dataSourceID && !audioDevices->isOutputDataSource(*entry.dataSourceID);
        if (isCurrentDevice && !dataSourceChanged)
            return;
        // A new device is recorded as preferred with the switch (only once it is made, so that a
        // failed pick is never preferred); a port of the current one changes the port alone.
        Error error;
        if (!isCurrentDevice && preferred)
            error = preferred->changeOutputDeviceTo(entry.deviceID, entry.dataSourceID);
        else
            error = entry.dataSourceID ? audioDevices->setOutputDeviceWithID(entry.deviceID, *entry.dataSourceID, true)
                                       : audioDevices->setOutputDeviceWithID(entry.deviceID, true);
        // The refresh follows a failure too, so that the marks show the device that is really in
        // use.
        DispatchQueue::main().async([self, error, deviceName] {
            if (!self)
                return;
            if (error)
                self->reportFailedChange(deviceName);
            self->populateVAMenu();
        });
    });
}

void VAOutputDeviceMenuSection::reportFailedChange(const QString &deviceName)
{
    LOG_ERROR(QStringLiteral("Failed to set output device: %1").arg(deviceName));
    QKProgressHUD::showErrorAlertWithTitle(ZXLocalizedString(QStringLiteral("sysaudio_output_device_failed")).arg(deviceName),
                                           ZXLocalizedString(QStringLiteral("sysaudio_output_device_failed_info")), {},
                                           m_vaMenu ? m_vaMenu->window() : nullptr);
    emit outputDeviceChangeFailed(deviceName);
}
