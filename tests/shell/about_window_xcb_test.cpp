// The About window as a person sees it on the test display, in both languages.
#include "shell/AboutWindowController.h"
#include "shell/PopWindowManager.h"
#include "shell/base/VersionUtil.h"
#include "support/test_support.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKLabel.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Copies the window's rectangle from the screen, not from the widget, so the picture shows what
// the display server really drew. Window id 0 stands for the whole screen, which means that
// another window lying on top is copied too; the caller therefore raises its window first.
QImage screenshotOf(QWidget *window)
{
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

// Compares channel by channel, with the tolerance included: at 6, a red of 49 matches 43 to 55.
// One channel outside its range is enough for a mismatch.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of `area` differ clearly from `background`: drawn text or images.
int drawnPixels(const QImage &image, const QRect &area, const QColor &background)
{
    int count = 0;
    // Keeps the loops inside the image. An area wholly outside gives an empty rectangle, whose
    // bottom lies above its top, so the count stays 0.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += !near(image.pixelColor(x, y), background, 40);
    return count;
}

// The child's rectangle measured from the window's top left corner, which is also the origin of
// screenshotOf(), so it can be used on the picture directly as long as one unit is one pixel.
QRect areaIn(QWidget *window, QWidget *child)
{
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

// Writes to the folder named by the environment variable, made when missing, or else to a new
// temporary one. The result of saving is not checked, so a failed write does not fail the test.
void saveForReview(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR", testing_support::makeTempDir());
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name));
}

// The parameter is the language code. It is set on the shared localization before each test body
// runs, so the window built there finds it in force.
class AboutWindowTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override { ZXLocalization::standardLocalization().setLanguage(QString::fromLatin1(GetParam())); }
};

} // namespace

TEST_P(AboutWindowTest, ShowsTheLocalizedNameVersionAndCopyright)
{
    const QString language = QString::fromLatin1(GetParam());
    PopWindowManager presenter;
    // A QPointer turns null when the window is destroyed, so it is never left dangling while the
    // presenter decides on the window's life.
    QPointer<AboutWindowController> about = qobject_cast<AboutWindowController *>(presenter.showAboutWindow());
    ASSERT_TRUE(about);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // Each language in a place of its own: tests run side by side on one display.
    // (Away from the middle, where the other window tests open theirs.)
    const QPoint place = language == QStringLiteral("en") ? QPoint(40, 40) : QPoint(40, 60 + AboutWindowController::kHeight + 40);
    about->move(place);
    // The window system may carry out the move later, and the picture is taken at the position
    // reported here.
    ASSERT_TRUE(testing_support::waitFor([&] { return about->pos() == place; }));

    const QString name = language == QStringLiteral("en") ? QStringLiteral("Movira") : QStringLiteral("Movira 录屏");
    EXPECT_EQ(about->nameLabel()->text(), name);
    EXPECT_EQ(VersionUtil::displayName(), name);
    EXPECT_TRUE(about->versionLabel()->text().contains(VersionUtil::fullVersion()));
    EXPECT_TRUE(about->versionLabel()->text().startsWith(language == QStringLiteral("en") ? QStringLiteral("Version ")
                                                                                          : QStringLiteral("版本 ")));
    EXPECT_EQ(about->copyrightLabel()->text(), VersionUtil::copyright());
    EXPECT_EQ(about->title(), ZXLocalizedString(QStringLiteral("about_nav_title")));
    // Rules out a lookup that merely answers the key, which the comparison above would not notice.
    EXPECT_NE(about->title(), QStringLiteral("about_nav_title"));

    const QColor titleBar(QStringLiteral("#31313E"));
    const QColor body(QStringLiteral("#22222D"));
    // Until the window's frame is on the display (the server draws after our paint).
    QImage shot;
    // The result of the wait is not used: if the time runs out, shot holds the last attempt and
    // the checks below name the colours found. Raising in each round brings the window back above
    // one that opened meanwhile.
    testing_support::waitFor([&] {
        about->raise();
        shot = screenshotOf(about);
        return near(shot.pixelColor(6, 6), titleBar) && near(shot.pixelColor(6, shot.height() - 6), body);
    });
    // Saved before the colour checks, so the picture is there when one of them fails.
    saveForReview(shot, QStringLiteral("about-%1.png").arg(language));
    EXPECT_TRUE(near(shot.pixelColor(6, 6), titleBar)) << shot.pixelColor(6, 6).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(6, shot.height() - 6), body)) << shot.pixelColor(6, shot.height() - 6).name().toStdString();
    // With a tolerance of 40 around the body colour, whose red is 34, a pixel counts by its red
    // only from 75 up, so slight shading is not taken for text.
    EXPECT_GT(drawnPixels(shot, areaIn(about, about->nameLabel()), body), 40) << "the name is not drawn";
    EXPECT_GT(drawnPixels(shot, areaIn(about, about->versionLabel()), body), 30) << "the version is not drawn";
    EXPECT_GT(drawnPixels(shot, areaIn(about, about->copyrightLabel()), body), 30) << "the copyright is not drawn";
    // The logo's accent ring.
    const QRect logo = areaIn(about, about->logeImageView());
    // The accent is red 0, green 155, blue 245; within 30 that admits red up to 30, green 125 to
    // 185 and blue from 215.
    int accent = 0;
    for (int y = logo.top(); y <= logo.bottom(); ++y)
        for (int x = logo.left(); x <= logo.right(); ++x)
            accent += near(shot.pixelColor(x, y), QColor(QStringLiteral("#009BF5")), 30);
    EXPECT_GT(accent, 50) << "the logo is not drawn";
}

INSTANTIATE_TEST_SUITE_P(Languages, AboutWindowTest, ::testing::Values("en", "zh-Hans"));

TEST(AboutWindow, ItsButtonsOpenTheMakersPagesThroughTheUrlHook)
{
    QList<QUrl> opened;
    QKKitSettings::setUrlOpener([&](const QUrl &url) { opened << url; });
    AboutWindowController about;
    about.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    const std::pair<QVPlainButton *, QString> cases[] = {
        {about.homePageButton(), AboutLinks::homePageUrl()},
        {about.wechatPageButton(), AboutLinks::weChatUrl()},
        {about.weiboPageButton(), AboutLinks::weiBoUrl()},
        {about.userAgreementButton(), AboutLinks::licenseAgreementUrl()},
        {about.websiteUrlButton(), AboutLinks::homePageUrl()},
    };
    for (const auto &[button, address] : cases) {
        // Emptied for each button, so the exact comparison catches a button that opens nothing as
        // well as one that opens two pages.
        opened.clear();
        button->click();
        EXPECT_EQ(opened, QList<QUrl>{QUrl(address)}) << button->title().toStdString();
    }
    opened.clear();
    // This button is not in the table because it must not send any address to the hook.
    about.legalNoticesButton()->click();
    EXPECT_TRUE(opened.isEmpty());
    // The hook is set through a static call and refers to the local list, so it must not stay
    // installed once the list is gone.
    QKKitSettings::reset();
}

TEST(AboutWindow, OpeningTheSettingsWindowReplacesIt)
{
    PopWindowManager presenter;
    // A plain widget takes the place of the real settings window: only the exchange of the two
    // windows is tested.
    presenter.registerFactory(PopWindowManager::WindowKind::AppSettings, [] {
        auto window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("settings"));
        window->resize(300, 200);
        return window;
    });
    QPointer<QWidget> about = presenter.showAboutWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    QPointer<QWidget> settings = presenter.showAppSettingsWindow();
    // Checked with no wait, so the About window must be destroyed, not just hidden, by the time
    // the call above returns.
    EXPECT_FALSE(about);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(settings));
}
