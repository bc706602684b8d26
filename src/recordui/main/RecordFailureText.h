#pragma once

#include <QString>
#include <QVariantMap>

namespace recordui {

// What the user is told when a recording ends badly: a title and the reason, with the
// place of a partial file when one was kept. Both empty for a recording that ended well.
struct FailureText
{
    QString title;
    QString message;
};
// From the userInfo of "kNotificationRecordingFinishedWithError".
FailureText failureText(const QVariantMap &finishedUserInfo);

} // namespace recordui
