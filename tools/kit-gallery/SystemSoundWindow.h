#pragma once

#include <memory>

#include "uikit/QVAlertNibWindowController.h"

#include <QPointer>

class QLabel;
class QMenu;
class QVBorderedPlainButton;
class VAOutputDeviceMenuSection;
class VAOutputVolumeMenuItem;
class VAStatusBarItem;

// The system-sound controls of the audio-device code: the tray item, the menu with the
// output volume and the output devices, and the volume sheet. They need the device
// manager with the virtual device, which the window brings up off the main thread the
// way the application does at launch; without a sound server or the virtual device it
// says why in place of the controls.
//
// The controls keep fixed places in a window of fixed size, so that a script can find them.
class SystemSoundWindow : public QVAlertNibWindowController
{
    Q_OBJECT
public:
    static constexpr QSize kSize{460, 230};
    static constexpr QSize kButtonSize{140, 30};
    static constexpr int kMargin = 24;
    static constexpr int kSpacing = 16;
    // Centres of the two buttons, from the window's bottom-left corner.
    static constexpr QPoint kMenuButtonFromBottomLeft{kMargin + kButtonSize.width() / 2, -(kMargin + kButtonSize.height() / 2)};
    static constexpr QPoint kSheetButtonFromBottomLeft{kMargin + kButtonSize.width() + kSpacing + kButtonSize.width() / 2,
                                                       -(kMargin + kButtonSize.height() / 2)};

    SystemSoundWindow();
    ~SystemSoundWindow() override;

    // Brings the device manager up, once per process; later calls only show the window.
    void start();
    // At quit, after every system-sound window is gone: gives the default output back and
    // takes the virtual device out of the sound server, as the application does at quit.
    static void giveBackVirtualDevice();

private:
    struct Outcome
    {
        bool ready = false;
        QString message;
    };
    static Outcome bringUp();
    void finish(const Outcome &outcome);
    void showControls();
    void updateTrayImage();

    QLabel *m_status = nullptr;
    QLabel *m_trayImage = nullptr;
    QVBorderedPlainButton *m_menuButton = nullptr;
    QVBorderedPlainButton *m_sheetButton = nullptr;
    QMenu *m_menu = nullptr; // owned: a menu has no parent widget
    VAOutputVolumeMenuItem *m_volumeItem = nullptr;
    VAOutputDeviceMenuSection *m_section = nullptr;
    std::shared_ptr<class VAAudioDeviceManager> m_manager;
    std::shared_ptr<class VAPreferredOutputDevices> m_preferred;
    VAStatusBarItem *m_statusItem = nullptr;
    bool m_started = false;
};
