#pragma once

#include <QString>
#include <QVariantMap>

namespace recordui {

// What the user is told when a recording ends badly: a title and the reason, with the
// place of a kept file when there is one; or, for a recording kept with losses (a sound
// source that stopped), what was lost. Both empty for a recording that ended well.
struct FailureText
{
    QString title;
    QString message;
};
// From the userInfo of "kNotificationRecordingFinishedWithError".
FailureText failureText(const QVariantMap &finishedUserInfo);

} // namespace recordui
