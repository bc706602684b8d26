#include "recordui/main/RecordFailureText.h"

#include "engine/RecordSession.h"
#include "platform/core/Error.h"
#include "uikit/ZXLocalization.h"

namespace recordui {

namespace {
// Where a failed recording's partial file may be named, in the error or beside it.
QString partialFilePath(const Error &error, const QVariantMap &userInfo)
{
    for (const QVariantMap *map : {&error.userInfo(), &userInfo}) {
        for (const char *key : {"partialFile", "filePath", "path"}) {
            const QString path = map->value(QString::fromLatin1(key)).toString();
            if (!path.isEmpty())
                return path;
        }
    }
    return {};
}
} // namespace

FailureText failureText(const QVariantMap &finishedUserInfo)
{
    const Error error = finishedUserInfo.value(QStringLiteral("error")).value<Error>();
    if (!error)
        return {};
    FailureText text;
    text.title = ZXLocalizedString(QStringLiteral("record_failed_alert_title"));
    if (error.domain() == RecordSession::kErrorDomain && error.code() == RecordSession::CaptureDidNotStart)
        text.message = ZXLocalizedString(QStringLiteral("record_failed_capture_not_started"));
    else
        text.message = qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_failed_reason")),
                                           {error.message().isEmpty() ? error.description() : error.message()});
    const QString partial = partialFilePath(error, finishedUserInfo);
    if (!partial.isEmpty())
        text.message += QStringLiteral("\n\n") +
                        qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_failed_partial_file")), {partial});
    return text;
}

} // namespace recordui
