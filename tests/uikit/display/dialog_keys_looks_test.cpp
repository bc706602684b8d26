// The kit's alerts and dialogs on the test display, in both languages: an alert is as tall
// as its text needs, and Return and Escape typed on the keyboard answer it.
#include "display_test_support.h"
#include "support/xtest_keyboard.h"

#include "platform/core/LanguageBundle.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKAlertView.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKTitleBarView.h"
#include "uikit/QVAlertNibViewController.h"
#include "uikit/QVAlertNibWindowController.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace kit_display;
using testing_support::waitFor;
using testing_support::XTestKeyboard;
using namespace std::chrono_literals;

namespace {

// Whether some pixel of the rows [top, bottom) is light: text drawn there.
bool hasTextIn(const QImage &shot, int top, int bottom, int left, int right)
{
    // The range is clamped to the image, so a strip that reaches past an edge is cut short, and an
    // empty one gives false. Light pixels count as text only because the dialogs are dark; on a
    // light background this would be true everywhere.
    for (int y = std::max(0, top); y < std::min(shot.height(), bottom); ++y) {
        for (int x = std::max(0, left); x < std::min(shot.width(), right); ++x) {
            if (shot.pixelColor(x, y).lightness() > 150)
                return true;
        }
    }
    return false;
}

// The main window of a person's session, the default window of the kit, in the language of the case.
class DialogLooks : public ::testing::TestWithParam<QString>
{
protected:
    // The language is set before any window is made, so that texts looked up while it is built are
    // already in it. The provider reads the guarded pointer at each call and gives null once the
    // main window is gone.
    void SetUp() override
    {
        LanguageBundle::setLanguage(GetParam());
        mainWindow = new QVAlertNibWindowController;
        mainWindow->setGeometry(200, 150, 628, 238);
        mainWindow->showWindow();
        QKKitSettings::setDefaultWindowProvider([this] { return mainWindow.data(); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow->windowHandle()));
        ASSERT_TRUE(keyboard.isValid());
    }
    void TearDown() override
    {
        // The HUD goes first, while the main window it may be shown over still exists. The
        // provider captures this fixture, so it has to be reset before the fixture is destroyed.
        hud.reset();
        delete mainWindow.data();
        QKKitSettings::reset();
        LanguageBundle::setLanguage({});
    }
    // The language is part of the name, so the two runs do not overwrite each other's pictures:
    // "alert-before-return" becomes "dialog-alert-before-return-en" in the English one.
    QString name(const QString &what) const { return QStringLiteral("dialog-") + what + QLatin1Char('-') + GetParam(); }

    // The window shows, on screen and with the keyboard's focus.
    static void waitUntilActive(QWidget *window)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The callers wrap
        // it in ASSERT_NO_FATAL_FAILURE, without which they would go on to type into a window that
        // has no focus.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->windowHandle()));
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window; }, 20s)) << "the dialog has no keyboard focus";
        ASSERT_TRUE(test_marks::syncWithDisplay()); // the activation's own work done

    }

    // The first-record question about the system-sound device, as the application asks it.
    QKProgressHUDWindowController *askTheFirstRecordQuestion()
    {
        // The two callbacks only count, and nothing here sets the counts back, so a test that asks
        // twice sees running totals.
        hud->presentAlert(ZXLocalizedString(QStringLiteral("audio_device_notinstalled_alert_title")),
                          ZXLocalizedString(QStringLiteral("audio_device_notinstalled_alert_desc")),
                          QKProgressHUD::AlertTypeHint, {}, [this] { ++cancels; }, {}, [this] { ++commits; }, nullptr);
        return hud->contentWindowController();
    }

    QPointer<QVAlertNibWindowController> mainWindow;
    // Made together with the fixture, before SetUp has chosen the language. The question's texts
    // are looked up later, when it is asked, and so come in the right one.
    std::unique_ptr<QKProgressHUD> hud = std::make_unique<QKProgressHUD>();
    XTestKeyboard keyboard;
    int commits = 0;
    int cancels = 0;
};

TEST_P(DialogLooks, TheFirstRecordQuestionShowsAllOfItsText)
{
    QKProgressHUDWindowController *window = askTheFirstRecordQuestion();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->windowHandle()));
    const auto *title = window->findChild<QLabel *>(QStringLiteral("titleLabel"));
    const auto *message = window->findChild<QLabel *>(QStringLiteral("messageLabel"));
    const auto *commit = window->findChild<QKButton *>(QStringLiteral("commitButton"));
    // The labels and the button are found by object name, so renaming one in the kit stops the
    // test here, before a null pointer is followed.
    ASSERT_TRUE(title && message && commit);

    // Each text has the height its lines need, below the title bar and above the buttons.
    for (const QLabel *label : {title, message}) {
        // heightForWidth gives the height the text needs when wrapped at the width the label
        // really has, so a label squeezed by the layout fails here even when its text looks fine
        // in the other language.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
        const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << label->objectName().toStdString();
        EXPECT_GE(inWindow.top(), QKTitleBarView::kHeight) << label->objectName().toStdString();
    }
    const QRect messageRect(message->mapTo(window, QPoint(0, 0)), message->size());
    const QRect commitRect(commit->mapTo(window, QPoint(0, 0)), commit->size());
    EXPECT_LE(messageRect.bottom(), commitRect.top());
    EXPECT_TRUE(window->rect().contains(commitRect));

    // On screen: the first and the last line of the message are drawn, and nothing of the
    // text runs into the buttons' row.
    const int line = message->fontMetrics().lineSpacing();
    // (Once the message shows.)
    const QImage shot = screenshot(window->frameGeometry(), [&](const QImage &image) {
        return hasTextIn(image, messageRect.top(), messageRect.top() + line, messageRect.left(), messageRect.right()) &&
               hasTextIn(image, messageRect.bottom() - line, messageRect.bottom(), messageRect.left(), messageRect.right());
    });
    keep(shot, name(QStringLiteral("first-record-question")));
    EXPECT_TRUE(hasTextIn(shot, messageRect.top(), messageRect.top() + line, messageRect.left(), messageRect.right()))
        << "the first line is missing";
    EXPECT_TRUE(hasTextIn(shot, messageRect.bottom() - line, messageRect.bottom(), messageRect.left(), messageRect.right()))
        << "the last line is missing";
    // The strip between the message and the button's row, 2 pixels clear of each and ending 4 left
    // of the button, so that the button's own light pixels are not taken for text.
    EXPECT_FALSE(hasTextIn(shot, messageRect.bottom() + 2, commitRect.top() - 2, messageRect.left(), commitRect.left() - 4))
        << "text below the message";
}

TEST_P(DialogLooks, ReturnChoosesTheDefaultButtonAndEscapeCancelsAnAlert)
{
    // The expected numbers are totals over both rounds: Return brings commits to 1 and leaves
    // cancels at 0, then Escape adds a cancel, giving 1 and 1. Checking both also catches a key
    // that answers twice or sets off the other button.
    for (const auto &[key, expectedCommits, expectedCancels] :
         {std::tuple{XTestKeyboard::kReturn, 1, 0}, std::tuple{XTestKeyboard::kEscape, 1, 1}}) {
        QPointer<QKProgressHUDWindowController> window = askTheFirstRecordQuestion();
        ASSERT_TRUE(window);
        ASSERT_NO_FATAL_FAILURE(waitUntilActive(window));
        keep(screenshot(window->frameGeometry()), name(key == XTestKeyboard::kReturn ? QStringLiteral("alert-before-return")
                                                                      : QStringLiteral("alert-before-escape")));
        keyboard.type({key});
        EXPECT_TRUE(waitFor([&] { return commits == expectedCommits && cancels == expectedCancels; }, 5s))
            << "commits " << commits << ", cancels " << cancels;
        EXPECT_TRUE(waitFor([&] { return !window || !window->isVisible(); }, 5s)) << "the alert stayed";
    }
}

TEST_P(DialogLooks, ReturnAndEscapePressTheButtonsOfAQueuedDialog)
{
    for (const xcb_keysym_t key : {XTestKeyboard::kReturn, XTestKeyboard::kEscape}) {
        auto *content = new QVAlertNibViewController;
        content->setTitle(ZXLocalizedString(QStringLiteral("audio_device_notinstalled_alert_title")));
        content->resize(320, 160);
        auto *row = new QHBoxLayout(content->contentView());
        QStringList pressed;
        // The object names are what tells the two buttons apart for the keys. The cancel button is
        // added first, so Return has to find the commit button by more than its place in the row.
        for (const char *buttonName : {"cancelButton", "commitButton"}) {
            auto *button = new QKButton(content->contentView());
            button->setObjectName(QString::fromLatin1(buttonName));
            button->setTitle(QString::fromLatin1(buttonName));
            // The handler writes to the list by reference, which works because the list outlives
            // the dialog in each round. With the content as context, the connection ends when the
            // content is destroyed.
            QObject::connect(button, &QAbstractButton::clicked, content, [&pressed, buttonName, content] {
                pressed << QString::fromLatin1(buttonName);
                content->window()->close();
            });
            row->addWidget(button);
        }
        qint64 closes = 0;
        // Declared before the queue that points to it, so it is destroyed after the queue.
        QKAlertView presenter;
        QKAlertController queue(&presenter);
        queue.add(QKAlertItem::initWithController(content, nullptr, [&closes](qint64) { ++closes; }));
        ASSERT_TRUE(waitFor([&] { return presenter.contentWindowController() && presenter.contentWindowController()->isVisible(); }, 5s));
        QPointer<QKDialogWindowController> window = presenter.contentWindowController();
        ASSERT_NO_FATAL_FAILURE(waitUntilActive(window));
        keep(screenshot(window->frameGeometry()), name(key == XTestKeyboard::kReturn ? QStringLiteral("queued-before-return")
                                                                                      : QStringLiteral("queued-before-escape")));
        keyboard.type({key});
        const QString expected = key == XTestKeyboard::kReturn ? QStringLiteral("commitButton") : QStringLiteral("cancelButton");
        // The whole list is compared, so a second press or one of the other button fails too, and
        // the message shows what was pressed.
        EXPECT_TRUE(waitFor([&] { return pressed == QStringList{expected}; }, 5s)) << pressed.join(u',').toStdString();
        // The close has to be reported exactly once, and the window has to be deleted, not just
        // hidden.
        EXPECT_TRUE(waitFor([&] { return closes == 1 && !window; }, 5s)) << "the dialog stayed";
    }
}

// Escape closes a dialog that has no cancel button, as its close control does; Return
// without a default button does nothing.
TEST_P(DialogLooks, EscapeClosesADialogWithoutACancelButton)
{
    // Gets a title and a size but no buttons, so neither key has a button to press.
    auto *content = new QVAlertNibViewController;
    content->setTitle(QStringLiteral("Info"));
    content->resize(300, 140);
    qint64 closes = 0;
    QKAlertView presenter;
    QKAlertController queue(&presenter);
    queue.add(QKAlertItem::initWithController(content, nullptr, [&closes](qint64) { ++closes; }));
    ASSERT_TRUE(waitFor([&] { return presenter.contentWindowController() && presenter.contentWindowController()->isVisible(); }, 5s));
    QPointer<QKDialogWindowController> window = presenter.contentWindowController();
    ASSERT_NO_FATAL_FAILURE(waitUntilActive(window));
    // Nothing is expected to happen on Return, so its arrival is the only thing to wait for. The
    // release comes after the press, so by then the press has been delivered and the check that
    // the dialog is still open means something.
    test_marks::InputArrivals releases(QEvent::KeyRelease);
    keyboard.type({XTestKeyboard::kReturn});
    ASSERT_TRUE(releases.waitForCount(1)) << "Return never reached the application";
    EXPECT_TRUE(window && window->isVisible()) << "Return closed a dialog without a default button";
    keyboard.type({XTestKeyboard::kEscape});
    EXPECT_TRUE(waitFor([&] { return closes == 1 && !window; }, 5s));
}

// The test names are written out because GoogleTest allows only letters, digits and underscores in
// them, and "zh-Hans" has a hyphen.
INSTANTIATE_TEST_SUITE_P(Languages, DialogLooks, ::testing::Values(QStringLiteral("en"), QStringLiteral("zh-Hans")),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             return info.param == QStringLiteral("en") ? std::string("English") : std::string("Chinese");
                         });

} // namespace
