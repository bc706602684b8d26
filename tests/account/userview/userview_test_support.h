#pragma once

// Shared pieces of the user-view tests: a signed-in user whose record the test writes,
// a recorder in the kit's URL hook, screenshots and pixel probes.

#include "../account_waits.h"
#include "../session/interface_language.h"
#include "../session/user_centre_fixture.h"
#include "support/screenshots.h"

#include "account/AccountPageStack.h"
#include "account/UserAvatarView.h"
#include "account/UserSettingControlModel.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPopover.h"
#include "uikit/QKProgressHUD.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWindow>

namespace userview_test {

using namespace account_test;
using namespace std::chrono_literals;

const QColor kBody(0x22, 0x22, 0x2D);
const QColor kTitleBar(0x31, 0x31, 0x3E);
const QColor kAvatarRed(0xD0, 0x20, 0x30);

inline QByteArray recordReply(const QVariantMap &record)
{
    const QJsonObject reply{{QStringLiteral("code"), 0},
                            {QStringLiteral("message"), QStringLiteral("ok")},
                            {QStringLiteral("res"), QJsonObject::fromVariantMap(record)}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

using testing_support::grabScreen;
using testing_support::grabWidget;
using testing_support::keepScreenshot;

inline bool near(const QColor &a, const QColor &b, int tolerance = 10)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether any pixel of the area differs clearly from `background` (something is drawn there).
inline bool drawnIn(const QImage &image, const QRect &area, const QColor &background, int tolerance = 30)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!near(image.pixelColor(x, y), background, tolerance))
                return true;
    return false;
}

inline bool hasColour(const QImage &image, const QRect &area, const QColor &colour, int tolerance = 12)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), colour, tolerance))
                return true;
    return false;
}

inline QString colourName(const QColor &colour) { return colour.name(); }

// The account windows on screen (each holds one page stack).
inline QList<QWidget *> accountWindows()
{
    QList<QWidget *> windows;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && (qobject_cast<AccountPageStack *>(top) || top->findChild<AccountPageStack *>()))
            windows << top;
    return windows;
}

// A signed-in user whose record (and picture) the test serves; every opened URL recorded.
class UserViewTest : public UserCentreTest
{
protected:
    void SetUp() override
    {
        UserCentreTest::SetUp();
        UserAvatarView::setCacheDirectory(testing_support::makeTempDir(QStringLiteral("movira-avatars")));
        QKKitSettings::setUrlOpener([this](const QUrl &url) { opened << url; });
        QImage red(64, 64, QImage::Format_RGB32);
        red.fill(kAvatarRed);
        userCentre.servePng(QStringLiteral("/avatar.png"), red);
    }
    void TearDown() override
    {
        QKPopover::sharedPopover().close();
        UserSettingControlModel::sharedInstance().dismissAlertItem();
        QKProgressHUD::sharedInstance().dismissHUD();
        waitFor([] { return accountWindows().isEmpty(); });
        QKKitSettings::reset();
        UserCentreTest::TearDown();
    }

    QString avatarUrl(const QString &path = QStringLiteral("/avatar.png")) const { return userCentre.url(path).toString(); }

    // Serves this record for "/userinfo" from now on.
    void serveRecord(const QVariantMap &record)
    {
        userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(recordReply(record)));
    }

    // A user signed in with the record served now.
    ZXUserManager &signedInUser(const QVariantMap &record)
    {
        serveRecord(record);
        ZXUserManager &user = startManager();
        signIn(user);
        return user;
    }

    QList<QUrl> opened;
};

} // namespace userview_test
