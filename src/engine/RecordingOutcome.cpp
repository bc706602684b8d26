/*
 * Turns the recording's reports into QVariantMaps and back, both directions using the same keys,
 * and reads or replaces the kept files carried inside an outcome's error. Optional values are left
 * out of the maps, and the readers take a missing key as the type's default.
 */
#include "engine/RecordingOutcome.h"

#include "engine/RecordSession.h"

namespace {

// The user-info keys of the manager's notifications.
const QString kDurationKey = QStringLiteral("duration");
const QString kSizeKey = QStringLiteral("size");
// Shared by two maps with different meanings: the 0 to 2 recording state in RecordingProgress, a 0
// or 1 finished flag in FileProcessingState.
const QString kStateKey = QStringLiteral("state");
const QString kErrorKey = QStringLiteral("error");
const QString kWarningsKey = QStringLiteral("warnings");
const QString kProgressKey = QStringLiteral("progress");
const QString kUrlKey = QStringLiteral("url");
const QString kSizeStringKey = QStringLiteral("sizeString");

std::optional<Error> errorIn(const QVariantMap &userInfo)
{
    // Without the key this is a default-constructed Error; one that tests false is reported as no
    // error.
    const Error error = userInfo.value(kErrorKey).value<Error>();
    return error ? std::optional<Error>(error) : std::nullopt;
}

} // namespace

QVariantMap RecordingProgress::toUserInfo() const
{
    return {{kDurationKey, duration}, {kSizeKey, size}, {kStateKey, state}};
}

RecordingProgress RecordingProgress::fromUserInfo(const QVariantMap &userInfo)
{
    return {userInfo.value(kDurationKey).toString(), userInfo.value(kSizeKey).toString(),
            userInfo.value(kStateKey).toLongLong()};
}

QStringList RecordingOutcome::keptFiles() const
{
    if (!error)
        return {};
    const QVariantMap &info = error->userInfo();
    // The key's presence decides, not its content: an empty list stored by withKeptFiles() stays
    // empty and does not fall back to the error's path.
    if (info.contains(RecordSession::kKeptFilesKey))
        return info.value(RecordSession::kKeptFilesKey).toStringList();
    // An error that names one file keeps that one.
    if (const QString path = error->filePath(); !path.isEmpty())
        return {path};
    return {};
}

RecordingOutcome RecordingOutcome::withKeptFiles(const QStringList &kept) const
{
    if (!error)
        return *this;
    // Works on copies: the error is rebuilt with its domain, code and message, and other user-info
    // entries survive.
    QVariantMap info = error->userInfo();
    info.insert(RecordSession::kKeptFilesKey, kept);
    RecordingOutcome result = *this;
    result.error = Error(error->domain(), error->code(), error->message(), info);
    return result;
}

QVariantMap RecordingOutcome::toUserInfo() const
{
    QVariantMap userInfo;
    if (error)
        userInfo.insert(kErrorKey, QVariant::fromValue(*error));
    if (!warnings.isEmpty())
        userInfo.insert(kWarningsKey, QVariant::fromValue(warnings));
    return userInfo;
}

RecordingOutcome RecordingOutcome::fromUserInfo(const QVariantMap &userInfo)
{
    RecordingOutcome outcome;
    outcome.error = errorIn(userInfo);
    // A list of Errors, or of QVariants holding them.
    const QVariant warnings = userInfo.value(kWarningsKey);
    // Only an exact QList<Error> takes this branch; otherwise elements are converted one by one,
    // and those yielding no error are skipped.
    if (warnings.metaType() == QMetaType::fromType<QList<Error>>()) {
        outcome.warnings = warnings.value<QList<Error>>();
    } else {
        for (const QVariant &warning : warnings.toList()) {
            if (const Error lost = warning.value<Error>())
                outcome.warnings << lost;
        }
    }
    return outcome;
}

QVariantMap FileProcessingState::toUserInfo() const
{
    QVariantMap userInfo{{kProgressKey, progress}, {kStateKey, finished ? 1 : 0}, {kUrlKey, file}};
    // Before the end these keys are absent, so an unfinished state reads back with size 0, no size
    // string and no error.
    if (finished) {
        userInfo.insert(kSizeKey, size);
        userInfo.insert(kSizeStringKey, sizeString);
        if (error)
            userInfo.insert(kErrorKey, QVariant::fromValue(*error));
    }
    return userInfo;
}

FileProcessingState FileProcessingState::fromUserInfo(const QVariantMap &userInfo)
{
    FileProcessingState state;
    state.file = userInfo.value(kUrlKey).toString();
    state.progress = userInfo.value(kProgressKey).toDouble();
    // Any value but 1, or a missing key (read as 0), means still processing.
    state.finished = userInfo.value(kStateKey).toInt() == 1;
    state.size = userInfo.value(kSizeKey).toLongLong();
    state.sizeString = userInfo.value(kSizeStringKey).toString();
    state.error = errorIn(userInfo);
    return state;
}
