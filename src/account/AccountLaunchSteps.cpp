/*
 * Forwards two launch steps to the shared user manager and, when a stored session is restored,
 * passes that user to a tracker kept in one process-wide function object. The tracker is looked up
 * when the log-in answer arrives, so one installed before that moment still receives the event.
 */
#include "account/AccountLaunchSteps.h"

#include "account/ZXUserManager.h"
#include "platform/core/Log.h"

namespace {

AccountLaunchSteps::LoginEventTracker &loginEventTracker()
{
    static AccountLaunchSteps::LoginEventTracker tracker;
    return tracker;
}

} // namespace

void AccountLaunchSteps::setLoginEventTracker(LoginEventTracker tracker)
{
    loginEventTracker() = std::move(tracker);
}

void AccountLaunchSteps::setupUserManager()
{
    ZXUserManager::sharedInstance().setupManager();
}

void AccountLaunchSteps::userAutoLogin()
{
    ZXUserManager::sharedInstance().userAutoLoginWithCallback([](bool success) {
        LOG_INFO(QStringLiteral("user auto login %1.").arg(success ? QStringLiteral("success") : QStringLiteral("failed")));
        ZXUserManager &manager = ZXUserManager::sharedInstance();
        if (success) {
            const std::optional<UserInfoModel> &user = manager.userInfo();
            // An empty std::function tests false, so without a tracker the event is dropped;
            // calling an empty one would throw.
            if (user && loginEventTracker())
                loginEventTracker()(user->accountNameString(), user->qwuid.value_or(QString()), user->regTypeString(),
                                    QString::fromUtf8(kAutoLoginSourcePage));
            return;
        }
        // No half-restored identity remains; a session kept for the next start stays kept.
        if (!manager.isStoredSessionKept())
            manager.userLogout();
    });
}
