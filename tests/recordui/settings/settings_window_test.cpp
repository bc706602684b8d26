/*
 * Drives the settings window and its shortcut recorders through their widgets and checks the
 * outcome in the live AppSettings object, in the widgets and, for the switches and the output
 * folder, in the settings file read afresh. Each test builds its own SettingsTestHome before any
 * window, because that sets the home folders, the language and the settings file the window works
 * on. Most shortcut tests put a FakeShortcutStore behind the recorders; its stored map, call list
 * and event list show what the recorder asked for and in which order. The fake has to outlive the
 * windows that use it, since the functions of its store capture its address.
 */
#include "settings_test_support.h"

#include "uikit/QKButton.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/QVComboBox.h"

#include <QEnterEvent>
#include <QFile>
#include <QKeySequenceEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace settings_testing;

namespace {

// Clicks each box twice, to the opposite of its starting value and then back, so both directions
// are tried whatever the default is: a box that starts on goes through false, then true.
TEST(SettingsWindowTest, TheSwitchesWriteTheirSettingsAtOnce)
{
    SettingsTestHome home;
    AppSettingsWindowController window(*home.settings);
    window.show();
    MouseSettingView *view = window.mouseSettingView();
    struct Case
    {
        QKCheckButton *box;
        // A pointer to the getter lets one loop put the same question to the live settings and to
        // a fresh reader of the file.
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
            // The enter event takes the same point three times: within the box, within its window
            // and on the screen.
            const QPointF inside(c.box->width() / 2.0, c.box->height() / 2.0);
            QEnterEvent enter(inside, c.box->mapTo(c.box->window(), inside), c.box->mapToGlobal(inside));
            QCoreApplication::sendEvent(c.box, &enter); // the pointer is over the box
            QTest::mouseClick(c.box, Qt::LeftButton);
            // An assertion and not an expectation, because the second round starts from the value
            // the first one left.
            ASSERT_TRUE(testing_support::waitFor([&] { return ((*home.settings).*c.read)() == expected; })) << c.key;
            // A second AppSettings on the same path has to get the value from the file, so a
            // switch that changed only the object in memory fails here.
            AppSettings reader = home.reread();
            EXPECT_EQ((reader.*c.read)(), expected) << c.key; // in "settings.plist" already
        }
    }
}

// The opposite direction of the test above. The values alternate between on and off, so two
// neighbouring boxes wired to each other's setting would be noticed, as would a box that always
// starts the same way.
TEST(SettingsWindowTest, TheSwitchesShowTheStoredSettings)
{
    SettingsTestHome home;
    home.settings->setShowCursor(true);
    home.settings->setHighlightClicks(false);
    home.settings->setAnimationClicks(true);
    home.settings->setShowCountDown(false);
    // Built after the four setters on purpose: what is checked is the state a new window picks up.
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
    // Guards the types[2] below, which would otherwise read past the end of a shorter list.
    ASSERT_EQ(types.size(), 3);
    struct Case
    {
        QString current;
        int shownIndex;
        int chosen;
        QString stored;
    };
    // In the first row types[1] is stored, so row 1 is shown; row 2 is then chosen and types[2]
    // must be stored. The second row chooses what is already shown and must keep it. The last two
    // start from a value that is in no row and fall back to row 0.
    const Case cases[] = {
        {types[1], 1, 2, types[2]},
        {types[2], 2, 2, types[2]},
        {QStringLiteral("com.apple.m4a-audio"), 0, 0, types[0]}, // not a video container: ".mov" shown, chosen stores it
        {QString(), 0, 1, types[1]},
    };
    for (const Case &c : cases) {
        home.settings->setFileType(c.current);
        // A new window for each case, after the type is set, since the row shown at opening is
        // part of the check.
        AppSettingsWindowController window(*home.settings);
        QVSettingsComboBox *menu = window.commonSettingView()->fileTypeMenu();
        // The titles stand in the order of availableVideoFileType(), which is what lets one index
        // serve for both the row and the stored type.
        EXPECT_EQ(menu->itemTitleArray(), (QStringList{QStringLiteral(".mov"), QStringLiteral(".mp4"), QStringLiteral(".m4v")}));
        EXPECT_EQ(menu->indexOfSelectedItem(), c.shownIndex) << c.current.toStdString();
        EXPECT_EQ(menu->shownTitle(), menu->itemTitleArray().at(c.shownIndex));
        menu->selectItemAtIndex(c.chosen);
        emit menu->action(menu); // what choosing the row in the selector's menu sends
        EXPECT_EQ(home.settings->fileType(), c.stored) << c.current.toStdString();
    }
}

// The chooser's three kinds of answer in turn: none, an unusable path, a usable folder. The order
// matters, because the refusals must leave the first folder in place and the final success must
// also clear their message.
TEST(SettingsWindowTest, TheFolderChooserStoresAWritableFolderOnly)
{
    SettingsTestHome home;
    const QString first = testing_support::makeTempDir(QStringLiteral("output-one"));
    home.settings->setOutputFilePath(first);
    AppSettingsWindowController window(*home.settings);
    CommonSettingView *view = window.commonSettingView();
    EXPECT_EQ(view->outputPathTextField()->text(), first);

    // Both strings are captured by reference, so assigning a new answer changes what the next call
    // of the chooser returns without installing it again. The empty string stands for a cancelled
    // dialog.
    QString answer;
    QString askedAt;
    view->setFolderChooser([&](QWidget *, const QString &start) {
        askedAt = start;
        return answer;
    });
    // Cancelled: nothing changes.
    view->selectFolderButton()->click();
    // The chooser fills askedAt from the setting, which is not empty here, so a filled string
    // proves that the click reached it. Without this the checks for "nothing changed" would pass
    // on a button that does nothing.
    ASSERT_TRUE(testing_support::waitFor([&] { return !askedAt.isEmpty(); }));
    EXPECT_EQ(askedAt, first);
    EXPECT_EQ(home.settings->outputFilePath(), first);
    EXPECT_EQ(view->outputPathTextField()->text(), first);

    // Not a writable folder: refused with a message, the previous folder stays.
    const QString file = first + QStringLiteral("/a file.txt");
    // Creates an empty file; the temporary QFile closes it at the end of the statement. The path
    // exists but is no folder, while the second path of the loop does not exist.
    QFile(file).open(QIODevice::WriteOnly);
    for (const QString &bad : {file, first + QStringLiteral("/missing")}) {
        answer = bad;
        // Called directly instead of through the button, so the result can be checked at once,
        // with no wait.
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
    // Until the layout gives the list something to scroll, the maximum is 0 and top and bottom are
    // the same position, so the checks below would prove nothing.
    ASSERT_TRUE(testing_support::waitFor([&] { return bar->maximum() > 0; }));
    EXPECT_TRUE(window.commonSettingButton()->isSelected());
    EXPECT_FALSE(window.hotkeySettingButton()->isSelected());
    EXPECT_EQ(bar->value(), 0);
    for (int round = 0; round < 2; ++round) { // pressing a button again scrolls again
        window.hotkeySettingButton()->click();
        ASSERT_TRUE(testing_support::waitFor([&] { return bar->value() == bar->maximum(); }));
        EXPECT_TRUE(window.hotkeySettingButton()->isSelected());
        EXPECT_FALSE(window.commonSettingButton()->isSelected());
        // Moves the list away while the hot key button is still the selected one, so the next call
        // has to scroll although the selection does not change.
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
    // The part of the scrolled content now in view, in the content's own coordinates: with the bar
    // at 300 and a viewport 400 high it covers rows 300 to 699. Only the centre of the hot key
    // view has to lie in it, so a view taller than the viewport can still pass.
    const QRect visible(QPoint(0, bar->value()), window.listScrollView()->viewport()->size());
    EXPECT_TRUE(visible.contains(window.hotkeySettingView()->geometry().center()));
}

// One recorder goes through the cases in order and carries its state along: the shortcut stored by
// the fifth row is the reason the sixth, typing the same again, is Unchanged.
TEST(ShortcutRecorderTest, ARecordedShortcutNeedsAModifierAndAFreeKey)
{
    SettingsTestHome home;
    FakeShortcutStore fake;
    const QKeySequence previous(Qt::ControlModifier | Qt::AltModifier | Qt::Key_1);
    // Filled before setStore(), because the editor is expected to show the stored shortcut right
    // after it.
    fake.stored[QStringLiteral("startShortcut")] = previous;
    // The fake logs a request for this key and then answers false without storing it, as when
    // another program has it.
    fake.heldElsewhere << QKeySequence(Qt::ControlModifier | Qt::Key_Q);
    const QKeySequence pauses(Qt::ControlModifier | Qt::AltModifier | Qt::Key_2);
    fake.stored[QStringLiteral("pauseShortcut")] = pauses;
    ShortcutRecorderView recorder(QStringLiteral("startShortcut"));
    recorder.setStore(fake.store());
    EXPECT_EQ(recorder.editor()->keySequence(), previous);
    EXPECT_TRUE(recorder.editor()->isEnabled());

    using Outcome = ShortcutRecorderView::Outcome;
    struct Case
    {
        QKeySequence typed;
        Outcome outcome;
        // What the recorder, the store and the editor must all agree on after the attempt, whether
        // it was taken or refused.
        QKeySequence inForce;
        QString messageKey;
    };
    const QKeySequence chosen(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_R);
    // Shift alone does not count as a modifier, while Control, Alt and Meta do. In the last row
    // Alt+F9 followed by X is typed and Alt+F9 alone is stored.
    const Case cases[] = {
        {QKeySequence(Qt::Key_R), Outcome::NeedsModifier, previous, QStringLiteral("app_settings_hotkey_needs_modifier")},
        {QKeySequence(Qt::ShiftModifier | Qt::Key_R), Outcome::NeedsModifier, previous,
         QStringLiteral("app_settings_hotkey_needs_modifier")},
        {QKeySequence(Qt::ControlModifier | Qt::Key_Q), Outcome::Conflict, previous,
         QStringLiteral("app_settings_hotkey_conflict")},
        {pauses, Outcome::UsedByAnotherAction, previous, QStringLiteral("app_settings_hotkey_in_use")},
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
        // An empty key means an empty label, so the rows that store something also prove that the
        // message of the refusal before them is gone.
        EXPECT_EQ(recorder.messageLabel()->text(), c.messageKey.isEmpty() ? QString() : ZXLocalizedString(c.messageKey));
    }
    // The refused key was tried, then the previous shortcut grabbed again; the one another
    // action uses was never handed to the store.
    ASSERT_GE(fake.calls.size(), 2);
    // Index 0 is the refused Ctrl+Q although two rows come before it: those lack a modifier and
    // never reach the store.
    EXPECT_EQ(fake.calls.at(0).second, QKeySequence(Qt::ControlModifier | Qt::Key_Q));
    EXPECT_EQ(fake.calls.at(1).second, previous);
    for (const auto &call : std::as_const(fake.calls))
        EXPECT_NE(call.second, pauses);
    EXPECT_EQ(fake.stored[QStringLiteral("pauseShortcut")], pauses);
}

// Keys as a keyboard gives them: each press and release on its own, with the modifiers
// held at that moment.
struct KeyStep
{
    bool press;
    Qt::Key key;
    // Pressing Control on its own therefore already carries ControlModifier, and releasing it as
    // the last key still does.
    Qt::KeyboardModifiers held; // after a press, before a release
};

// All cases use the same field, so each begins with the shortcut the one before left: Ctrl+Alt+7,
// then 8, then 7 again, and the refused Ctrl+Alt+1 leaves 7 in force.
TEST(ShortcutRecorderTest, TypingIntoTheRecorderRecordsExactlyTheCombinationTyped)
{
    SettingsTestHome home;
    FakeShortcutStore fake;
    fake.stored[QStringLiteral("startShortcut")] = QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_1);
    fake.stored[QStringLiteral("pauseShortcut")] = QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_2);
    // The window takes up the default store while it is built. The default is emptied straight
    // after, so that no later window in this process gets functions that point into this test's
    // fake.
    AppSettingsWindowController::setDefaultShortcutStore(fake.store());
    AppSettingsWindowController window(*home.settings);
    AppSettingsWindowController::setDefaultShortcutStore({});
    ShortcutRecorderView *recorder = window.hotkeySettingView()->pauseShortView();
    EXPECT_EQ(recorder->defaultsKey(), QStringLiteral("pauseShortcut"));
    window.show();
    window.activateWindow();
    // The field can only receive the keyboard focus in an active window, and the focus is what
    // starts a recording.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    constexpr Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const QKeySequence ctrlAlt7(kCtrlAlt | Qt::Key_7), ctrlAlt8(kCtrlAlt | Qt::Key_8);
    struct Case
    {
        const char *what;
        std::vector<KeyStep> steps;
        QKeySequence inForce;
        QString messageKey;
    };
    const std::vector<Case> cases = {
        {"the digit let go first",
         {{true, Qt::Key_Control, Qt::ControlModifier}, {true, Qt::Key_Alt, kCtrlAlt}, {true, Qt::Key_7, kCtrlAlt},
          {false, Qt::Key_7, kCtrlAlt}, {false, Qt::Key_Alt, kCtrlAlt}, {false, Qt::Key_Control, Qt::ControlModifier}},
         ctrlAlt7, QString()},
        // A second shortcut right after: not appended to the first, not the first again.
        {"the modifiers let go first",
         {{true, Qt::Key_Alt, Qt::AltModifier}, {true, Qt::Key_Control, kCtrlAlt}, {true, Qt::Key_8, kCtrlAlt},
          {false, Qt::Key_Control, kCtrlAlt}, {false, Qt::Key_Alt, Qt::AltModifier}, {false, Qt::Key_8, {}}},
         ctrlAlt8, QString()},
        // A second key while the first is down does not make a sequence of two.
        {"another key while the first is down",
         {{true, Qt::Key_Control, Qt::ControlModifier}, {true, Qt::Key_Alt, kCtrlAlt}, {true, Qt::Key_7, kCtrlAlt},
          {true, Qt::Key_9, kCtrlAlt}, {false, Qt::Key_9, kCtrlAlt}, {false, Qt::Key_7, kCtrlAlt},
          {false, Qt::Key_Alt, kCtrlAlt}, {false, Qt::Key_Control, Qt::ControlModifier}},
         ctrlAlt7, QString()},
        {"the start shortcut",
         {{true, Qt::Key_Control, Qt::ControlModifier}, {true, Qt::Key_Alt, kCtrlAlt}, {true, Qt::Key_1, kCtrlAlt},
          {false, Qt::Key_Alt, kCtrlAlt}, {false, Qt::Key_1, Qt::ControlModifier}, {false, Qt::Key_Control, Qt::ControlModifier}},
         ctrlAlt7, QStringLiteral("app_settings_hotkey_in_use")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves only this round's events in the list, so that its first entry can be compared
        // with "suspend" below.
        fake.events.clear();
        recorder->editor()->setFocus();
        ASSERT_TRUE(testing_support::waitFor([&] { return recorder->editor()->hasFocus(); }));
        EXPECT_TRUE(fake.suspended) << "the hot keys stay in force while the field records";
        for (const KeyStep &step : c.steps) {
            if (step.press)
                QTest::keyPress(recorder->editor(), step.key, step.held);
            else
                QTest::keyRelease(recorder->editor(), step.key, step.held);
        }
        // No wait here: by the time the last key is released the field must have given up the
        // focus by itself and the hot keys must be back.
        EXPECT_FALSE(recorder->editor()->hasFocus());
        EXPECT_FALSE(fake.suspended);
        EXPECT_EQ(fake.stored[QStringLiteral("pauseShortcut")], c.inForce);
        EXPECT_EQ(recorder->editor()->keySequence(), c.inForce);
        EXPECT_EQ(recorder->messageLabel()->text(), c.messageKey.isEmpty() ? QString() : ZXLocalizedString(c.messageKey));
        // Nothing is stored while the hot keys are suspended.
        EXPECT_FALSE(fake.events.contains(QStringLiteral("store:suspended"))) << fake.events.join(u' ').toStdString();
        // value(0) answers an empty string for an empty list, so a missing suspension fails the
        // comparison instead of reading out of range.
        EXPECT_EQ(fake.events.value(0), QStringLiteral("suspend"));
    }
    // The last case tried to take this shortcut for the pause action; its owner must still have
    // it.
    EXPECT_EQ(fake.stored[QStringLiteral("startShortcut")], QKeySequence(kCtrlAlt | Qt::Key_1));
}

// However the recording ends, the hot keys come back: the focus moved away, a bare Escape,
// the window closed or the recorder gone.
TEST(ShortcutRecorderTest, TheHotKeysComeBackWhicheverWayTheRecordingEnds)
{
    SettingsTestHome home;
    const QKeySequence previous(Qt::ControlModifier | Qt::AltModifier | Qt::Key_2);
    // Each ending gets the window and the field that is recording, and does one thing that should
    // stop the recording without having typed a shortcut.
    const std::vector<std::pair<const char *, std::function<void(AppSettingsWindowController &, QWidget *)>>> endings = {
        {"focus elsewhere", [](AppSettingsWindowController &window, QWidget *) {
             window.commonSettingView()->outputPathTextField()->setFocus();
         }},
        {"bare Escape", [](AppSettingsWindowController &, QWidget *editor) { QTest::keyClick(editor, Qt::Key_Escape); }},
        {"modifiers only, then the window hides", [](AppSettingsWindowController &window, QWidget *editor) {
             // A modifier pressed and released alone makes no shortcut, so it is left to hiding
             // the window to end the recording.
             QTest::keyPress(editor, Qt::Key_Control, Qt::ControlModifier);
             QTest::keyRelease(editor, Qt::Key_Control, Qt::ControlModifier);
             window.hide();
         }},
    };
    for (const auto &[what, end] : endings) {
        SCOPED_TRACE(what);
        // Declared before the window, so it is destroyed after it and can still take a late call
        // to resume.
        FakeShortcutStore fake;
        fake.stored[QStringLiteral("pauseShortcut")] = previous;
        auto window = std::make_unique<AppSettingsWindowController>(*home.settings);
        window->setShortcutStore(fake.store());
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QWidget *editor = window->hotkeySettingView()->pauseShortView()->editor();
        editor->setFocus();
        ASSERT_TRUE(testing_support::waitFor([&] { return fake.suspended; }));
        end(*window, editor);
        EXPECT_TRUE(testing_support::waitFor([&] { return !fake.suspended; }));
        EXPECT_EQ(fake.stored[QStringLiteral("pauseShortcut")], previous);
        // None of the endings may hand anything to the store, not even the previous shortcut
        // again.
        EXPECT_TRUE(fake.calls.isEmpty());
    }
    // The window destroyed while a field records.
    FakeShortcutStore fake;
    {
        // The inner scope destroys the window while the fake is still alive, so a resume sent
        // during the destruction is recorded.
        AppSettingsWindowController window(*home.settings);
        window.setShortcutStore(fake.store());
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.hotkeySettingView()->startShortcutView()->editor()->setFocus();
        ASSERT_TRUE(testing_support::waitFor([&] { return fake.suspended; }));
    }
    EXPECT_FALSE(fake.suspended);
    // Exactly one suspension and one resumption: a second resume on the way out would fail as
    // surely as a missing one.
    EXPECT_EQ(fake.events, QStringList({QStringLiteral("suspend"), QStringLiteral("resume")}));
}

TEST(ShortcutRecorderTest, WithoutTheHotKeyServiceTheRecordersStayDisabled)
{
    SettingsTestHome home;
    AppSettingsWindowController window(*home.settings);
    for (ShortcutRecorderView *recorder : {window.hotkeySettingView()->startShortcutView(),
                                           window.hotkeySettingView()->pauseShortView(),
                                           window.hotkeySettingView()->mainWindowShortcutView()}) {
        EXPECT_FALSE(recorder->editor()->isEnabled());
        // Ctrl+5 has the modifier a shortcut needs, so the refusal can only come from the missing
        // store.
        EXPECT_EQ(recorder->recordShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_5)),
                  ShortcutRecorderView::Outcome::NoStore);
    }
}

} // namespace
