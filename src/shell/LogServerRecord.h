#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The numbered records of the support server: install (type 1), operation (type 2) and
// event log (type 4). The builders apply the record rules: text fields are UTF-8 and are
// left out when empty; attached files (field 55) only for event logs of kinds 1 and 2,
// and only for paths that name an existing regular file, in the order given.
enum class LogRecordType { Install = 1, Operation = 2, EventLog = 4 };

struct LogRecordField
{
    // An attached file, named by its local path until the record is committed.
    struct File
    {
        QString path;
        bool operator==(const File &) const = default;
    };

    int number = 0;
    std::variant<qint64, QByteArray, File> value;

    bool operator==(const LogRecordField &) const = default;
};

struct LogRecord
{
    LogRecordType type = LogRecordType::EventLog;
    QList<LogRecordField> fields;

    static LogRecord install(int kind, const QString &version, const QString &url);
    static LogRecord event(int kind, const QString &categoryCode, const QString &logCode, const QString &text,
                           const QString &extend, const QStringList &files);
    static LogRecord operation(const QString &operation, const QString &eventCode, const QString &message);
};

// What a committed record carries besides its fields.
struct LogRecordHeader
{
    QString appId;
    QString appInfo;
    QString mid;
    qint64 timeMs = 0;
    qint64 seq = 0;
};

// The record as stored in the outbox and sent: a JSON object with "type", "app_id",
// "app_info", "mid", "time_ms", "seq" and "fields" ([{"n", "i"|"s"|"file"}]). An attached
// file's contents are read now and carried with its base name, size and SHA-256; a file
// that can no longer be read is left out with a warning.
QByteArray encodeLogRecord(const LogRecord &record, const LogRecordHeader &header);
