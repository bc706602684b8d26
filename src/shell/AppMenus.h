#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class AppDelegate;
class GlobalHotKeyService;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The status (tray) item with its "StatusMenu", and the "DockMenu" model whose items
// the desktop entry's actions mirror (Linux has no dock). Items are QActions carrying
// their tag in data(); the menus follow the recording state that the record view
// controller reports, and the tray icon blinks with the recording's duration text.
//
// Where no tray host runs (QSystemTrayIcon::isSystemTrayAvailable() is false) the menus
// and the icon state still exist; the main window stays reachable through a new launch
// or the desktop actions.
//
// The application menu (the window menu bar's place on other desktops) holds the
// application's own actions: About, the update check, the settings, the log export and
// quit. It opens with a right click (or the menu key) on the main window.
class AppMenus : public QObject
{
    Q_OBJECT
public:
    enum Tag : int {
        StartItem = 100001,
        PauseItem = 100002,
        MainWindowItem = 100003,
        SettingsItem = 100004,
        ExitItem = 100005,
        AboutItem = 100006,
        CheckUpdateItem = 100007,
        ExportLogsItem = 100008,
    };
    enum class RecordingState { Idle = 0, Recording = 1, Paused = 2 };
    // The dynamic property of an item holding its image's name.
    static constexpr const char *kImageNameProperty = "imageName";

    AppMenus(AppDelegate &delegate, GlobalHotKeyService &hotKeys, QObject *parent = nullptr);
    ~AppMenus() override;

    // One new item per call, as the table of items says.
    QAction *createStartItem();
    QAction *createPauseItem();
    QAction *createMainWindowItem();
    QAction *createSettingsItem();
    QAction *createExitItem();
    QAction *createAboutItem();
    QAction *createCheckUpdateItem();
    QAction *createExportLogsItem();
    // The first item of `menu` with `tag`, or nullptr.
    static QAction *getItemFromMenu(QMenu *menu, int tag);
    static int tagOf(const QAction *item);

    void setupDockMenu();
    void setupStatusItem();
    QMenu *dockMenu() const { return m_dockMenu.get(); }
    QMenu *statusMenu() const { return m_statusMenu.get(); }
    QSystemTrayIcon *statusItem() const { return m_statusItem.get(); }
    // "ApplicationMenu": [about, update check, separator, settings, separator, export logs,
    // separator, quit]; built on first use.
    QMenu *applicationMenu();

    void updateRecordingState(int state);
    void updateRecordingStateInfo(const QVariantMap &info);

    // The status icon for a state and a duration text ("00:00:07" → "_1").
    static QString statusIconName(int state, const QString &duration);
    QString currentStatusIconName() const { return m_statusIconName; }
    // The tooltip of the tray icon: the name, and the time while recording.
    QString statusToolTip() const;

private:
    QAction *createItem(int tag, const QString &titleKey, const QString &imageName, const QString &shortcutKey,
                        void (AppDelegate::*action)());
    void setStatusIcon(const QString &name);

    AppDelegate &m_delegate;
    GlobalHotKeyService &m_hotKeys;
    std::unique_ptr<QMenu> m_dockMenu;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<QMenu> m_applicationMenu;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    QString m_statusIconName;
    RecordingState m_state = RecordingState::Idle;
    QString m_duration;
};
