#pragma once

#include <QCameraDevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <mutex>

// The application's settings. The output folder and six switches persist in
// "settings.plist" of the configuration folder and are written back on every change;
// record type, containers, quality, frame rate, camera and the maximum recording
// time live in memory and start from fixed defaults at every launch.
class AppSettings
{
public:
    static constexpr const char *kOutputFilePathKey = "kAppSharedSettingsKeyOutputFilePath";
    static constexpr const char *kShowCursorKey = "kAppSharedSettingsKeyShowCursor";
    static constexpr const char *kHighlightClicksKey = "kAppSharedSettingsKeyHighlightClicks";
    static constexpr const char *kAnimationClicksKey = "kAppSharedSettingsKeyAnimationClicks";
    static constexpr const char *kShowCountDownKey = "kAppSharedSettingsKeyShowCountDown";
    static constexpr const char *kEnableSoundKey = "kAppSharedSettingsKeyEnableSound";
    static constexpr const char *kEnableMicrophoneKey = "kAppSharedSettingsKeyEnableMicrophone";
    static constexpr const char *kNotificationMaxRecordTimeChanged = "kNotificationMaxRecordTimeChanged";

    // Settings kept in the file at `settingsFilePath` (loaded at once); an empty path
    // keeps them in memory only.
    explicit AppSettings(QString settingsFilePath);
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    // The process's instance, in the configuration folder: first call it after
    // ConfigManager::loadConfiguration().
    static AppSettings &sharedSettings();

    // In-memory settings of this run.
    QString webcamId() const;
    void setWebcamId(const QString &webcamId);
    // The connected camera's name for webcamId(); empty when it is not connected.
    QString webcamName() const;
    void setWebcamName(const QString &name);
    bool enablewebcam() const;
    void setEnablewebcam(bool enabled);
    quint64 recordType() const;
    void setRecordType(quint64 type);
    QString fileType() const;
    void setFileType(const QString &type);
    QString audioFileType() const;
    void setAudioFileType(const QString &type);
    qint64 quantity() const;
    void setQuantity(qint64 quantity);
    float framerate() const;
    void setFramerate(float framerate);
    // Seconds; 0 means no limit. Readable from any thread.
    qint64 maxRecordTime() const;
    // Posts kNotificationMaxRecordTimeChanged when the value changes.
    void setMaxRecordTime(qint64 seconds);

    // The output folder, created again when it has gone.
    QString outputFilePath();
    void setOutputFilePath(const QString &path);

    // The six persisted switches; a key missing from the file reads NO.
    bool showCursor() const;
    void setShowCursor(bool on);
    bool highlightClicks() const;
    void setHighlightClicks(bool on);
    bool animationClicks() const;
    void setAnimationClicks(bool on);
    bool showCountDown() const;
    void setShowCountDown(bool on);
    bool enableRecordSound() const;
    void setEnableRecordSound(bool on);
    bool enableRecordMicrophone() const;
    void setEnableRecordMicrophone(bool on);

    QVariantMap settings();
    // Writes the whole dictionary to the file atomically.
    void saveSettings();
    void removeSettings();
    QString settingsFilePath() const;

    static QVariantMap defaultLocalSettings();
    // The "zoqmirmac" folder in the user's Videos folder, created when missing.
    static QString defaultOutputFilePath();

    static quint64 defaultRecordType();
    static QStringList availableVideoFileType();
    static QStringList availableVideoFileTypeStr();
    static QString defaultVideoFileType();
    static QStringList availableAudioFileType();
    static QStringList availableAudioFileTypeStr();
    static QString defaultAudioFileType();
    static QList<qint64> availableQuantityType();
    static QStringList availableQuantityTypeStr();
    static qint64 defaultQuantityType();
    static QStringList availableVideoFrameRate();
    static QStringList availableVideoFrameRateStr();
    static float defaultVideoFrameRate();
    static QList<QCameraDevice> availableVideoDevice();
    static QStringList availableVideoDeviceName();
    // The default camera's id; empty without camera.
    static QString defaultVideoDeviceId();

    static QString recordTypeStringForType(quint64 type);
    static QString videoQuantityStringForType(qint64 type);
    // With the leading dot; empty for an unknown type.
    static QString extensionForAVFileType(const QString &fileType);

private:
    void loadSettings();
    bool switchForKey(const char *key) const;
    void setSwitch(const char *key, bool on);
    void saveLocked();

    const QString m_settingsFilePath;
    mutable std::recursive_mutex m_mutex; // the settings dictionary and the cached folder
    QVariantMap m_settings;
    bool m_loaded = false;
    QString m_outputFilePath;

    QString m_webcamId;
    QString m_webcamName;
    bool m_enablewebcam = false;
    quint64 m_recordType = 0;
    QString m_fileType;
    QString m_audioFileType;
    qint64 m_quantity = 0;
    float m_framerate = 0;
    std::atomic<qint64> m_maxRecordTime{0};
};
