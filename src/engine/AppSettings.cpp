/*
 * Holds a variant dictionary loaded once by the constructor and mirrored to a property list file,
 * plus plain fields that start from the static default functions. Every persisted setter follows
 * the same path: take the mutex, change the dictionary, then let saveLocked write all of it out.
 * Reads of the switches go back to the dictionary, while the output folder is also cached in its
 * own field. The static functions at the end supply the choices, their display strings and the
 * defaults, and the defaults are picked by position from those choice lists.
 */
#include "engine/AppSettings.h"

#include "engine/AVFileType.h"
#include "engine/ConfigManager.h"
#include "engine/EngineLocalization.h"
#include "appcore/FinderManager.h"
#include "appcore/PropertyList.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Reads the settings file. A missing file gives nothing; a file that exists but is
// not a readable dictionary is moved aside, so the user's data is never destroyed.
std::optional<QVariantMap> readSettingsFile(const QString &path)
{
    // A missing file and an unreadable one both return nullopt, so the caller falls back to
    // defaults in either case; the difference is that the unreadable one is renamed first.
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    std::optional<QVariantMap> dictionary;
    // If the open fails, the dictionary stays unset and the file is handled like one whose content
    // cannot be parsed.
    if (file.open(QIODevice::ReadOnly))
        dictionary = PropertyList::dictionaryFromData(file.readAll());
    // Closed before the rename below, since some platforms refuse to rename a file that is still
    // open.
    file.close();
    if (dictionary)
        return dictionary;

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    // The stamp has a resolution of one second, so a second bad file within that second would
    // collide. The first gets ".corrupt-" plus the stamp, the next the same name with "-2", then
    // "-3", until a free name is found.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".corrupt-") + stamp + QStringLiteral("-%1").arg(n);
    if (QFile::rename(path, aside))
        LOG_ERROR(QStringLiteral("settings file %1 cannot be read; kept as %2, defaults written").arg(path, aside));
    else
        LOG_ERROR(QStringLiteral("settings file %1 cannot be read and cannot be moved aside").arg(path));
    return std::nullopt;
}

// Accepts booleans and numbers alone, so a stored 1 reads true, while the string "1" reads false
// although QVariant itself would convert it. An absent key arrives as an invalid variant and also
// lands in the default branch.
bool truthValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toBool();
    default:
        return false;
    }
}

} // namespace

AppSettings::AppSettings(QString settingsFilePath) : m_settingsFilePath(std::move(settingsFilePath))
{
    loadSettings();
}

AppSettings &AppSettings::sharedSettings()
{
    // The lambda runs once, during the thread-safe initialisation of the static, so the path is
    // fixed by the first call. If the folder is still empty then, the instance stays in memory for
    // the whole run, even when a configuration is loaded later.
    static AppSettings instance([] {
        const QString folder = ConfigManager::sharedInstance().configFolderPath();
        if (folder.isEmpty()) {
            LOG_ERROR(QStringLiteral("settings asked for before the configuration was loaded; kept in memory"));
            return QString();
        }
        return QDir(folder).filePath(QStringLiteral("settings.plist"));
    }());
    return instance;
}

void AppSettings::loadSettings()
{
    {
        // The lock covers the dictionary work and ends with this block; the fields set afterwards
        // are not guarded by the mutex.
        std::lock_guard lock(m_mutex);
        std::optional<QVariantMap> stored;
        if (!m_settingsFilePath.isEmpty())
            stored = readSettingsFile(m_settingsFilePath);
        if (stored) {
            m_settings = *stored;
            m_loaded = true;
        } else {
            // Defaults replace the dictionary as a whole and are written at once, so the file
            // exists from the first launch. A file that was read is used as it stands, with no
            // defaults merged into it.
            m_settings = defaultLocalSettings();
            m_loaded = true;
            saveLocked();
        }
    }
    m_recordType = defaultRecordType();
    m_fileType = defaultVideoFileType();
    m_audioFileType = defaultAudioFileType();
    m_quantity = defaultQuantityType();
    m_framerate = defaultVideoFrameRate();
    m_webcamId = defaultVideoDeviceId();
}

QString AppSettings::webcamId() const
{
    return m_webcamId;
}

void AppSettings::setWebcamId(const QString &webcamId)
{
    m_webcamId = webcamId;
}

QString AppSettings::webcamName() const
{
    // The name is looked up afresh among the connected cameras on each call. Ids are compared
    // after the same UTF-8 conversion that defaultVideoDeviceId uses, so both sides must keep it.
    const QList<QCameraDevice> devices = availableVideoDevice();
    for (const QCameraDevice &device : devices) {
        if (QString::fromUtf8(device.id()) == m_webcamId)
            return device.description();
    }
    return QString();
}

void AppSettings::setWebcamName(const QString &name)
{
    m_webcamName = name;
}

bool AppSettings::enablewebcam() const
{
    return m_enablewebcam;
}

void AppSettings::setEnablewebcam(bool enabled)
{
    m_enablewebcam = enabled;
}

quint64 AppSettings::recordType() const
{
    return m_recordType;
}

void AppSettings::setRecordType(quint64 type)
{
    m_recordType = type;
}

QString AppSettings::fileType() const
{
    return m_fileType;
}

void AppSettings::setFileType(const QString &type)
{
    m_fileType = type;
}

QString AppSettings::audioFileType() const
{
    return m_audioFileType;
}

void AppSettings::setAudioFileType(const QString &type)
{
    m_audioFileType = type;
}

qint64 AppSettings::quantity() const
{
    return m_quantity;
}

void AppSettings::setQuantity(qint64 quantity)
{
    m_quantity = quantity;
}

float AppSettings::framerate() const
{
    return m_framerate;
}

void AppSettings::setFramerate(float framerate)
{
    m_framerate = framerate;
}

qint64 AppSettings::maxRecordTime() const
{
    return m_maxRecordTime.load();
}

void AppSettings::setMaxRecordTime(qint64 seconds)
{
    // The exchange stores the new value and returns the old one in a single atomic step, so a
    // change is announced once even if two threads set the same value. Going from 0 to 60 posts;
    // setting 60 again does not.
    if (m_maxRecordTime.exchange(seconds) != seconds)
        NotificationCenter::defaultCenter().post(key(kNotificationMaxRecordTimeChanged));
}

QString AppSettings::outputFilePath()
{
    QString path;
    {
        // Looks in the cached field first, then in the dictionary, and finally takes the default
        // folder, which is stored and saved so that later calls find it. The nested settings() and
        // saveLocked() calls run under this same lock, which settings() can take again because the
        // mutex is recursive.
        std::lock_guard lock(m_mutex);
        if (m_outputFilePath.isEmpty())
            m_outputFilePath = settings().value(key(kOutputFilePathKey)).toString();
        if (m_outputFilePath.isEmpty()) {
            m_outputFilePath = defaultOutputFilePath();
            m_settings.insert(key(kOutputFilePathKey), m_outputFilePath);
            saveLocked();
        }
        path = m_outputFilePath;
    }
    // Runs on a local copy after the lock is released, so slow disk work does not hold up other
    // users of the settings. It is done on every call, because the folder may have been deleted
    // since the last one.
    FinderManager::createFolderAtPath(path);
    return path;
}

void AppSettings::setOutputFilePath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    // The cache and the dictionary must change together, as outputFilePath trusts the cache
    // whenever it is not empty. Passing an empty path clears both, and the next outputFilePath
    // call then goes back to the default folder.
    m_outputFilePath = path;
    settings();
    m_settings.insert(key(kOutputFilePathKey), path);
    saveLocked();
}

bool AppSettings::switchForKey(const char *name) const
{
    std::lock_guard lock(m_mutex);
    return truthValue(m_settings.value(key(name)));
}

void AppSettings::setSwitch(const char *name, bool on)
{
    // Held across both the insert and the write, so two switches changed at the same time cannot
    // save their dictionaries in the wrong order.
    std::lock_guard lock(m_mutex);
    settings();
    m_settings.insert(key(name), on);
    saveLocked();
}

bool AppSettings::showCursor() const { return switchForKey(kShowCursorKey); }
void AppSettings::setShowCursor(bool on) { setSwitch(kShowCursorKey, on); }
bool AppSettings::highlightClicks() const { return switchForKey(kHighlightClicksKey); }
void AppSettings::setHighlightClicks(bool on) { setSwitch(kHighlightClicksKey, on); }
bool AppSettings::animationClicks() const { return switchForKey(kAnimationClicksKey); }
void AppSettings::setAnimationClicks(bool on) { setSwitch(kAnimationClicksKey, on); }
bool AppSettings::showCountDown() const { return switchForKey(kShowCountDownKey); }
void AppSettings::setShowCountDown(bool on) { setSwitch(kShowCountDownKey, on); }
bool AppSettings::enableRecordSound() const { return switchForKey(kEnableSoundKey); }
void AppSettings::setEnableRecordSound(bool on) { setSwitch(kEnableSoundKey, on); }
bool AppSettings::enableRecordMicrophone() const { return switchForKey(kEnableMicrophoneKey); }
void AppSettings::setEnableRecordMicrophone(bool on) { setSwitch(kEnableMicrophoneKey, on); }

// Returns a copy, so changes a caller makes to it do not reach the stored settings.
QVariantMap AppSettings::settings()
{
    std::lock_guard lock(m_mutex);
    if (!m_loaded) {
        std::optional<QVariantMap> stored;
        if (!m_settingsFilePath.isEmpty())
            stored = readSettingsFile(m_settingsFilePath);
        m_settings = stored ? *stored : defaultLocalSettings();
        m_loaded = true;
        if (!stored)
            saveLocked();
    }
    return m_settings;
}

void AppSettings::saveSettings()
{
    std::lock_guard lock(m_mutex);
    saveLocked();
}

// The caller must hold m_mutex. Without a path it returns quietly, and a failed write is logged
// while the new value stays in force in memory.
void AppSettings::saveLocked()
{
    if (m_settingsFilePath.isEmpty())
        return;
    QString failure;
    if (!PropertyList::writeDictionaryAtomically(m_settings, m_settingsFilePath, &failure))
        LOG_ERROR(QStringLiteral("cannot write settings file %1: %2").arg(m_settingsFilePath, failure));
}

// Deletes the file but keeps the dictionary in memory, so the next setter or saveSettings call
// writes the file again with the current values.
void AppSettings::removeSettings()
{
    std::lock_guard lock(m_mutex);
    if (!m_settingsFilePath.isEmpty())
        QFile::remove(m_settingsFilePath);
}

QString AppSettings::settingsFilePath() const
{
    return m_settingsFilePath;
}

QVariantMap AppSettings::defaultLocalSettings()
{
    return {
        {key(kOutputFilePathKey), defaultOutputFilePath()},
        {key(kShowCursorKey), true},
        {key(kHighlightClicksKey), false},
        {key(kAnimationClicksKey), false},
        {key(kShowCountDownKey), true},
        {key(kEnableSoundKey), true},
        {key(kEnableMicrophoneKey), true},
    };
}

// Has a side effect on disk: merely building the default dictionary creates this folder when it is
// missing.
QString AppSettings::defaultOutputFilePath()
{
    const QString path = QDir(FinderManager::moviesPath()).filePath(QStringLiteral("zoqmirmac"));
    if (!QFileInfo::exists(path))
        FinderManager::createFolderAtPath(path);
    return path;
}

quint64 AppSettings::defaultRecordType()
{
    return 0;
}

QStringList AppSettings::availableVideoFileType()
{
    return {AVFileTypeQuickTimeMovie, AVFileTypeMPEG4, AVFileTypeAppleM4V};
}

// Built in the order of availableVideoFileType, so an index in one list is valid in the other; the
// other string lists here keep the same pairing.
QStringList AppSettings::availableVideoFileTypeStr()
{
    QStringList list;
    for (const QString &type : availableVideoFileType())
        list << extensionForAVFileType(type);
    return list;
}

QString AppSettings::defaultVideoFileType()
{
    return availableVideoFileType().at(0);
}

QStringList AppSettings::availableAudioFileType()
{
    return {AVFileTypeAppleM4A, AVFileTypeCoreAudioFormat};
}

QStringList AppSettings::availableAudioFileTypeStr()
{
    QStringList list;
    for (const QString &type : availableAudioFileType())
        list << extensionForAVFileType(type);
    return list;
}

QString AppSettings::defaultAudioFileType()
{
    return availableAudioFileType().at(0);
}

QList<qint64> AppSettings::availableQuantityType()
{
    return {0, 1, 2};
}

QStringList AppSettings::availableQuantityTypeStr()
{
    QStringList list;
    for (qint64 type : availableQuantityType())
        list << videoQuantityStringForType(type);
    return list;
}

qint64 AppSettings::defaultQuantityType()
{
    // Position 1 holds the value 1, which videoQuantityStringForType labels with
    // "video_quantity_hd". Reordering the list changes the default.
    return availableQuantityType().at(1);
}

QStringList AppSettings::availableVideoFrameRate()
{
    return {QStringLiteral("20"), QStringLiteral("23.976"), QStringLiteral("24"), QStringLiteral("25"),
            QStringLiteral("29.97"), QStringLiteral("30"), QStringLiteral("60")};
}

QStringList AppSettings::availableVideoFrameRateStr()
{
    QStringList list;
    for (const QString &rate : availableVideoFrameRate())
        list << QStringLiteral("%1 fps").arg(rate);
    return list;
}

float AppSettings::defaultVideoFrameRate()
{
    // Position 5 is "30", giving 30.0. An entry inserted before it would silently shift the
    // default. The conversion expects a dot as decimal sign whatever the locale, as in "23.976".
    return availableVideoFrameRate().at(5).toFloat();
}

QList<QCameraDevice> AppSettings::availableVideoDevice()
{
    return QMediaDevices::videoInputs();
}

QStringList AppSettings::availableVideoDeviceName()
{
    QStringList names;
    for (const QCameraDevice &device : availableVideoDevice())
        names << device.description();
    return names;
}

QString AppSettings::defaultVideoDeviceId()
{
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    return device.isNull() ? QString() : QString::fromUtf8(device.id());
}

QString AppSettings::recordTypeStringForType(quint64 type)
{
    // The numbers are the ones CaptureSession::setupCapture switches on: 0 and 1 build a screen
    // capture, 2 and 3 a device capture. A new type needs a case in both places.
    switch (type) {
    case 0:
        return engineLocalizedString(QStringLiteral("record_type_fullscreen")); // localized text: key "record_type_fullscreen"
    case 1:
        return engineLocalizedString(QStringLiteral("record_type_cropscreen")); // localized text: key "record_type_cropscreen"
    case 2:
        return engineLocalizedString(QStringLiteral("record_type_camera")); // localized text: key "record_type_camera"
    case 3:
        return engineLocalizedString(QStringLiteral("record_type_sound")); // localized text: key "record_type_sound"
    default:
        return QString();
    }
}

QString AppSettings::videoQuantityStringForType(qint64 type)
{
    switch (type) {
    case 0:
        return engineLocalizedString(QStringLiteral("video_quantity_fhd")); // localized text: key "video_quantity_fhd"
    case 1:
        return engineLocalizedString(QStringLiteral("video_quantity_hd")); // localized text: key "video_quantity_hd"
    case 2:
        return engineLocalizedString(QStringLiteral("video_quantity_sd")); // localized text: key "video_quantity_sd"
    default:
        return QString();
    }
}

QString AppSettings::extensionForAVFileType(const QString &fileType)
{
    // Covers more types than the two choice lists offer, such as WAVE and AIFF. A type added to
    // those lists needs a row here, or its display string comes out empty.
    static const QList<std::pair<QString, QString>> table = {
        {AVFileTypeQuickTimeMovie, QStringLiteral(".mov")}, {AVFileTypeMPEG4, QStringLiteral(".mp4")},
        {AVFileTypeAppleM4V, QStringLiteral(".m4v")},       {AVFileTypeWAVE, QStringLiteral(".wav")},
        {AVFileTypeAMR, QStringLiteral(".amr")},            {AVFileTypeAppleM4A, QStringLiteral(".m4a")},
        {AVFileTypeCoreAudioFormat, QStringLiteral(".caf")}, {AVFileTypeAIFC, QStringLiteral(".aifc")},
        {AVFileTypeAIFF, QStringLiteral(".aiff")},
    };
    for (const auto &[type, extension] : table) {
        if (type == fileType)
            return extension;
    }
    return QString();
}
