/*
 * Puts the real settings window on the display and checks what is drawn there, reading pixels back
 * from the screen instead of asking widgets for their state. The screenshot test grabs the window
 * twice, with its list at the top and at the end, and compares colours and counts light pixels at
 * places computed from widget geometry. A second test opens the folder chooser from the window and
 * reads its button texts from a timer while the chooser blocks. Both run once for each interface
 * language, and each run builds its own settings and window.
 */
#include "settings_test_support.h"

#include "support/x11_test_support.h"
#include "uikit/QKButton.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKStyleSheets.h"
#include "uikit/QKTextField.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace settings_testing;

namespace {

// `colour` (with its alpha) over an opaque `below`.
QColor overColour(const QColor &colour, const QColor &below)
{
    // Plain source-over blending; the result is opaque and any alpha in `below` is ignored. White
    // at alpha 0.2 over #22222D gives 0.2 * 255 + 0.8 * 34 = 78 for red and green, and 87 for
    // blue.
    const qreal a = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * a + below.redF() * (1 - a), colour.greenF() * a + below.greenF() * (1 - a),
                            colour.blueF() * a + below.blueF() * (1 - a));
}

// Tells drawn text from its background without knowing the font. The threshold sits above the
// window's own fills: qGray is 35 for the body colour #22222D and 115 for the accent #009BF5, so
// neither counts, while near-white glyphs do. `rect` is in image coordinates and must lie inside
// the image.
int lightPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += qGray(image.pixel(x, y)) > 140 ? 1 : 0;
    return count;
}

// The parameter is the interface language's code; the fixture itself holds no state.
class SettingsScreenshotTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(SettingsScreenshotTest, TheWindowAtTheTopAndAtTheBottom)
{
    SettingsTestHome home{QString::fromLatin1(GetParam())};
    home.settings->setOutputFilePath(testing_support::makeTempDir(QStringLiteral("output")));
    home.settings->setShowCursor(true);
    FakeShortcutStore fake;
    // The hot key field draws this shortcut, and the bottom shot looks for its text.
    fake.stored[QStringLiteral("startShortcut")] = QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_1);
    AppSettingsWindowController window(*home.settings);
    window.setShortcutStore(fake.store());
    window.move(140, 100);
    window.showWindow();
    // The shots read the screen, so the window has to be mapped there first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QString folder = qEnvironmentVariableIsSet("MOVIRA_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR")
                               : testing_support::makeTempDir(QStringLiteral("settings-shots"));
    // The window's pixels once they show what `shows` looks for (or the last ones, for the checks).
    auto grab = [&](const QString &name, const std::function<bool(const QImage &)> &shows) {
        // Outlives the attempts below: each overwrites it, and after a timeout the last one is
        // returned, so the checks that follow report what was missing.
        QImage shot;
        testing_support::waitFor(
            [&] {
                test_marks::syncWithDisplay();
                // grabWindow(0) reads the whole screen's window, so the rectangle is in global
                // coordinates. Anything lying over the settings window would be in the shot too.
                const QRect frame(window.mapToGlobal(QPoint(0, 0)), window.size());
                shot = QGuiApplication::primaryScreen()
                           ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                           .toImage();
                return shows(shot);
            },
            std::chrono::seconds(30));
        // The language in the name, as in settings-top-en.png, keeps the runs apart when they
        // share one folder.
        shot.save(folder + QStringLiteral("/settings-%1-%2.png").arg(name, QString::fromLatin1(GetParam())));
        return shot;
    };
    // Shots start at the window's top left corner, so window coordinates serve as image
    // coordinates. Called inside a wait, this is worked out anew on each attempt and follows a
    // widget as the list scrolls.
    auto area = [&](QWidget *widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };

    const QRect common = area(window.commonSettingButton());
    const QRect hotkey = area(window.hotkeySettingButton());
    // (Once the title, the selected side button and the first texts show.)
    QImage top = grab(QStringLiteral("top"), [&](const QImage &image) {
        return lightPixels(image, area(window.titleLabel())) > 10 &&
               testing_support::sameColour(image.pixelColor(common.left() + 6, common.center().y()),
                                           QColor(QStringLiteral("#009BF5")), 6) &&
               lightPixels(image, area(window.commonSettingView()->outputPathTextField())) > 20 &&
               lightPixels(image, area(window.mouseSettingView()->showMouseCheckBox())) > 20;
    });
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(window.width() / 2, 4), QColor(QStringLiteral("#31313E"))));
    EXPECT_GT(lightPixels(top, area(window.titleLabel())), 10);
    // The selected side button is accent blue; the other is the body colour.
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(common.left() + 6, common.center().y()),
                                            QColor(QStringLiteral("#009BF5")), 6));
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(hotkey.left() + 6, hotkey.center().y()),
                                            QColor(QStringLiteral("#22222D")), 6));
    EXPECT_GT(lightPixels(top, area(window.commonSettingView()->outputPathTextField())), 20);
    EXPECT_GT(lightPixels(top, area(window.mouseSettingView()->showMouseCheckBox())), 20);

    // The list's scroll bar in the kit's look: a translucent white handle on the dark body,
    // no light platform groove.
    QScrollBar *bar = window.listScrollView()->verticalScrollBar();
    // The points below are taken from the bar's geometry, which means nothing while it is hidden.
    ASSERT_TRUE(bar->isVisible());
    const QRect barArea = area(bar);
    const QColor body(QStringLiteral("#22222D"));
    // The screen holds the blended colour, never the translucent one from the style sheet.
    const QColor handle = overColour(qk::stylesheet::scrollBarHandle(), body);
    // Two fixed points, one near each end of the bar. For a bar 200 high starting at y = 40 they
    // are at 48 and 235. Scrolled to the top, the handle covers the first; at the end it covers
    // the second, so the expected colours swap.
    const QPoint onHandle(barArea.center().x(), barArea.top() + 8);
    const QPoint onTrack(barArea.center().x(), barArea.bottom() - 4);
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(onHandle), handle, 8)) << top.pixelColor(onHandle).name().toStdString();
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(onTrack), body, 8)) << top.pixelColor(onTrack).name().toStdString();
    EXPECT_LE(barArea.width(), 8);

    window.hotkeySettingAction();
    QWidget *editor = window.hotkeySettingView()->startShortcutView()->editor();
    // (Once the list shows its end: the handle at the bottom, the hot keys' button selected.)
    QImage bottom = grab(QStringLiteral("bottom"), [&](const QImage &image) {
        // The handle's colour at the lower point shows that the scrolling has reached the end; an
        // earlier shot would still have the body colour there.
        return testing_support::sameColour(image.pixelColor(onTrack), handle, 8) &&
               testing_support::sameColour(image.pixelColor(hotkey.left() + 6, hotkey.center().y()),
                                           QColor(QStringLiteral("#009BF5")), 6) &&
               lightPixels(image, area(editor)) > 10;
    });
    // At the bottom, the handle is at the lower end and the track above it.
    EXPECT_TRUE(testing_support::sameColour(bottom.pixelColor(onTrack), handle, 8)) << bottom.pixelColor(onTrack).name().toStdString();
    EXPECT_TRUE(testing_support::sameColour(bottom.pixelColor(onHandle), body, 8)) << bottom.pixelColor(onHandle).name().toStdString();
    EXPECT_TRUE(testing_support::sameColour(bottom.pixelColor(hotkey.left() + 6, hotkey.center().y()),
                                            QColor(QStringLiteral("#009BF5")), 6));
    // isVisible() is also true for a widget scrolled out of sight, so the pixel count after it is
    // what proves the text is on screen.
    ASSERT_TRUE(editor->isVisible());
    EXPECT_GT(lightPixels(bottom, area(editor)), 10); // "Ctrl+Alt+1" is drawn
}

// Covers the folder chooser test further down as well: gtest pairs suites with their parameters at
// start-up.
INSTANTIATE_TEST_SUITE_P(Languages, SettingsScreenshotTest, ::testing::Values("en", "zh-Hans"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // gtest allows no hyphen in a parameter's name, so "zh-Hans" can't be
                             // used as it is.
                             return std::string(info.param) == "en" ? std::string("English")
                                                                     : std::string("Chinese");
                         });

// The folder button opens Qt's folder chooser; its own texts follow the interface's language.
TEST_P(SettingsScreenshotTest, TheFolderChooserSpeaksTheInterfacesLanguage)
{
    const bool chinese = QString::fromLatin1(GetParam()) == QStringLiteral("zh-Hans");
    SettingsTestHome home{QString::fromLatin1(GetParam())};
    home.settings->setOutputFilePath(testing_support::makeTempDir(QStringLiteral("output")));
    AppSettingsWindowController window(*home.settings);
    window.move(140, 100);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QStringList buttons;
    QString shot;
    // The chooser runs its own loop: it is read and cancelled from a timer.
    QTimer reader;
    reader.setInterval(100);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        // Null while no modal widget is up or when it is another kind of widget; the timer then
        // tries again 100 ms later.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the waiting below, which may run events and would otherwise enter this
        // handler again.
        reader.stop();
        // On screen, with what it shows painted.
        testing_support::waitFor([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); },
                                 std::chrono::seconds(30));
        test_marks::syncWithDisplay();
        // Buttons with no text, such as icon-only ones, are left out. Dropping the mnemonic mark
        // turns "&Cancel" into "Cancel".
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
            if (button->isVisible() && !button->text().isEmpty())
                buttons << button->text().remove(QLatin1Char('&'));
        const QRect frame(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
        shot = testing_support::makeTempDir(QStringLiteral("settings-shots")) + QStringLiteral("/folder-chooser.png");
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(shot);
        // Ends the chooser's loop and lets the click() that opened it return, so it comes after
        // everything that reads the dialog.
        dialog->reject();
    });
    reader.start();
    const QString before = home.settings->outputFilePath();
    // Doesn't return until the chooser has closed; by then the timer has filled `buttons`.
    window.commonSettingView()->selectFolderButton()->click();
    // For the case where no chooser appeared and the timer is still running.
    reader.stop();
    ASSERT_FALSE(buttons.isEmpty()) << "no folder chooser came up";
    // Chinese titles carry their mnemonic after them: "取消(C)".
    const auto hasButton = [&](const QString &title) {
        return std::any_of(buttons.begin(), buttons.end(), [&](const QString &text) { return text.startsWith(title); });
    };
    // Checked both ways: each language must show its own title and must not show the other's.
    EXPECT_EQ(hasButton(QStringLiteral("Cancel")), !chinese) << buttons.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(hasButton(QStringLiteral("取消")), chinese) << buttons.join(QLatin1Char('|')).toStdString();
    // Cancelled: nothing changed.
    EXPECT_EQ(home.settings->outputFilePath(), before);
}

TEST(SettingsImagesTest, TheFolderButtonsImagesExist)
{
    // A null image is what a name that can't be loaded would give.
    EXPECT_FALSE(QKKitSettings::imageNamed(QStringLiteral("set_icon_browse")).isNull());
    EXPECT_FALSE(QKKitSettings::imageNamed(QStringLiteral("set_icon_browse_h")).isNull());
}

} // namespace
