#include "settings_test_support.h"

#include "uikit/QKButton.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"

#include <QEnterEvent>
#include <QFile>
#include <QKeySequenceEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace settings_testing;

namespace {

TEST(SettingsWindowTest, TheSwitchesWriteTheirSettingsAtOnce)
{
    SettingsTestHome home;
    AppSettingsWindowController window(*home.settings);
    window.show();
    MouseSettingView *view = window.mouseSettingView();
    struct Case
    {
        QKCheckButton *box;
        bool (AppSettings::*read)() const;
        const char *key;
    };
    const Case cases[] = {
        {view->showMouseCheckBox(), &AppSettings::showCursor, AppSettings::kShowCursorKey},
        {view->hilightClickCheckBox(), &AppSettings::highlightClicks, AppSettings::kHighlightClicksKey},
        {view->animationClickCheckBox(), &AppSettings::animationClicks, AppSettings::kAnimationClicksKey},
        {view->showCountdownCheckBox(), &AppSettings::showCountDown, AppSettings::kShowCountDownKey},
    };
    for (const Case &c : cases) {
        const bool before = ((*home.settings).*c.read)();
        EXPECT_EQ(c.box->isSelected(), before) << c.key;
        for (bool expected : {!before, before}) {
            const QPointF inside(c.box->width() / 2.0, c.box->height() / 2.0);
            QEnterEvent enter(inside, c.box->mapTo(c.box->window(), inside), c.box->mapToGlobal(inside));
            QCoreApplication::sendEvent(c.box, &enter); // the pointer is over the box
            QTest::mouseClick(c.box, Qt::LeftButton);
            ASSERT_TRUE(testing_support::waitFor([&] { return ((*home.settings).*c.read)() == expected; })) << c.key;
            AppSettings reader = home.reread();
            EXPECT_EQ((reader.*c.read)(), expected) << c.key; // in "settings.plist" already
        }
    }
}

TEST(SettingsWindowTest, TheSwitchesShowTheStoredSettings)
{
    SettingsTestHome home;
    home.settings->setShowCursor(true);
    home.settings->setHighlightClicks(false);
    home.settings->setAnimationClicks(true);
    home.settings->setShowCountDown(false);
    AppSettingsWindowController window(*home.settings);
    EXPECT_TRUE(window.mouseSettingView()->showMouseCheckBox()->isSelected());
    EXPECT_FALSE(window.mouseSettingView()->hilightClickCheckBox()->isSelected());
    EXPECT_TRUE(window.mouseSettingView()->animationClickCheckBox()->isSelected());
    EXPECT_FALSE(window.mouseSettingView()->showCountdownCheckBox()->isSelected());
}

TEST(SettingsWindowTest, TheContainerChoiceFollowsTheVideoTypes)
{
    SettingsTestHome home;
    const QStringList types = AppSettings::availableVideoFileType();
    ASSERT_EQ(types.size(), 3);
    struct Case
    {
        QString current;
        int shownIndex;
        int chosen;
        QString stored;
    };
    const Case cases[] = {
        {types[1], 1, 2, types[2]},
        {types[2], 2, 2, types[2]},
        {QStringLiteral("com.apple.m4a-audio"), 0, 0, types[0]}, // not a video container: ".mov" shown, chosen stores it
        {QString(), 0, 1, types[1]},
    };
    for (const Case &c : cases) {
        home.settings->setFileType(c.current);
        AppSettingsWindowController window(*home.settings);
        QComboBox *menu = window.commonSettingView()->fileTypeMenu();
        EXPECT_EQ(menu->count(), 3);
        EXPECT_EQ(menu->itemText(0), QStringLiteral(".mov"));
        EXPECT_EQ(menu->currentIndex(), c.shownIndex) << c.current.toStdString();
        menu->setCurrentIndex(c.chosen);
        emit menu->activated(c.chosen);
        EXPECT_EQ(home.settings->fileType(), c.stored) << c.current.toStdString();
    }
}

TEST(SettingsWindowTest, TheFolderChooserStoresAWritableFolderOnly)
{
    SettingsTestHome home;
    const QString first = testing_support::makeTempDir(QStringLiteral("output-one"));
    home.settings->setOutputFilePath(first);
    AppSettingsWindowController window(*home.settings);
    CommonSettingView *view = window.commonSettingView();
    EXPECT_EQ(view->outputPathTextField()->text(), first);

    QString answer;
    QString askedAt;
    view->setFolderChooser([&](QWidget *, const QString &start) {
        askedAt = start;
        return answer;
    });
    // Cancelled: nothing changes.
    view->selectFolderButton()->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return !askedAt.isEmpty(); }));
    EXPECT_EQ(askedAt, first);
    EXPECT_EQ(home.settings->outputFilePath(), first);
    EXPECT_EQ(view->outputPathTextField()->text(), first);

    // Not a writable folder: refused with a message, the previous folder stays.
    const QString file = first + QStringLiteral("/a file.txt");
    QFile(file).open(QIODevice::WriteOnly);
    for (const QString &bad : {file, first + QStringLiteral("/missing")}) {
        answer = bad;
        view->selectOutputPathAction();
        EXPECT_EQ(view->folderMessageLabel()->text(), ZXLocalizedString(QStringLiteral("app_settings_folder_not_writable")));
        EXPECT_EQ(home.settings->outputFilePath(), first);
        EXPECT_EQ(home.reread().outputFilePath(), first);
        EXPECT_EQ(view->outputPathTextField()->text(), first);
    }

    // A writable folder is stored at once and shown.
    const QString second = testing_support::makeTempDir(QStringLiteral("output-two"));
    answer = second;
    view->selectOutputPathAction();
    EXPECT_TRUE(view->folderMessageLabel()->text().isEmpty());
    EXPECT_EQ(home.settings->outputFilePath(), second);
    EXPECT_EQ(home.reread().outputFilePath(), second);
    EXPECT_EQ(view->outputPathTextField()->text(), second);
}

TEST(SettingsWindowTest, TheSideButtonsScrollToTheTopAndTheBottom)
{
    SettingsTestHome home;
    AppSettingsWindowController window(*home.settings);
    window.show();
    QScrollBar *bar = window.listScrollView()->verticalScrollBar();
    ASSERT_TRUE(testing_support::waitFor([&] { return bar->maximum() > 0; }));
    EXPECT_TRUE(window.commonSettingButton()->isSelected());
    EXPECT_FALSE(window.hotkeySettingButton()->isSelected());
    EXPECT_EQ(bar->value(), 0);
    for (int round = 0; round < 2; ++round) { // pressing a button again scrolls again
        window.hotkeySettingButton()->click();
        ASSERT_TRUE(testing_support::waitFor([&] { return bar->value() == bar->maximum(); }));
        EXPECT_TRUE(window.hotkeySettingButton()->isSelected());
        EXPECT_FALSE(window.commonSettingButton()->isSelected());
        bar->setValue(bar->maximum() / 2);
        window.hotkeySettingAction();
        EXPECT_EQ(bar->value(), bar->maximum());
        window.commonSettingButton()->click();
        ASSERT_TRUE(testing_support::waitFor([&] { return bar->value() == 0; }));
        EXPECT_TRUE(window.commonSettingButton()->isSelected());
        EXPECT_FALSE(window.hotkeySettingButton()->isSelected());
    }
    // The hot keys are in view at the bottom.
    window.hotkeySettingAction();
    const QRect visible(QPoint(0, bar->value()), window.listScrollView()->viewport()->size());
    EXPECT_TRUE(visible.contains(window.hotkeySettingView()->geometry().center()));
}

TEST(ShortcutRecorderTest, ARecordedShortcutNeedsAModifierAndAFreeKey)
{
    SettingsTestHome home;
    FakeShortcutStore fake;
    const QKeySequence previous(Qt::ControlModifier | Qt::AltModifier | Qt::Key_1);
    fake.stored[QStringLiteral("startShortcut")] = previous;
    fake.heldElsewhere << QKeySequence(Qt::ControlModifier | Qt::Key_Q);
    ShortcutRecorderView recorder(QStringLiteral("startShortcut"));
    recorder.setStore(fake.store());
    EXPECT_EQ(recorder.editor()->keySequence(), previous);
    EXPECT_TRUE(recorder.editor()->isEnabled());

    using Outcome = ShortcutRecorderView::Outcome;
    struct Case
    {
        QKeySequence typed;
        Outcome outcome;
        QKeySequence inForce;
        QString messageKey;
    };
    const QKeySequence chosen(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_R);
    const Case cases[] = {
        {QKeySequence(Qt::Key_R), Outcome::NeedsModifier, previous, QStringLiteral("app_settings_hotkey_needs_modifier")},
        {QKeySequence(Qt::ShiftModifier | Qt::Key_R), Outcome::NeedsModifier, previous,
         QStringLiteral("app_settings_hotkey_needs_modifier")},
        {QKeySequence(Qt::ControlModifier | Qt::Key_Q), Outcome::Conflict, previous,
         QStringLiteral("app_settings_hotkey_conflict")},
        {chosen, Outcome::Stored, chosen, QString()},
        {chosen, Outcome::Unchanged, chosen, QString()},
        {QKeySequence(Qt::MetaModifier | Qt::Key_F5), Outcome::Stored, QKeySequence(Qt::MetaModifier | Qt::Key_F5), QString()},
        {QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key_F9), QKeyCombination(Qt::Key_X)), Outcome::Stored, QKeySequence(Qt::AltModifier | Qt::Key_F9),
         QString()}, // only the first combination counts
    };
    for (const Case &c : cases) {
        EXPECT_EQ(recorder.recordShortcut(c.typed), c.outcome) << c.typed.toString().toStdString();
        EXPECT_EQ(recorder.shortcut(), c.inForce) << c.typed.toString().toStdString();
        EXPECT_EQ(fake.stored[QStringLiteral("startShortcut")], c.inForce) << c.typed.toString().toStdString();
        EXPECT_EQ(recorder.editor()->keySequence(), c.inForce);
        EXPECT_EQ(recorder.messageLabel()->text(), c.messageKey.isEmpty() ? QString() : ZXLocalizedString(c.messageKey));
    }
    // The refused key was tried, then the previous shortcut grabbed again.
    ASSERT_GE(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls.at(0).second, QKeySequence(Qt::ControlModifier | Qt::Key_Q));
    EXPECT_EQ(fake.calls.at(1).second, previous);
}

TEST(ShortcutRecorderTest, TypingIntoTheRecorderAppliesTheFirstCombination)
{
    SettingsTestHome home;
    FakeShortcutStore fake;
    AppSettingsWindowController::setDefaultShortcutStore(fake.store());
    AppSettingsWindowController window(*home.settings);
    AppSettingsWindowController::setDefaultShortcutStore({});
    ShortcutRecorderView *recorder = window.hotkeySettingView()->pauseShortView();
    EXPECT_EQ(recorder->defaultsKey(), QStringLiteral("pauseShortcut"));
    window.show();
    recorder->editor()->setFocus();
    QTest::keyClick(recorder->editor(), Qt::Key_7, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(testing_support::waitFor([&] { return fake.stored.count(QStringLiteral("pauseShortcut")) == 1; }));
    EXPECT_EQ(fake.stored[QStringLiteral("pauseShortcut")], QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_7));
    EXPECT_EQ(fake.stored.count(QStringLiteral("startShortcut")), 0u);
}

TEST(ShortcutRecorderTest, WithoutTheHotKeyServiceTheRecordersStayDisabled)
{
    SettingsTestHome home;
    AppSettingsWindowController window(*home.settings);
    for (ShortcutRecorderView *recorder : {window.hotkeySettingView()->startShortcutView(),
                                           window.hotkeySettingView()->pauseShortView(),
                                           window.hotkeySettingView()->mainWindowShortcutView()}) {
        EXPECT_FALSE(recorder->editor()->isEnabled());
        EXPECT_EQ(recorder->recordShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_5)),
                  ShortcutRecorderView::Outcome::NoStore);
    }
}

} // namespace
