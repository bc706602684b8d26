#include "settings_test_support.h"

#include "support/x11_test_support.h"
#include "uikit/QKButton.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKTextField.h"

#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace settings_testing;

namespace {

int lightPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += qGray(image.pixel(x, y)) > 140 ? 1 : 0;
    return count;
}

class SettingsScreenshotTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(SettingsScreenshotTest, TheWindowAtTheTopAndAtTheBottom)
{
    SettingsTestHome home{QString::fromLatin1(GetParam())};
    home.settings->setOutputFilePath(testing_support::makeTempDir(QStringLiteral("output")));
    home.settings->setShowCursor(true);
    FakeShortcutStore fake;
    fake.stored[QStringLiteral("startShortcut")] = QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_1);
    AppSettingsWindowController window(*home.settings);
    window.setShortcutStore(fake.store());
    window.move(140, 100);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    testing_support::spin(std::chrono::milliseconds(150));

    const QString folder = qEnvironmentVariableIsSet("MOVIRA_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR")
                               : testing_support::makeTempDir(QStringLiteral("settings-shots"));
    auto grab = [&](const QString &name) {
        const QRect frame(window.mapToGlobal(QPoint(0, 0)), window.size());
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                .toImage();
        shot.save(folder + QStringLiteral("/settings-%1-%2.png").arg(name, QString::fromLatin1(GetParam())));
        return shot;
    };
    auto area = [&](QWidget *widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };

    QImage top = grab(QStringLiteral("top"));
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(window.width() / 2, 4), QColor(QStringLiteral("#31313E"))));
    EXPECT_GT(lightPixels(top, area(window.titleLabel())), 10);
    // The selected side button is accent blue; the other is the body colour.
    const QRect common = area(window.commonSettingButton());
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(common.left() + 6, common.center().y()),
                                            QColor(QStringLiteral("#009BF5")), 6));
    const QRect hotkey = area(window.hotkeySettingButton());
    EXPECT_TRUE(testing_support::sameColour(top.pixelColor(hotkey.left() + 6, hotkey.center().y()),
                                            QColor(QStringLiteral("#22222D")), 6));
    EXPECT_GT(lightPixels(top, area(window.commonSettingView()->outputPathTextField())), 20);
    EXPECT_GT(lightPixels(top, area(window.mouseSettingView()->showMouseCheckBox())), 20);

    window.hotkeySettingAction();
    testing_support::spin(std::chrono::milliseconds(150));
    QImage bottom = grab(QStringLiteral("bottom"));
    EXPECT_TRUE(testing_support::sameColour(bottom.pixelColor(hotkey.left() + 6, hotkey.center().y()),
                                            QColor(QStringLiteral("#009BF5")), 6));
    QWidget *editor = window.hotkeySettingView()->startShortcutView()->editor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_GT(lightPixels(bottom, area(editor)), 10); // "Ctrl+Alt+1" is drawn
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsScreenshotTest, ::testing::Values("en", "zh-Hans"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "en" ? std::string("English")
                                                                     : std::string("Chinese");
                         });

TEST(SettingsImagesTest, TheFolderButtonsImagesExist)
{
    EXPECT_FALSE(QKKitSettings::imageNamed(QStringLiteral("set_icon_browse")).isNull());
    EXPECT_FALSE(QKKitSettings::imageNamed(QStringLiteral("set_icon_browse_h")).isNull());
}

} // namespace
