// The tray and dock menus following the recording state, and the blinking tray icon.
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/X11HotKey.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "shell/GlobalHotKeyService.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

// One expected menu entry. With tag 0 only the separator check runs, and the title and image are
// ignored.
struct Item
{
    int tag; // 0: separator
    const char *titleKey;
    const char *image; // "" for none
};

// Reads the image name from a property on the action, because a loaded icon cannot be compared by
// name. An action without the property gives an empty string.
QString imageOf(const QAction *item)
{
    return item->property(AppMenus::kImageNameProperty).toString();
}

// Builds a delegate with both menus on in-memory settings. Member order matters: the service is
// constructed from the defaults and the grabber, so they come before it, and the delegate is
// destroyed first, while the service it was given still exists.
class AppMenusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The service and its default shortcuts are set before the menus are made, because an item
        // takes its shortcut when it is created.
        m_delegate.setHotKeys(&m_service);
        m_service.registerDefaults(GlobalHotKeyService::defaultShortcuts());
        m_delegate.setupDockMenu();
        m_delegate.setupStatusItem();
    }

    AppMenus &menus() { return *m_delegate.menus(); }

    // Compares a menu with the expected items: tags, titles and (where given) images.
    void expectMenu(QMenu *menu, const std::vector<Item> &expected, bool withImages, const char *step)
    {
        const QList<QAction *> items = menu->actions();
        // A wrong count ends this helper at once, which keeps the indexing below within the list.
        // The calling test still goes on to its next step.
        ASSERT_EQ(items.size(), qsizetype(expected.size())) << step << " " << menu->title().toStdString();
        for (size_t i = 0; i < expected.size(); ++i) {
            QAction *item = items.at(qsizetype(i));
            if (expected[i].tag == 0) {
                EXPECT_TRUE(item->isSeparator()) << step << " #" << i;
                continue;
            }
            EXPECT_EQ(AppMenus::tagOf(item), expected[i].tag) << step << " #" << i;
            EXPECT_EQ(item->text(), ZXLocalizedString(QString::fromLatin1(expected[i].titleKey))) << step << " #" << i;
            // Without images the name must be empty, so a dock item that carries an image name
            // fails here.
            EXPECT_EQ(imageOf(item), withImages ? QString::fromLatin1(expected[i].image) : QString()) << step << " #" << i;
        }
    }

    UserDefaults m_defaults; // in memory
    X11HotKey m_grabber;     // no X display here: nothing is grabbed
    GlobalHotKeyService m_service{m_defaults, m_grabber};
    AppDelegate m_delegate;
};

} // namespace

TEST_F(AppMenusTest, TheMenusFollowTheRecordingStateSequence)
{
    // Start and stop share one tag, as do pause and resume: the tag names the action's role, while
    // the title and image follow the state. The image names must stay spelled exactly as here,
    // since they are compared as text.
    const Item start{AppMenus::StartItem, "menu_start_recording", "statsu_icon_start"};
    const Item stop{AppMenus::StartItem, "menu_stop_recording", "statsu_icon_stop"};
    const Item pause{AppMenus::PauseItem, "menu_pause_recording", "statsu_icon_pause"};
    const Item resume{AppMenus::PauseItem, "menu_resume_recording", "status_icon_resume"};
    const Item mainWindow{AppMenus::MainWindowItem, "menu_show_main_window", "status_icon_empty"};
    const Item settings{AppMenus::SettingsItem, "menu_show_prefernces", "status_icon_empty"};
    const Item exit{AppMenus::ExitItem, "menu_exit_app", "status_icon_empty"};
    const Item separator{0, "", ""};

    struct Step
    {
        int state;
        std::vector<Item> dock;
        std::vector<Item> status;
        const char *name;
    };
    // State 0 is idle, 1 recording and 2 paused. States 1 and 0 each appear twice, so the menus
    // are also checked when they return to an earlier state and must not keep items from the one
    // before.
    const Step steps[] = {
        {0, {start, mainWindow}, {start, mainWindow, separator, settings, separator, exit}, "launch"},
        {1, {pause, stop, mainWindow}, {pause, stop, mainWindow, separator, settings, separator, exit}, "recording"},
        {2, {resume, stop, mainWindow}, {resume, stop, mainWindow, separator, settings, separator, exit}, "paused"},
        {1, {pause, stop, mainWindow}, {pause, stop, mainWindow, separator, settings, separator, exit}, "resumed"},
        {0, {start, mainWindow}, {start, mainWindow, separator, settings, separator, exit}, "stopped"},
    };
    EXPECT_EQ(menus().dockMenu()->title(), QStringLiteral("DockMenu"));
    EXPECT_EQ(menus().statusMenu()->title(), QStringLiteral("StatusMenu"));
    for (const Step &step : steps) {
        // The launch step checks the menus just as SetUp left them, before any state update has
        // been made.
        if (std::string(step.name) != "launch")
            m_delegate.updateRecordingState(step.state);
        expectMenu(menus().dockMenu(), step.dock, false, step.name);
        expectMenu(menus().statusMenu(), step.status, true, step.name);
    }
    // The steps above change only the state and pass no duration, and after the last one the idle
    // icon is in place.
    EXPECT_EQ(menus().currentStatusIconName(), QStringLiteral("common_icon_statusItem"));
}

TEST_F(AppMenusTest, TheStatusIconBlinksWithTheDurationText)
{
    struct Case
    {
        int state;
        const char *duration;
        const char *icon;
    };
    // While recording, the icon follows the last digit of the time: 7 is odd and gives _1, while 8
    // and the 0 of 00:01:00 are even and give _0. An empty text also gives _0. Paused stays on _0
    // even at 7, and states 0 and 3 show the idle icon.
    const Case cases[] = {
        {1, "00:00:07", "common_icon_statusItem_1"}, {1, "00:00:08", "common_icon_statusItem_0"},
        {1, "00:01:00", "common_icon_statusItem_0"}, {1, "", "common_icon_statusItem_0"},
        {2, "00:00:07", "common_icon_statusItem_0"}, {0, "00:00:07", "common_icon_statusItem"},
        {3, "00:00:07", "common_icon_statusItem"},
    };
    m_delegate.updateRecordingState(1);
    for (const Case &c : cases) {
        m_delegate.updateRecordingStateInfo({{QStringLiteral("duration"), QString::fromLatin1(c.duration)}, {QStringLiteral("state"), c.state}});
        EXPECT_EQ(menus().currentStatusIconName(), QString::fromLatin1(c.icon)) << c.state << " " << c.duration;
    }
    // The recording's end brings the idle icon back.
    m_delegate.updateRecordingStateInfo({{QStringLiteral("duration"), QStringLiteral("00:00:09")}, {QStringLiteral("state"), 1}});
    // The update just before, with an odd 9 while recording, has moved the icon off idle, so the
    // idle name below can only come from this call.
    m_delegate.updateRecordingState(0);
    EXPECT_EQ(menus().currentStatusIconName(), QStringLiteral("common_icon_statusItem"));
}

TEST_F(AppMenusTest, TheTrayTooltipCarriesTheRecordingTime)
{
    m_delegate.updateRecordingState(1);
    m_delegate.updateRecordingStateInfo({{QStringLiteral("duration"), QStringLiteral("00:01:02")}, {QStringLiteral("state"), 1}});
    EXPECT_TRUE(menus().statusItem()->toolTip().contains(QStringLiteral("00:01:02")));
    // Ending the recording must also take the old time out of the tooltip, not just stop updating
    // it.
    m_delegate.updateRecordingState(0);
    EXPECT_FALSE(menus().statusItem()->toolTip().contains(QStringLiteral("00:01:02")));
}

TEST_F(AppMenusTest, ItemsShowTheStoredShortcutsAndPostTheirNotifications)
{
    // A stored shortcut wins over the default; the menus made after it show it.
    m_service.setShortcut(GlobalHotKeyService::kStartShortcutKey, {Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier});
    // The fixture's own menus were built before the shortcut was stored, so a new set is made to
    // pick it up.
    AppMenus fresh(m_delegate, m_service);
    QAction *startItem = fresh.createStartItem();
    EXPECT_EQ(startItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
    // Nothing was stored for this item, so it shows the registered default. The exit item below
    // has no shortcut at all.
    EXPECT_EQ(fresh.createMainWindowItem()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+3")));
    EXPECT_TRUE(fresh.createExitItem()->shortcut().isEmpty());

    QStringList posted;
    QObject context;
    // The empty name subscribes to notifications of whatever name, so comparing the whole list
    // also proves that nothing else was posted and that the order is right.
    NotificationCenter::defaultCenter().addObserver({}, &context, [&](const Notification &n) { posted << n.name; });
    startItem->trigger();
    fresh.createPauseItem()->trigger();
    EXPECT_EQ(posted, (QStringList{QStringLiteral("kNotificationHotkeyStartOrStopRecordAction"),
                                   QStringLiteral("kNotificationHotkeyPauseOrResumeRecordAction")}));
}

TEST_F(AppMenusTest, AnUnreadableStoredShortcutGivesNoKeyEquivalent)
{
    // Writes the raw value straight to the defaults, since setShortcut takes a key and modifiers
    // and could not store such text. Creating the item must still succeed, only without a
    // shortcut.
    m_defaults.setObject(QStringLiteral("not a shortcut"), GlobalHotKeyService::kPauseShortcutKey);
    AppMenus fresh(m_delegate, m_service);
    EXPECT_TRUE(fresh.createPauseItem()->shortcut().isEmpty());
}

TEST_F(AppMenusTest, EveryImageTheMenusNameExists)
{
    // Looks up the names used by the two tests above, so a renamed or absent image fails here even
    // though those tests compare only text.
    for (const char *name : {"statsu_icon_start", "statsu_icon_stop", "statsu_icon_pause", "status_icon_resume",
                             "status_icon_empty", "common_icon_statusItem", "common_icon_statusItem_0",
                             "common_icon_statusItem_1"})
        EXPECT_FALSE(QKKitSettings::imageNamed(QString::fromLatin1(name)).isNull()) << name;
}

TEST_F(AppMenusTest, DesktopActionsPostTheirNotificationsAndPauseWaitsForARecording)
{
    QStringList posted;
    QObject context;
    NotificationCenter::defaultCenter().addObserver({}, &context, [&](const Notification &n) { posted << n.name; });
    // No recording state has been set yet, so the pause action is dropped rather than kept for
    // later: the final list holds a single pause entry, from the call made in state 1.
    m_delegate.handleLaunchArguments({QStringLiteral("--action"), QStringLiteral("pause-resume")});
    EXPECT_TRUE(posted.isEmpty()) << "pause while idle did something";
    m_delegate.handleLaunchArguments({QStringLiteral("--action"), QStringLiteral("start-stop")});
    m_delegate.updateRecordingState(1);
    // The action is also accepted joined to its option with an equals sign. The unknown action
    // that follows must post nothing.
    m_delegate.handleLaunchArguments({QStringLiteral("--action=pause-resume")});
    m_delegate.handleLaunchArguments({QStringLiteral("--action"), QStringLiteral("no-such-action")});
    EXPECT_EQ(posted, (QStringList{QStringLiteral("kNotificationHotkeyStartOrStopRecordAction"),
                                   QStringLiteral("kNotificationHotkeyPauseOrResumeRecordAction")}));
}
