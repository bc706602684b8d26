// The main window as a person sees it on the test display: screenshots of the main
// view, each preset panel and the more menu, in both languages, with pixel probes.
#include "main_test_support.h"
#include "support/screenshots.h"
#include "support/test_support.h"
#include "support/x11_test_support.h"

#include "engine/AppSettings.h"
#include "recordui/main/MainWindowController.h"
#include "recordui/main/ScreenPresetView.h"
#include "recordui/main/SoundPresetView.h"
#include "uikit/QKMenu.h"
#include "uikit/ZXLocalization.h"

#include <QDir>

#include <functional>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace recordui_test;
using testing_support::sameColour;
using testing_support::waitFor;

namespace {

const QColor kBody(0x22, 0x22, 0x2D);
const QColor kTitleBar(0x31, 0x31, 0x3E);
const QColor kAccent(0x00, 0x9B, 0xF5);
const QColor kRecordRed(0xE5, 0x41, 0x4B);
const QColor kCaution(0xF5, 0xA6, 0x23);
// Far enough from the corner that the pointer, parked at (5, 5) in SetUp, rests outside the window
// and hovers over no button.
const QPoint kWindowOrigin(200, 150);

using testing_support::grabScreen;
void keep(const QImage &image, const QString &name) { testing_support::keepScreenshot(image, name); }

// Whether any pixel of the area differs clearly from `colour` (something is drawn there).
bool drawnIn(const QImage &image, const QRect &area, const QColor &background, int tolerance = 24)
{
    // The bounds are inclusive because right() and bottom() of a QRect name its last column and
    // row. An empty area runs no round and counts as not drawn. The area has to lie inside the
    // image, as pixelColor has no valid colour to give outside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!sameColour(image.pixelColor(x, y), background, tolerance))
                return true;
    return false;
}

// One close pixel is enough, so this shows that a colour is present, not how much of it there is.
// For a colour near its background, pass a smaller tolerance.
bool hasColour(const QImage &image, const QRect &area, const QColor &colour, int tolerance = 12)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (sameColour(image.pixelColor(x, y), colour, tolerance))
                return true;
    return false;
}

// The parameter is the language code. It sets the texts and also ends each screenshot's name, so
// the two runs do not overwrite each other's pictures.
class MainWindowScreenTest : public ::testing::TestWithParam<QString>
{
protected:
    void SetUp() override
    {
        ZXLocalization::standardLocalization().setLanguage(GetParam());
        AppSettings &settings = AppSettings::sharedSettings();
        settings.setRecordType(0);
        settings.setEnableRecordSound(true);
        settings.setEnableRecordMicrophone(false);
        settings.setMaxRecordTime(0);
        window = std::make_unique<MainWindowController>(std::make_shared<FakeEngine>());
        window->move(kWindowOrigin);
        window->showWindow();
        // windowHandle() is null until the native window exists, so it is tested before
        // isExposed() is called on it.
        ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }));
        pointer.moveTo(QPoint(5, 5)); // out of the way
        settle();
    }
    // The window stands where the application has it (the window manager places it on its
    // own time) and what the application painted has reached the X server.
    void settle()
    {
        // The position the display reports is compared with the one Qt believes in. Until they
        // agree, screen coordinates worked out with mapToGlobal would hit the wrong pixels. A
        // timeout is recorded as a failure, but the test goes on.
        EXPECT_TRUE(waitFor([&] {
            test_marks::syncWithDisplay();
            return test_marks::windowOnDisplay(window.get()) == window->mapToGlobal(QPoint(0, 0));
        }, std::chrono::seconds(30))) << "the window is not where the application has it";
    }
    // The window's pixels once they show what `shows` looks for (or the last ones, for the checks).
    QImage shot(const QString &name, const std::function<bool(const QImage &)> &shows)
    {
        settle();
        QImage image;
        // The result of the wait is dropped on purpose: after a timeout the last grab is returned,
        // and the caller's own checks then say which part is missing.
        waitFor([&] {
            test_marks::syncWithDisplay();
            image = grabScreen(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
            return shows(image);
        }, std::chrono::seconds(30));
        // Kept before the caller checks anything, so a failing test leaves its picture too.
        keep(image, name + QLatin1Char('-') + GetParam());
        return image;
    }
    // Content coordinates (under the title bar) to window coordinates.
    static QPoint content(QPoint p) { return p + QPoint(0, 30); }
    // For example, the record button's probe at content (560, 80) is read at window (560, 110).
    static QRect content(QRect r) { return r.translated(0, 30); }

    ScopedServices services;
    std::unique_ptr<MainWindowController> window;
    testing_support::XTestPointer pointer;
};

TEST_P(MainWindowScreenTest, TheMainViewShowsTheTitleBarAndTheFourModes)
{
    // The pixel positions below are fixed numbers that hold for this size alone, so another size
    // ends the test here.
    ASSERT_EQ(window->size(), QSize(628, 208));
    const QImage image = shot(QStringLiteral("main-view"), [&](const QImage &shown) {
        return sameColour(shown.pixelColor(150, 4), kTitleBar, 3) && sameColour(shown.pixelColor(10, 100), kBody, 3) &&
               drawnIn(shown, QRect(284, 8, 60, 14), kTitleBar);
    });
    EXPECT_TRUE(sameColour(image.pixelColor(150, 4), kTitleBar, 3)) << "title bar";
    EXPECT_TRUE(sameColour(image.pixelColor(10, 100), kBody, 3)) << "body";
    // The application's name in the middle of the title bar, the three buttons at its right.
    EXPECT_TRUE(drawnIn(image, QRect(284, 8, 60, 14), kTitleBar));
    // Each number is the gap between a button's right edge and the window's. With 17 the probe
    // starts at 628 - 17 - 20 = 591 and covers columns 591 to 610.
    for (const int right : {17, 49, 81})
        EXPECT_TRUE(drawnIn(image, QRect(628 - right - 20, 5, 20, 20), kTitleBar)) << right;
    for (int mode = 0; mode < 4; ++mode) {
        const QRect button = content(recordui::frames::modeButton(mode));
        // Ten pixels in from the corner the button shows its plain fill, which has the title bar's
        // colour. The label is then looked for as anything that differs from that fill.
        EXPECT_TRUE(sameColour(image.pixelColor(button.topLeft() + QPoint(10, 10)), kTitleBar, 4)) << mode;
        EXPECT_TRUE(drawnIn(image, QRect(button.left() + 10, button.top() + 70, 88, 20), kTitleBar)) << "label of " << mode;
    }

    // Under the mouse a mode button takes the accent.
    const QRect region = content(recordui::frames::modeButton(1));
    pointer.moveTo(window->mapToGlobal(region.center()));
    // Waiting for the hover state first separates a pointer that never arrived from a button that
    // was not repainted.
    ASSERT_TRUE(waitFor([&] { return window->recordViewController()->mainView()->modeButton(1)->isHover(); }));
    const QImage hover = shot(QStringLiteral("main-view-hover"), [&](const QImage &shown) {
        // The lowest 90 rows are left out, so the accent is looked for in the button's upper part.
        return hasColour(shown, region.adjusted(0, 0, 0, -90), kAccent);
    });
    EXPECT_TRUE(hasColour(hover, region.adjusted(0, 0, 0, -90), kAccent));
    // The picture taken before the pointer moved must lack the accent, which ties the colour to
    // the hover.
    EXPECT_FALSE(hasColour(image, region.adjusted(0, 0, 0, -90), kAccent));
}

TEST_P(MainWindowScreenTest, TheScreenPanelShowsItsColumnsAndTheCautionBadge)
{
    // Set before the panel opens, so its question about the device is answered with no. Together
    // with the system sound switched on in SetUp, this is what brings up the caution badge.
    services->virtualDevice = false;
    RecordViewController *controller = window->recordViewController();
    controller->mainView()->modeButton(0)->click();
    ASSERT_TRUE(waitFor([&] { return controller->presetView() != nullptr; }));
    const QImage image = shot(QStringLiteral("screen-preset"), [&](const QImage &shown) {
        return hasColour(shown, content(QRect(560, 80, 20, 20)), kRecordRed);
    });
    EXPECT_TRUE(hasColour(image, content(QRect(560, 80, 20, 20)), kRecordRed)) << "record button";
    // The line is so close to the body colour that the default tolerance of 24 could take it for
    // background.
    EXPECT_TRUE(drawnIn(image, content(recordui::frames::separator()), kBody, 6)) << "separator (a faint line)";
    // The frame helpers count from the panel's own corner, which lies 24 pixels inside the
    // container. The inset and the 28 belong to this five-column panel; the sound panel below uses
    // 108 and 40.
    const QPoint panel = content(recordui::frames::presetContainer().topLeft()) + QPoint(24, 0);
    for (int column = 0; column < 5; ++column) {
        EXPECT_TRUE(drawnIn(image, recordui::frames::panelIcon(column, 28).translated(panel), kBody)) << "icon " << column;
        // The menu fill and the body differ by only 15 to 17 per channel, so the tolerance is cut
        // to 4 to keep plain body from passing as a menu.
        EXPECT_TRUE(hasColour(image, recordui::frames::panelMenu(column, 28).translated(panel), kTitleBar, 4)) << "menu " << column;
    }
    EXPECT_TRUE(hasColour(image, recordui::frames::panelBadge(3, 28).translated(panel), kCaution)) << "sound caution badge";
    EXPECT_TRUE(drawnIn(image, content(QRect(20, 149, 16, 16)), kBody)) << "recorded-files button";
    EXPECT_TRUE(drawnIn(image, content(QRect(520, 145, 88, 24)), kBody)) << "timer button";
}

TEST_P(MainWindowScreenTest, TheSoundPanelShowsThreeColumns)
{
    // SetUp turns the microphone off, so it is turned on here before the panel is opened.
    AppSettings::sharedSettings().setEnableRecordMicrophone(true);
    RecordViewController *controller = window->recordViewController();
    controller->mainView()->modeButton(3)->click();
    ASSERT_TRUE(waitFor([&] { return controller->presetView() != nullptr; }));
    // The cast gives null for any other class, so the assertion below proves that mode 3 opens the
    // sound panel.
    auto *panel = qobject_cast<SoundPresetView *>(controller->presetView()->presetView());
    ASSERT_TRUE(panel);
    const QPoint origin = content(recordui::frames::presetContainer().topLeft()) + QPoint(108, 0);
    // The picture is accepted once all three icons show, as the panel may be grabbed while partly
    // painted.
    const QImage image = shot(QStringLiteral("sound-preset"), [&](const QImage &shown) {
        for (int column = 0; column < 3; ++column)
            if (!drawnIn(shown, recordui::frames::panelIcon(column, 40).translated(origin), kBody))
                return false;
        return true;
    });
    for (int column = 0; column < 3; ++column)
        EXPECT_TRUE(drawnIn(image, recordui::frames::panelIcon(column, 40).translated(origin), kBody)) << column;
    // This panel starts 108 pixels into the container instead of 24, so the area must still be
    // plain body.
    EXPECT_FALSE(drawnIn(image, content(QRect(24, 60, 60, 60)), kBody)) << "nothing where the screen panel's first column was";
    // The virtual device is present by default in the fake services, so here the badge must stay
    // away, the reverse of the screen panel's test.
    EXPECT_FALSE(hasColour(image, recordui::frames::panelBadge(1, 40).translated(origin), kCaution));
}

TEST_P(MainWindowScreenTest, TheMoreMenuOpensUnderItsButton)
{
    RecordViewController *controller = window->recordViewController();
    controller->moreView()->click();
    ASSERT_TRUE(waitFor([&] { return controller->moreMenu() && controller->moreMenu()->isVisible(); }));
    settle();
    QKMenu *menu = controller->moreMenu();
    // The menu is grabbed by its own screen rectangle, so the probes below count from the menu's
    // corner and not from the window's.
    const QRect frame(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    // (Once the menu's body and its first item show.)
    QImage image;
    waitFor([&] {
        test_marks::syncWithDisplay();
        image = grabScreen(frame);
        return hasColour(image, QRect(0, frame.height() / 2 - 4, 8, 8), kTitleBar, 4) &&
               drawnIn(image, QRect(0, 0, frame.width(), 30), kTitleBar);
    }, std::chrono::seconds(30));
    keep(image, QStringLiteral("more-menu-") + GetParam());
    // From the window's top to a little below the menu's end, so the picture shows both together.
    // It is for looking at; no check reads it.
    keep(grabScreen(QRect(window->mapToGlobal(QPoint(0, 0)), QSize(628, frame.bottom() - window->y() + 10))),
         QStringLiteral("more-menu-window-") + GetParam());
    // The menu may start no higher than 20 pixels below the top of its button.
    EXPECT_GE(frame.top(), controller->moreView()->mapToGlobal(QPoint(0, 20)).y());
    EXPECT_TRUE(hasColour(image, QRect(0, frame.height() / 2 - 4, 8, 8), kTitleBar, 4));
    EXPECT_TRUE(drawnIn(image, QRect(0, 0, frame.width(), 30), kTitleBar)) << "first item's text";
}

// Without a camera the camera list opens as a whole row that says so, not an empty sliver.
TEST_P(MainWindowScreenTest, TheCameraListWithoutACameraSaysSo)
{
    services->cameras.clear();
    RecordViewController *controller = window->recordViewController();
    controller->mainView()->modeButton(0)->click();
    ASSERT_TRUE(waitFor([&] { return controller->presetView() != nullptr; }));
    auto *panel = qobject_cast<ScreenPresetView *>(controller->presetView()->presetView());
    ASSERT_TRUE(panel);
    panel->webcamSelectButton()->click();
    ASSERT_TRUE(waitFor([&] { return panel->cameraMenu() && panel->cameraMenu()->isVisible(); }));
    settle();
    QKMenu *menu = panel->cameraMenu();
    const QRect frame(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    ASSERT_GE(frame.height(), int(QKMenu::kRowHeight));
    // The area stops nine pixels short of the right edge, which leaves room for the background
    // sample three pixels from it. In a menu 200 wide, the text area covers columns 21 to 190 and
    // the sample is column 197.
    const QRect text(21, 4, frame.width() - 30, 22);
    QImage image;
    QColor background;
    waitFor([&] {
        test_marks::syncWithDisplay();
        image = grabScreen(frame);
        // Read anew from each grab, so the text is compared with the row as painted in that same
        // picture and no fixed colour is assumed.
        background = image.pixelColor(frame.width() - 3, frame.height() / 2);
        return drawnIn(image, text, background);
    }, std::chrono::seconds(30));
    keep(image, QStringLiteral("camera-menu-none-") + GetParam());
    EXPECT_TRUE(drawnIn(image, text, background)) << "the row's text";
    // The pixels only prove that something is written. The title tells what, in the language under
    // test, and the count is asserted first because at(0) needs an item.
    ASSERT_EQ(menu->items().size(), 1);
    EXPECT_EQ(menu->items().at(0)->title, ZXLocalizedString(QStringLiteral("record_camera_none_found")));
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowScreenTest, ::testing::Values(QStringLiteral("en"), QStringLiteral("zh-Hans")),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             // Test names may not contain the hyphen of "zh-Hans", so the codes
                             // are mapped to words. Any code but "en" becomes "Chinese", so a
                             // third language needs its own branch, or two tests would share a
                             // name.
                             return info.param == QStringLiteral("en") ? std::string("English") : std::string("Chinese");
                         });

} // namespace
