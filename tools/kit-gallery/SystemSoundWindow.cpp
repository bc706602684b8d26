#include "SystemSoundWindow.h"

#include "platform/audio/PulseConnection.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/SoundServerQueue.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "recordui/sysaudio/AudioVolumeSetViewController.h"
#include "sysaudio/VAAudioDeviceManager.h"
#include "recordui/sysaudio/VAOutputDeviceMenuSection.h"
#include "recordui/sysaudio/VAOutputVolumeMenuItem.h"
#include "recordui/sysaudio/VAStatusBarItem.h"
#include "uikit/QKStyledButtons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <atomic>

namespace {

constexpr auto kServerWait = std::chrono::seconds(5);
// Quit waits this long at most for reads of the sound server still under way.
constexpr int kQuitWaitMs = 5000;

// Whether this process asked the provider for the virtual device: only then is there
// anything to give back at quit.
std::atomic<bool> &setupStarted()
{
    static std::atomic<bool> started{false};
    return started;
}

} // namespace

SystemSoundWindow::SystemSoundWindow()
{
    setTitle(QStringLiteral("System sound"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(kMargin, 16, kMargin, kMargin);
    auto *top = new QHBoxLayout;
    m_status = new QLabel(QStringLiteral("Press \"System sound\" in the gallery to start."), content);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_status->setPalette(palette);
    m_trayImage = new QLabel(content);
    m_trayImage->setFixedSize(32, 32);
    m_trayImage->setToolTip(QStringLiteral("What the tray item shows"));
    m_trayImage->hide();
    top->addWidget(m_status, 1);
    top->addWidget(m_trayImage, 0, Qt::AlignTop);
    layout->addLayout(top, 1);

    // Fixed places from the bottom-left corner (see the header).
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(kSpacing);
    m_menuButton = new QVBorderedPlainButton(content);
    m_menuButton->setTitle(QStringLiteral("Sound menu"));
    m_sheetButton = new QVBorderedPlainButton(content);
    m_sheetButton->setTitle(QStringLiteral("Volume sheet"));
    for (QVBorderedPlainButton *button : {m_menuButton, m_sheetButton}) {
        button->setFixedSize(kButtonSize);
        // Kept in the layout while hidden, so that the other keeps its place.
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        button->hide();
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setContentViewController(content);
    setFixedSize(kSize);

    connect(m_menuButton, &QAbstractButton::clicked, this, [this] {
        if (m_menu)
            m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    connect(m_sheetButton, &QAbstractButton::clicked, this, [this] {
        // The dialog queue owns the sheet while it shows and deletes it when it closes.
        auto *sheet = new AudioVolumeSetViewController;
        sheet->showInWindow(this);
    });
}

SystemSoundWindow::~SystemSoundWindow()
{
    // The controls first: they read through the device manager until they are gone.
    if (!m_menu)
        return;
    if (const std::shared_ptr<VAAudioDeviceManager> manager = AudioDeviceProvider::shared().audioDeviceManager()) {
        manager->setOutputVolumeMenuItem(nullptr);
        manager->setOutputDeviceMenuSection(nullptr);
    }
    delete m_statusItem;
    delete m_section;
    delete m_menu;
}

void SystemSoundWindow::start()
{
    showWindow();
    if (m_started)
        return;
    m_started = true;
    m_status->setText(QStringLiteral("Starting the sound devices..."));
    setupStarted() = true;
    QPointer<SystemSoundWindow> self(this);
    soundServerQueue().async([self] {
        const Outcome outcome = bringUp();
        DispatchQueue::main().async([self, outcome] {
            if (self)
                self->finish(outcome);
        });
    });
}

// As the application's launch: the provider loads the virtual device where the user has
// agreed to it, then plays it through to the preferred real output and makes it the
// default output (the provider shows its own alerts where a step fails).
SystemSoundWindow::Outcome SystemSoundWindow::bringUp()
{
    if (!PulseConnection::shared().waitUntilReady(kServerWait))
        return {false, QStringLiteral("No sound server answers, so the tray item, the sound menu and the volume sheet "
                                      "cannot be shown. Start the sound server, then press \"System sound\" again.")};
    AudioDeviceProvider &provider = AudioDeviceProvider::shared();
    if (!provider.hasVAAudioDevice())
        return {false, QStringLiteral("The virtual sound device is not installed: Movira has not been allowed to add it to "
                                      "the sound server, or it could not be loaded. The system-sound controls need it.")};
    provider.setupDeviceManager();
    const std::shared_ptr<const VAAudioDeviceManager> manager = provider.audioDeviceManager();
    if (!manager || !provider.preferredOutputDevices() || manager->outputDevice().GetObjectID().isNull())
        return {false, QStringLiteral("The virtual sound device has no real output device to play through, so the "
                                      "system-sound controls cannot be shown.")};
    return {true, {}};
}

void SystemSoundWindow::finish(const Outcome &outcome)
{
    if (!outcome.ready) {
        LOG_WARN(QStringLiteral("%1: %2").arg(QLatin1String(__func__), outcome.message));
        m_status->setText(outcome.message);
        // Pressing the gallery's button again tries again.
        m_started = false;
        return;
    }
    showControls();
}

void SystemSoundWindow::showControls()
{
    AudioDeviceProvider &provider = AudioDeviceProvider::shared();
    // The controls refer to these: the window holds them for as long as it shows them.
    m_manager = provider.audioDeviceManager();
    m_preferred = provider.preferredOutputDevices();
    VAAudioDeviceManager *manager = m_manager.get();
    if (!manager) {
        m_status->setText(QStringLiteral("The audio device manager went away before the controls could be shown."));
        return;
    }
    m_menu = new QMenu;
    m_volumeItem = new VAOutputVolumeMenuItem(*manager, m_menu);
    m_menu->addAction(m_volumeItem);
    QAction *heading = m_menu->addSection(QStringLiteral("Output device"));
    heading->setProperty(VAOutputDeviceMenuSection::kTagProperty, VAOutputDeviceMenuSection::kSectionStartTag);
    m_section = new VAOutputDeviceMenuSection(m_menu, *manager, m_preferred.get());
    manager->setOutputVolumeMenuItem(m_volumeItem);
    manager->setOutputDeviceMenuSection(m_section);
    m_statusItem = new VAStatusBarItem(m_menu, *manager, provider.userDefaults());
    connect(m_statusItem, &VAStatusBarItem::iconUpdated, this, &SystemSoundWindow::updateTrayImage);
    updateTrayImage();

    m_status->setText(QSystemTrayIcon::isSystemTrayAvailable()
                          ? QStringLiteral("The tray item is up (its menu is the one below). The icon at the right is what it shows.")
                          : QStringLiteral("This desktop has no tray: the tray item's icon shows at the right, and its menu "
                                           "opens from the button below."));
    m_trayImage->show();
    m_menuButton->show();
    m_sheetButton->show();
}

void SystemSoundWindow::updateTrayImage()
{
    if (m_statusItem)
        m_trayImage->setPixmap(m_statusItem->statusBarItem()->icon().pixmap(32, 32));
}

void SystemSoundWindow::giveBackVirtualDevice()
{
    if (!setupStarted())
        return;
    // A set-up still under way finishes first; the controls' reads of the server end with it.
    const auto queued = soundServerQueue().mark();
    ShutdownSequence::waitDelivering([queued] { return queued->load(); },
                                     ShutdownSequence::Clock::now() + std::chrono::milliseconds(kQuitWaitMs));
    // It tells the exit watchdog that all is given back only when it is: otherwise the
    // watchdog tries again once the gallery has gone.
    AudioDeviceProvider::shared().resetAudioDeviceToDefault();
}
