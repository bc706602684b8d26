#pragma once

#include <QString>

#include <functional>

// The user manager's steps of the launch sequence: set up the manager (which opens the push
// channel) and restore the stored session.
namespace AccountLaunchSteps {

// The source page the automatic log-in reports.
inline constexpr const char *kAutoLoginSourcePage = "软件启动自动登录";

void setupUserManager();
// Restores the session and logs "user auto login success." or "user auto login failed.".
// A restored user is reported to the log-in event tracker. A failure logs the user out,
// unless the stored session was kept because no answer came (a start without network).
void userAutoLogin();

// Receives (account name, user id, log-in type, source page) of a restored user.
using LoginEventTracker =
    std::function<void(const QString &accountName, const QString &qwuid, const QString &loginType, const QString &sourcePage)>;
void setLoginEventTracker(LoginEventTracker tracker);

} // namespace AccountLaunchSteps
