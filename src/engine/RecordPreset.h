#pragma once

#include <QDateTime>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// What one recording captures, how, and where it goes; also builds the recording's
// two output paths. One preset serves one recording and is shared (not copied) by
// everything that takes part in it.
class RecordPreset
{
public:
    RecordPreset();

    // The main display, QuickTime movie, HD quality, 30 fps, cursor, click highlight,
    // the default camera, system sound and microphone.
    static std::shared_ptr<RecordPreset> defaultPreset();

    void resetToScreenRecord();
    void resetToWebcamRecord();
    void resetToSoundRecord();

    // The movie (or sound) file: output folder + time stamp + the container's extension.
    QString formatOutputFilePath();
    // The microphone file beside it: the same stamp + "(1)" + the microphone container's extension.
    QString formatOutputAudioPath();
    // Both paths of a recording share one time stamp, read when the first of them is
    // asked for; once the movie file of that stamp exists, the next call starts a new
    // one. A stamp whose names are taken gets "_2", "_3", ... so no earlier recording
    // is overwritten.
    QString formatOutputFilePathWithAppendAudio(bool appendAudio);

    // "yyyyMMdd_HHmmss" of `date` in its own time zone.
    static QString outputBaseNameForDate(const QDateTime &date);
    // The clock the output names read; the local current time unless replaced.
    void setDateProvider(std::function<QDateTime()> provider);

    quint64 recordType() const { return m_recordType; }
    void setRecordType(quint64 value) { m_recordType = value; }
    QString fileType() const { return m_fileType; }
    void setFileType(const QString &value) { m_fileType = value; }
    qint64 quantity() const { return m_quantity; }
    void setQuantity(qint64 value) { m_quantity = value; }
    float framerate() const { return m_framerate; }
    void setFramerate(float value) { m_framerate = value; }
    // In Qt's global logical coordinates (origin top-left); the null rectangle stands
    // for the whole first screen.
    QRectF cropRect() const { return m_cropRect; }
    void setCropRect(const QRectF &value) { m_cropRect = value; }
    float scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(float value) { m_scaleFactor = value; }
    // The RandR output id of the display to record.
    quint32 screenId() const { return m_screenId; }
    void setScreenId(quint32 value) { m_screenId = value; }
    bool showCursor() const { return m_showCursor; }
    void setShowCursor(bool value) { m_showCursor = value; }
    bool highlightClicks() const { return m_highlightClicks; }
    void setHighlightClicks(bool value) { m_highlightClicks = value; }
    QString webcamId() const { return m_webcamId; }
    void setWebcamId(const QString &value) { m_webcamId = value; }
    bool enableRecordSound() const { return m_enableRecordSound; }
    void setEnableRecordSound(bool value) { m_enableRecordSound = value; }
    bool enableRecordMicrophone() const { return m_enableRecordMicrophone; }
    void setEnableRecordMicrophone(bool value) { m_enableRecordMicrophone = value; }
    double systemAudioVolume() const { return m_systemAudioVolume; }
    void setSystemAudioVolume(double value) { m_systemAudioVolume = value; }
    double microphoneVolume() const { return m_microphoneVolume; }
    void setMicrophoneVolume(double value) { m_microphoneVolume = value; }
    QString destination() const { return m_destination; }
    void setDestination(const QString &value) { m_destination = value; }
    QString videoCodec() const { return m_videoCodec; }
    void setVideoCodec(const QString &value) { m_videoCodec = value; }
    qint32 audioChannels() const { return m_audioChannels; }
    void setAudioChannels(qint32 value) { m_audioChannels = value; }
    qint64 audioBitrate() const { return m_audioBitrate; }
    void setAudioBitrate(qint64 value) { m_audioBitrate = value; }
    double audioSampleRate() const { return m_audioSampleRate; }
    void setAudioSampleRate(double value) { m_audioSampleRate = value; }
    QString audioFileType() const { return m_audioFileType; }
    void setAudioFileType(const QString &value) { m_audioFileType = value; }

    // The microphone file a recording at `moviePath` left beside its movie (one whose
    // merge failed keeps it), or an empty text when there is none.
    static QString keptMicrophoneFile(const QString &moviePath);

private:
    static QString microphoneFileName(const QString &movieBaseName, const QString &audioFileType);
    void applyMainScreen();
    QString moviePathFor(const QString &baseName) const;
    QString audioPathFor(const QString &baseName) const;
    bool isOutputNameTaken(const QString &baseName) const;

    quint64 m_recordType = 0;
    QString m_fileType;
    qint64 m_quantity = 0;
    float m_framerate = 0;
    QRectF m_cropRect;
    float m_scaleFactor = 0;
    quint32 m_screenId = 0;
    bool m_showCursor = false;
    bool m_highlightClicks = false;
    QString m_webcamId;
    bool m_enableRecordSound = false;
    bool m_enableRecordMicrophone = false;
    double m_systemAudioVolume = 0;
    double m_microphoneVolume = 0;
    QString m_destination;
    QString m_videoCodec;
    qint32 m_audioChannels = 2;
    qint64 m_audioBitrate = 64000;
    double m_audioSampleRate = 44100.0;
    QString m_audioFileType;

    std::mutex m_outputMutex;
    QString m_outputBaseName;
    std::function<QDateTime()> m_dateProvider;
};
