/*
 * Fills in the settings for each kind of recording and works out its output paths. Both path
 * getters go through formatOutputFilePathWithAppendAudio(), which settles one base name under
 * m_outputMutex and keeps it for later calls. Only the base name is kept: folder and extension are
 * read afresh at each call, so set the destination and file types before asking for a path.
 */
#include "engine/RecordPreset.h"

#include "engine/AVFileType.h"
#include "engine/AppSettings.h"
#include "platform/desktop/X11Displays.h"

#include <QDir>
#include <QFileInfo>
#include <QScreen>

// The movie container stays empty here; a reset, defaultPreset() or setFileType() has to supply
// it.
RecordPreset::RecordPreset() : m_videoCodec(AVVideoCodecH264), m_audioFileType(AVFileTypeAppleM4A) {}

std::shared_ptr<RecordPreset> RecordPreset::defaultPreset()
{
    auto preset = std::make_shared<RecordPreset>();
    preset->m_recordType = 0;
    preset->m_fileType = AVFileTypeQuickTimeMovie;
    preset->m_quantity = 1;
    preset->m_framerate = 30.0f;
    preset->applyMainScreen();
    preset->m_showCursor = true;
    preset->m_highlightClicks = true;
    preset->m_webcamId = AppSettings::defaultVideoDeviceId();
    preset->m_enableRecordSound = true;
    preset->m_enableRecordMicrophone = true;
    return preset;
}

void RecordPreset::applyMainScreen()
{
    // Frame, scale and id come from one screen, so a recording of it is consistent.
    QScreen *screen = X11Displays::mainScreen();
    m_cropRect = screen ? QRectF(screen->geometry()) : QRectF();
    m_scaleFactor = screen ? static_cast<float>(screen->devicePixelRatio()) : 0.0f;
    m_screenId = X11Displays::mainDisplayId();
}

// Leaves the record type, camera and sound switches as they were; the caller sets those itself.
void RecordPreset::resetToScreenRecord()
{
    m_fileType = AVFileTypeQuickTimeMovie;
    m_quantity = 1;
    m_framerate = 30.0f;
    applyMainScreen();
    m_showCursor = true;
    m_highlightClicks = true;
}

void RecordPreset::resetToWebcamRecord()
{
    m_fileType = AVFileTypeQuickTimeMovie;
    m_quantity = 1;
    m_framerate = 30.0f;
}

void RecordPreset::resetToSoundRecord()
{
    // moviePathFor() takes its extension from this field, so the sound file's path follows from
    // it.
    m_fileType = AVFileTypeWAVE;
}

QString RecordPreset::formatOutputFilePath()
{
    return formatOutputFilePathWithAppendAudio(false);
}

QString RecordPreset::formatOutputAudioPath()
{
    return formatOutputFilePathWithAppendAudio(true);
}

QString RecordPreset::outputBaseNameForDate(const QDateTime &date)
{
    return date.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

void RecordPreset::setDateProvider(std::function<QDateTime()> provider)
{
    std::lock_guard lock(m_outputMutex);
    m_dateProvider = std::move(provider);
}

QString RecordPreset::moviePathFor(const QString &baseName) const
{
    return QDir(m_destination).filePath(baseName + AppSettings::extensionForAVFileType(m_fileType));
}

// Shared by the writing side and keptMicrophoneFile(), so a changed pattern would leave earlier
// microphone files unfound. Base "20240305_140709" gives "20240305_140709(1)" plus the extension.
QString RecordPreset::microphoneFileName(const QString &movieBaseName, const QString &audioFileType)
{
    return movieBaseName + QStringLiteral("(1)") + AppSettings::extensionForAVFileType(audioFileType);
}

QString RecordPreset::audioPathFor(const QString &baseName) const
{
    return QDir(m_destination).filePath(microphoneFileName(baseName, m_audioFileType));
}

QString RecordPreset::keptMicrophoneFile(const QString &moviePath)
{
    if (moviePath.isEmpty())
        return QString();
    const QFileInfo movie(moviePath);
    // The movie's path does not tell which container the microphone used, so each available type
    // is tried and the first existing file wins.
    for (const QString &type : AppSettings::availableAudioFileType()) {
        const QString candidate = movie.dir().filePath(microphoneFileName(movie.completeBaseName(), type));
        if (candidate != movie.filePath() && QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}

// Checks both names even if only one file will be written, since the pair shares the base.
bool RecordPreset::isOutputNameTaken(const QString &baseName) const
{
    return QFileInfo::exists(moviePathFor(baseName)) || QFileInfo::exists(audioPathFor(baseName));
}

QString RecordPreset::formatOutputFilePathWithAppendAudio(bool appendAudio)
{
    std::lock_guard lock(m_outputMutex);
    // Until a recording writes its movie file, both questions get the same stamp (the
    // microphone recorder may create its file between them); once the movie file
    // exists, the next question belongs to a new recording.
    if (m_outputBaseName.isEmpty() || QFileInfo::exists(moviePathFor(m_outputBaseName))) {
        // The provider runs with m_outputMutex held, so it must not call back into this preset's
        // path methods or setDateProvider().
        const QDateTime now = m_dateProvider ? m_dateProvider() : QDateTime::currentDateTime();
        const QString stamp = outputBaseNameForDate(now);
        QString candidate = stamp;
        // With "20240305_140709" and "20240305_140709_2" taken, the loop stops at
        // "20240305_140709_3".
        for (int n = 2; isOutputNameTaken(candidate); ++n)
            candidate = stamp + QStringLiteral("_%1").arg(n);
        m_outputBaseName = candidate;
    }
    return appendAudio ? audioPathFor(m_outputBaseName) : moviePathFor(m_outputBaseName);
}
