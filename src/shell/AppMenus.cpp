/*
 * Builds the tray item with its menu, the dock menu model and the application menu, and keeps the
 * first three in step with the recording. Items with an action come from createItem(), which ties
 * them to a delegate method and stores a tag; later updates find them by that tag, because titles
 * change. updateRecordingState() alters the menu items and handles the return to idle, while
 * updateRecordingStateInfo() sets the tray icon for each reported duration. Both write m_state and
 * m_duration, which the tooltip reads, so these must be set before setStatusIcon() runs.
 */
#include "shell/AppMenus.h"

#include "shell/AppDelegate.h"
#include "shell/GlobalHotKeyService.h"
#include "shell/base/VersionUtil.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

const QString kIdleIcon = QStringLiteral("common_icon_statusItem");
// This image and the next alternate with the parity of the duration's last digit, which makes the
// icon blink; see statusIconName().
const QString kIcon0 = QStringLiteral("common_icon_statusItem_0");
const QString kIcon1 = QStringLiteral("common_icon_statusItem_1");

QIcon iconNamed(const QString &name)
{
    return QIcon(QKKitSettings::imageNamed(name));
}

// The item's image, by name (kept in the item's "imageName" property); empty: none.
void setItemImage(QAction *item, const QString &name)
{
    item->setProperty(AppMenus::kImageNameProperty, name);
    item->setIcon(name.isEmpty() ? QIcon() : iconNamed(name));
}

} // namespace

AppMenus::AppMenus(AppDelegate &delegate, GlobalHotKeyService &hotKeys, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_hotKeys(hotKeys)
{
}

// Defined here because the unique_ptr members need the complete QMenu and QSystemTrayIcon types,
// which the header only declares. Members go in reverse order, so the tray item is destroyed
// before the menu it points to.
AppMenus::~AppMenus() = default;

// A null item and an item without data, such as a separator, both give 0, which is no value of
// Tag, so a search for a real tag passes over separators.
int AppMenus::tagOf(const QAction *item)
{
    return item ? item->data().toInt() : 0;
}

QAction *AppMenus::getItemFromMenu(QMenu *menu, int tag)
{
    if (!menu)
        return nullptr;
    for (QAction *item : menu->actions())
        if (tagOf(item) == tag)
            return item;
    return nullptr;
}

QAction *AppMenus::createItem(int tag, const QString &titleKey, const QString &imageName, const QString &shortcutKey,
                              void (AppDelegate::*action)())
{
    // The item belongs to this object, not to the menu it is added to: QMenu::addAction() takes no
    // ownership of an existing action. Taking an item out of a menu therefore does not delete it.
    auto *item = new QAction(ZXLocalizedString(titleKey), this);
    item->setData(tag);
    item->setObjectName(titleKey);
    setItemImage(item, imageName);
    // Shown only: the global hot key does the work, wherever the focus is.
    item->setShortcutContext(Qt::WidgetShortcut);
    // The key sequence is read once, when the item is made; an empty key leaves the item without a
    // shortcut.
    if (!shortcutKey.isEmpty())
        item->setShortcut(m_hotKeys.shortcutForKey(shortcutKey).sequence());
    // The guarded pointer becomes null when the delegate is destroyed, so an item triggered after
    // that does nothing.
    QPointer<AppDelegate> delegate(&m_delegate);
    connect(item, &QAction::triggered, this, [delegate, action] {
        if (delegate)
            (delegate.data()->*action)();
    });
    return item;
}

QAction *AppMenus::createStartItem()
{
    // One item serves both start and stop: updateRecordingState() swaps its title and image, while
    // the tag, the object name and the action stay the same.
    return createItem(StartItem, QStringLiteral("menu_start_recording"), QStringLiteral("statsu_icon_start"),
                      GlobalHotKeyService::kStartShortcutKey, &AppDelegate::startOrStopRecordAction);
}

QAction *AppMenus::createPauseItem()
{
    return createItem(PauseItem, QStringLiteral("menu_pause_recording"), QStringLiteral("statsu_icon_pause"),
                      GlobalHotKeyService::kPauseShortcutKey, &AppDelegate::pauseOrResumeRecordAction);
}

QAction *AppMenus::createMainWindowItem()
{
    return createItem(MainWindowItem, QStringLiteral("menu_show_main_window"), QStringLiteral("status_icon_empty"),
                      GlobalHotKeyService::kMainWindowShortcutKey, &AppDelegate::showMainWindowAction);
}

QAction *AppMenus::createSettingsItem()
{
    return createItem(SettingsItem, QStringLiteral("menu_show_prefernces"), QStringLiteral("status_icon_empty"), {},
                      &AppDelegate::preferncesAction);
}

QAction *AppMenus::createExitItem()
{
    return createItem(ExitItem, QStringLiteral("menu_exit_app"), QStringLiteral("status_icon_empty"), {},
                      &AppDelegate::exitAction);
}

QAction *AppMenus::createAboutItem()
{
    return createItem(AboutItem, QStringLiteral("menu_about"), {}, {}, &AppDelegate::aboutAction);
}

QAction *AppMenus::createCheckUpdateItem()
{
    return createItem(CheckUpdateItem, QStringLiteral("menu_check_update"), {}, {}, &AppDelegate::checkUpdateAction);
}

QAction *AppMenus::createExportLogsItem()
{
    return createItem(ExportLogsItem, QStringLiteral("menu_export_logs"), {}, {}, &AppDelegate::exportLogsAction);
}

QMenu *AppMenus::applicationMenu()
{
    // Later calls return the same menu, which this object keeps owning; callers must not delete
    // it.
    if (m_applicationMenu)
        return m_applicationMenu.get();
    m_applicationMenu = std::make_unique<QMenu>();
    m_applicationMenu->setTitle(QStringLiteral("ApplicationMenu"));
    m_applicationMenu->setObjectName(QStringLiteral("ApplicationMenu"));
    m_applicationMenu->addAction(createAboutItem());
    m_applicationMenu->addAction(createCheckUpdateItem());
    m_applicationMenu->addSeparator();
    QAction *settings = createSettingsItem();
    // The creators shared with the tray menu give their items an image; it is cleared here so that
    // this menu shows titles only.
    setItemImage(settings, {});
    m_applicationMenu->addAction(settings);
    m_applicationMenu->addSeparator();
    m_applicationMenu->addAction(createExportLogsItem());
    m_applicationMenu->addSeparator();
    QAction *exit = createExitItem();
    setItemImage(exit, {});
    m_applicationMenu->addAction(exit);
    return m_applicationMenu.get();
}

void AppMenus::setupDockMenu()
{
    m_dockMenu = std::make_unique<QMenu>();
    m_dockMenu->setTitle(QStringLiteral("DockMenu"));
    m_dockMenu->setObjectName(QStringLiteral("DockMenu"));
    for (QAction *item : {createStartItem(), createMainWindowItem()}) {
        setItemImage(item, {}); // the dock menu shows titles only
        m_dockMenu->addAction(item);
    }
}

void AppMenus::setupStatusItem()
{
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setTitle(QStringLiteral("StatusMenu"));
    m_statusMenu->setObjectName(QStringLiteral("StatusMenu"));
    m_statusMenu->addAction(createStartItem());
    m_statusMenu->addAction(createMainWindowItem());
    m_statusMenu->addSeparator();
    m_statusMenu->addAction(createSettingsItem());
    m_statusMenu->addSeparator();
    m_statusMenu->addAction(createExitItem());

    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setContextMenu(m_statusMenu.get());
    // This must follow the creation of the tray item, since setStatusIcon() passes over a missing
    // one, and precede show(), since a tray icon without an image does not appear.
    setStatusIcon(kIdleIcon);
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is a plain click. Other reasons are ignored here; the context menu set above is
        // opened by the tray icon itself.
        if (reason == QSystemTrayIcon::Trigger)
            m_delegate.showMainWindowAction();
    });
    m_statusItem->show();
}

void AppMenus::setStatusIcon(const QString &name)
{
    // The name is kept even without a tray item, so currentStatusIconName() still answers.
    m_statusIconName = name;
    if (m_statusItem) {
        m_statusItem->setIcon(iconNamed(name));
        m_statusItem->setToolTip(statusToolTip());
    }
}

QString AppMenus::statusToolTip() const
{
    switch (m_state) {
    case RecordingState::Recording:
        return qk::formatLocalized(ZXLocalizedString(QStringLiteral("tray_tooltip_recording")), {m_duration});
    case RecordingState::Paused:
        return qk::formatLocalized(ZXLocalizedString(QStringLiteral("tray_tooltip_paused")), {m_duration});
    case RecordingState::Idle:
        break;
    }
    return VersionUtil::displayName();
}

void AppMenus::updateRecordingState(int state)
{
    // Any value other than 1 or 2 counts as idle, so casting to RecordingState below only yields
    // declared values.
    const bool running = state == int(RecordingState::Recording) || state == int(RecordingState::Paused);
    m_state = running ? RecordingState(state) : RecordingState::Idle;
    for (QMenu *menu : {m_dockMenu.get(), m_statusMenu.get()}) {
        if (!menu)
            continue;
        const bool status = menu == m_statusMenu.get();
        QAction *start = getItemFromMenu(menu, StartItem);
        QAction *pause = getItemFromMenu(menu, PauseItem);
        if (running) {
            // The pause item exists only while a recording runs or is paused. Repeated reports
            // find the one already there and only retitle it, so no second one is inserted.
            if (!pause) {
                pause = createPauseItem();
                if (!status)
                    setItemImage(pause, {});
                const QList<QAction *> items = menu->actions();
                // Inserted before the first item, so it leads the menu; with a null position
                // insertAction() appends, which covers an empty menu.
                menu->insertAction(items.isEmpty() ? nullptr : items.first(), pause);
            }
            const bool recording = state == int(RecordingState::Recording);
            pause->setText(ZXLocalizedString(recording ? QStringLiteral("menu_pause_recording") : QStringLiteral("menu_resume_recording")));
            if (status)
                setItemImage(pause, recording ? QStringLiteral("statsu_icon_pause") : QStringLiteral("status_icon_resume"));
            if (start) {
                start->setText(ZXLocalizedString(QStringLiteral("menu_stop_recording")));
                if (status)
                    setItemImage(start, QStringLiteral("statsu_icon_stop"));
            }
        } else {
            if (pause) {
                // Removal takes effect at once, so a new recording makes a fresh item even if this
                // one is not deleted yet. Deletion waits for the event loop because this call may
                // come from the item's own triggered signal.
                menu->removeAction(pause);
                pause->deleteLater();
            }
            if (start) {
                start->setText(ZXLocalizedString(QStringLiteral("menu_start_recording")));
                if (status)
                    setItemImage(start, QStringLiteral("statsu_icon_start"));
            }
        }
    }
    // Only the idle case sets the icon here; while running, icon and tooltip wait for the next
    // updateRecordingStateInfo(). The duration is cleared first because setStatusIcon() rebuilds
    // the tooltip.
    if (!running) {
        m_duration.clear();
        setStatusIcon(kIdleIcon);
    }
}

QString AppMenus::statusIconName(int state, const QString &duration)
{
    if (state == int(RecordingState::Recording)) {
        // Only the last character counts: "00:01:12" ends in 2, which is even, and gives kIcon0;
        // "00:01:13" gives kIcon1. An empty text or a last character that is no digit counts as 0,
        // hence kIcon0.
        const QChar last = duration.isEmpty() ? QChar(u'0') : duration.back();
        const int digit = last.isDigit() ? last.digitValue() : 0;
        return digit % 2 == 1 ? kIcon1 : kIcon0;
    }
    // Paused keeps one fixed image, whatever the duration, so the icon does not blink.
    if (state == int(RecordingState::Paused))
        return kIcon0;
    return kIdleIcon;
}

void AppMenus::updateRecordingStateInfo(const QVariantMap &info)
{
    const QString duration = info.value(QStringLiteral("duration")).toString();
    // A missing "state" entry reads as 0, which is idle.
    const int state = info.value(QStringLiteral("state")).toInt();
    // Idle leaves both members alone: resetting them is the work of updateRecordingState(). The
    // menus are not touched here either.
    if (state == int(RecordingState::Recording) || state == int(RecordingState::Paused)) {
        m_duration = duration;
        m_state = RecordingState(state);
    }
    setStatusIcon(statusIconName(state, duration));
}
