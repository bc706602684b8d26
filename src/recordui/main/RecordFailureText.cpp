#include "recordui/main/RecordFailureText.h"

#include "engine/RecordSession.h"
#include "platform/core/Error.h"
#include "uikit/ZXLocalization.h"

namespace recordui {

namespace {
// The error's own text in the user's language when it carries one.
QString reasonOf(const Error &error)
{
    const QString localized = error.userInfo().value(QStringLiteral("NSLocalizedDescription")).toString();
    if (!localized.isEmpty())
        return localized;
    return error.message().isEmpty() ? error.description() : error.message();
}

// Where a failed recording's kept file is named, in the error or beside it.
QString keptFilePath(const Error &error, const QVariantMap &userInfo)
{
    for (const QVariantMap *map : {&error.userInfo(), &userInfo}) {
        for (const char *key : {"NSFilePath", "partialFile"}) {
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
    FailureText text;
    if (error) {
        text.title = ZXLocalizedString(QStringLiteral("record_failed_alert_title"));
        if (error.domain() == RecordSession::kErrorDomain && error.code() == RecordSession::CaptureDidNotStart)
            text.message = ZXLocalizedString(QStringLiteral("record_failed_capture_not_started"));
        else
            text.message = qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_failed_reason")), {reasonOf(error)});
        const QString kept = keptFilePath(error, finishedUserInfo);
        if (!kept.isEmpty() && !text.message.contains(kept))
            text.message += QStringLiteral("\n\n") +
                            qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_failed_partial_file")), {kept});
        return text;
    }
    // A recording that was kept but lost something on the way.
    const QVariantList warnings = finishedUserInfo.value(QStringLiteral("warnings")).toList();
    QStringList reasons;
    for (const QVariant &warning : warnings) {
        const Error lost = warning.value<Error>();
        if (lost)
            reasons << reasonOf(lost);
    }
    if (!reasons.isEmpty()) {
        text.title = ZXLocalizedString(QStringLiteral("record_warnings_alert_title"));
        text.message = reasons.join(QLatin1Char('\n'));
    }
    return text;
}

} // namespace recordui
