/*
 * Turns the engine's nested errors into text for the user. failureText takes an outcome and asks
 * failureReason for a sentence on the error, or on each warning of a kept recording. failureReason
 * relies on failureKind, which walks from the outer error inwards and sorts each one with ownKind
 * by domain and code. filePlays stands apart: it checks a file on disk by probing it and decoding
 * a picture.
 */
#include "recordui/main/RecordFailureText.h"

#include "engine/QVAudioFileOutput.h"
#include "engine/QVAudioRecorder.h"
#include "engine/QVVideoEncoder.h"
#include "engine/QVVideoRecorder.h"
#include "engine/RecordDeviceHelper.h"
#include "engine/RecordSession.h"
#include "platform/capture/CaptureError.h"
#include "platform/core/Log.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaThumbnailer.h"
#include "platform/media/MediaWriter.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace recordui {

namespace {

// The media writer reports a failing system call with the negated errno.
FailureKind writerKind(int code)
{
    // The sign is turned back to compare with errno names: on Linux -28 becomes 28, ENOSPC, and so
    // DiskFull, while -13 becomes EACCES and so FolderNotWritable. A missing path counts as a
    // folder problem, and a file over the size limit as a full disk.
    switch (-code) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EISDIR: return FailureKind::FolderNotWritable;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FailureKind::DiskFull;
    default: return FailureKind::FileNotWritten;
    }
}

// The kind of one error, without looking at what it wraps; nullopt when it wraps the reason.
std::optional<FailureKind> ownKind(const Error &error)
{
    // Codes are only unique within a domain, so the domain is compared first. Returning nullopt
    // sends failureKind on to the wrapped error; returning a kind, Unknown included, ends its
    // walk.
    const QString &domain = error.domain();
    const int code = error.code();
    // Only negative codes carry an errno; zero and positive ones are the writer's own and say no
    // more than that the file was not written.
    if (domain == MediaWriter::kErrorDomain)
        return code < 0 ? writerKind(code) : FailureKind::FileNotWritten;
    if (domain == QVVideoEncoder::kErrorDomain) {
        // Failing to start writing is a consequence; the cause, such as a full disk, is in the
        // error it wraps.
        if (code == QVVideoEncoder::StartWritingFailed)
            return std::nullopt;
        if (code == QVVideoEncoder::NothingToFinish)
            return FailureKind::NothingRecorded;
        return FailureKind::FileNotWritten;
    }
    if (domain == QVVideoRecorder::kErrorDomain)
        return FailureKind::NothingRecorded;
    if (domain == QVAudioFileOutput::kErrorDomain)
        return code == QVAudioFileOutput::NothingRecorded ? FailureKind::NothingRecorded : FailureKind::FileNotWritten;
    if (domain == QVAudioRecorder::kErrorDomain)
        return code == QVAudioRecorder::NothingRecorded ? FailureKind::NothingRecorded : FailureKind::SoundUnavailable;
    if (domain == RecordDeviceHelper::kErrorDomain)
        return FailureKind::SoundUnavailable;
    // Apart from the two camera codes, each capture error is put down to the screen.
    if (domain == CaptureError::kDomain) {
        switch (code) {
        case CaptureError::CameraMissing: return FailureKind::CameraMissing;
        case CaptureError::CameraFailed: return FailureKind::CameraFailed;
        default: return FailureKind::ScreenUnavailable;
        }
    }
    if (domain == RecordSession::kErrorDomain) {
        switch (code) {
        case RecordSession::CaptureDidNotStart: return FailureKind::CaptureNotStarted;
        case RecordSession::RecordersDidNotFinish: return FailureKind::NotFinished;
        // These two only say which sound source was lost; the reason is in the wrapped error.
        case RecordSession::MicrophoneFailed:
        case RecordSession::SoundSourceLost: return std::nullopt;
        default: return FailureKind::Unknown;
        }
    }
    return FailureKind::Unknown;
}

// The caller's folder wins. Otherwise the first file path found from the outer error inwards gives
// its directory: /videos/a.mp4 yields /videos. With neither, the result is empty and failureReason
// chooses a sentence that names no folder.
QString folderOf(const Error &error, const QString &folder)
{
    if (!folder.isEmpty())
        return QDir::toNativeSeparators(folder);
    for (Error e = error; e; e = e.underlyingError()) {
        const QString path = e.filePath();
        if (!path.isEmpty())
            return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    }
    return {};
}

// Without arguments the localized string is returned as it is, not passed through the formatter.
QString text(const char *key, const QVariantList &args = {})
{
    const QString format = ZXLocalizedString(QString::fromLatin1(key));
    return args.isEmpty() ? format : qk::formatLocalized(format, args);
}

} // namespace

bool filePlays(const QString &path)
{
    Error error;
    const MediaInfoPtr info = MediaProbe::probe(path, &error);
    // Written as a negated comparison so that a zero or negative length is refused together with a
    // failed probe.
    if (!info || !(info->duration > MediaTime::zero())) {
        LOG_INFO(QStringLiteral("%1 holds nothing that plays: %2").arg(path, error ? error.description() : QStringLiteral("no length")));
        return false;
    }
    // A file without video passes on its length alone, as there is no picture to decode.
    if (!info->video)
        return true;
    // The picture is asked for at a small size because only whether it decodes matters, not how it
    // looks.
    const QImage picture = MediaThumbnailer::imageAt(path, MediaTime::zero(), info->duration, QSize(64, 64), &error);
    if (picture.isNull())
        LOG_INFO(QStringLiteral("the first picture of %1 does not decode: %2").arg(path, error.description()));
    return !picture.isNull();
}

FailureKind failureKind(const Error &error)
{
    // The outermost error that says it in the user's language, else the innermost kind known.
    std::optional<FailureKind> kind;
    // The walk ends at the first error that has a description or a kind of its own, and at one
    // level the description wins. Example: StartWritingFailed without a description wraps a writer
    // error -28; the first gives nullopt, the second gives DiskFull.
    for (Error e = error; e; e = e.underlyingError()) {
        if (!e.localizedDescription().isEmpty())
            return FailureKind::Described;
        if ((kind = ownKind(e)))
            return *kind;
    }
    return FailureKind::Unknown;
}

QString failureReason(const Error &error, const QString &folder)
{
    switch (failureKind(error)) {
    case FailureKind::Described:
        // Repeats failureKind's walk to fetch the text, and meets the same described error first.
        for (Error e = error; e; e = e.underlyingError()) {
            if (const QString described = e.localizedDescription(); !described.isEmpty())
                return described;
        }
        break;
    case FailureKind::FolderNotWritable:
    case FailureKind::DiskFull:
    case FailureKind::FileNotWritten: {
        const QString where = folderOf(error, folder);
        if (where.isEmpty())
            return text("record_failed_write_failed");
        const FailureKind kind = failureKind(error);
        return text(kind == FailureKind::FolderNotWritable ? "record_failed_folder_not_writable"
                    : kind == FailureKind::DiskFull        ? "record_failed_disk_full"
                                                           : "record_failed_file_not_written",
                    {where});
    }
    case FailureKind::CaptureNotStarted: return text("record_failed_capture_not_started");
    case FailureKind::ScreenUnavailable: return text("record_failed_screen_unavailable");
    case FailureKind::CameraMissing: return text("record_failed_camera_missing");
    case FailureKind::CameraFailed: return text("record_failed_camera");
    case FailureKind::SoundUnavailable: return text("record_failed_sound_unavailable");
    case FailureKind::NothingRecorded: return text("record_failed_nothing_recorded");
    case FailureKind::NotFinished: return text("record_failed_not_finished");
    case FailureKind::Unknown: break;
    }
    return text("record_failed_unknown");
}

FailureText failureText(const RecordingOutcome &outcome)
{
    FailureText result;
    if (outcome.error) {
        // An error decides the whole text: the branch returns before the warnings are looked at.
        const Error &error = *outcome.error;
        // The file is saved and fine; only its row in the list is missing (for now).
        const bool keptUnlisted = error.domain() == RecordSession::kErrorDomain &&
                                  (error.code() == RecordSession::RecordNotYetListed ||
                                   error.code() == RecordSession::RecordNotStored);
        result.title = text(keptUnlisted ? "record_kept_unlisted_alert_title" : "record_failed_alert_title");
        // The session puts its output folder in the error's user info; if the key is absent the
        // string is empty and folderOf searches the error chain.
        result.message = failureReason(error, error.userInfo().value(RecordSession::kOutputFolderKey).toString());
        QStringList kept = outcome.keptFiles();
        // Drops files the reason already names in full. A message that mentions only /videos does
        // not contain /videos/a.mp4, so that file stays on the list.
        kept.removeIf([&](const QString &path) { return result.message.contains(path); });
        if (!kept.isEmpty()) {
            for (QString &path : kept)
                path = QDir::toNativeSeparators(path);
            result.message += QStringLiteral("\n\n") + text("record_failed_partial_file", {kept.join(QLatin1Char('\n'))});
        }
        return result;
    }
    // A recording that was kept but lost something on the way.
    QStringList reasons;
    for (const Error &lost : outcome.warnings) {
        // A lost microphone gets a sentence of its own around the wrapped reason. If nothing is
        // wrapped, failureReason receives an empty error and gives the unknown text.
        if (lost.domain() == RecordSession::kErrorDomain && lost.code() == RecordSession::MicrophoneFailed)
            reasons << text("record_warning_microphone_failed", {failureReason(lost.underlyingError(), QString())});
        else
            reasons << failureReason(lost, QString());
    }
    // With no reasons, title and message stay empty, which is how a recording that ended well is
    // told apart.
    if (!reasons.isEmpty()) {
        result.title = text("record_warnings_alert_title");
        result.message = reasons.join(QLatin1Char('\n'));
    }
    return result;
}

} // namespace recordui
