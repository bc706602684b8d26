#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>

#include <memory>
#include <optional>

class QMenu;
class QPalette;
class QSystemTrayIcon;
class VAAudioDeviceManager;
class VAUserDefaults;
class VAVolumeChangeListener;

// A tray item whose icon is either the application's own or a wave icon (zero to
// three waves) that follows the virtual device's volume. The icons are drawn in the
// desktop theme's text colour, so they show on light and dark panels alike.
class VAStatusBarItem : public QObject
{
    Q_OBJECT
public:
    enum class Icon : qint64 { Application = 0, Volume = 1 };
    enum class VolumeIcon { ZeroWaves, OneWave, TwoWaves, ThreeWaves };

    // The colour of the tray glyphs on the desktop's palette: its text colour, light on a
    // dark theme and dark on a light one.
    static QColor glyphColourFor(const QPalette &palette);
    // What the virtual device's state shows.
    static VolumeIcon volumeIconFor(bool hasVolume, bool muted, float volume);

    VAStatusBarItem(QMenu *menu, VAAudioDeviceManager &audioDevices, VAUserDefaults &userDefaults, QObject *parent = nullptr);
    ~VAStatusBarItem() override;

    Icon icon() const { return m_icon; }
    void setIcon(Icon icon);

    // For tests: what the item shows now.
    QSystemTrayIcon *statusBarItem() const { return m_statusBarItem; }
    // Empty while the application icon shows.
    std::optional<VolumeIcon> shownVolumeIcon() const { return m_shownVolumeIcon; }
    bool looksDisabled() const { return m_looksDisabled; }
    QColor glyphColour() const { return m_glyphColour; }

signals:
    void iconUpdated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initIcons();
    void vaDeviceVolumeDidChange();
    void updateVolumeStatusBarIcon();
    void showVolumeIcon(VolumeIcon icon, bool hasVolume);

    VAAudioDeviceManager &m_audioDevices;
    VAUserDefaults &m_userDefaults;
    QColor m_glyphColour;
    QIcon m_fermataIcon;
    QIcon m_volumeIcons[4];
    QSystemTrayIcon *m_statusBarItem = nullptr;
    std::unique_ptr<VAVolumeChangeListener> m_volumeChangeListener;
    Icon m_icon = Icon::Application;
    std::optional<VolumeIcon> m_shownVolumeIcon;
    bool m_looksDisabled = false;
    quint64 m_update = 0; // the newest read of the device; older answers are dropped
};
