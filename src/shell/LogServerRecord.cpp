/*
 * Builds support-server records as lists of numbered fields and turns a record into the JSON bytes
 * that are stored and sent. The builders only collect numbers, texts and file paths;
 * encodeLogRecord opens the attached files, so their contents are those at encoding time, not at
 * building time. No state is kept here: identity, time and sequence number come in with the header
 * the caller passes.
 */
#include "shell/LogServerRecord.h"

#include "platform/core/Log.h"
#include "platform/crypto/Digest.h"
#include "shell/base/JsonVariant.h"

#include <QFile>
#include <QFileInfo>

namespace {

void addText(LogRecord &record, int number, const QString &text)
{
    // The field is absent rather than empty, so its place in the list says nothing about its
    // number.
    if (!text.isEmpty())
        record.fields.append({number, text.toUtf8()});
}

void addInteger(LogRecord &record, int number, qint64 value)
{
    // Unlike a text, a zero is still written: install(0, ...) carries field 1 with the value 0.
    record.fields.append({number, value});
}

} // namespace

LogRecord LogRecord::install(int kind, const QString &version, const QString &url)
{
    LogRecord record{LogRecordType::Install, {}};
    addInteger(record, 1, kind);
    // The kind decides which field holds the version: install(3, "2.0", "") gives field 1 = 3 and
    // field 3 = "2.0". With other kinds the version is dropped without a log line.
    if (kind == 1)
        addText(record, 2, version);
    else if (kind == 3)
        addText(record, 3, version);
    addText(record, 4, url);
    return record;
}

LogRecord LogRecord::event(int kind, const QString &categoryCode, const QString &logCode, const QString &text,
                           const QString &extend, const QStringList &files)
{
    LogRecord record{LogRecordType::EventLog, {}};
    addInteger(record, 50, kind);
    addText(record, 51, categoryCode);
    addText(record, 52, logCode);
    addText(record, 53, text);
    addText(record, 54, extend);
    if (kind == 1 || kind == 2) {
        for (const QString &path : files) {
            // This check holds only for the moment of building. The file may go before the record
            // is encoded, so encodeLogRecord handles a failed open as well.
            if (!path.isEmpty() && QFileInfo(path).isFile())
                record.fields.append({55, LogRecordField::File{path}});
        }
    }
    return record;
}

LogRecord LogRecord::operation(const QString &operation, const QString &eventCode, const QString &message)
{
    LogRecord record{LogRecordType::Operation, {}};
    addText(record, 10, operation);
    addText(record, 11, eventCode);
    addText(record, 12, message);
    return record;
}

QByteArray encodeLogRecord(const LogRecord &record, const LogRecordHeader &header)
{
    QVariantList fields;
    for (const LogRecordField &field : record.fields) {
        QVariantMap entry{{QStringLiteral("n"), field.number}};
        if (const auto *integer = std::get_if<qint64>(&field.value)) {
            entry.insert(QStringLiteral("i"), *integer);
        } else if (const auto *bytes = std::get_if<QByteArray>(&field.value)) {
            // The builders stored this as UTF-8, so decoding it gives back the text for the JSON
            // string.
            entry.insert(QStringLiteral("s"), QString::fromUtf8(*bytes));
        } else {
            const QString path = std::get<LogRecordField::File>(field.value).path;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                LOG_WARN(QStringLiteral("the attached file %1 cannot be read: %2")
                             .arg(path, file.errorString()));
                // Skips the append below, so the record goes out without this field instead of
                // with an entry that has only a number.
                continue;
            }
            // Size and hash are taken from these same bytes, so they agree with the content even
            // if the file changes meanwhile. The whole file is held in memory, and Base64 adds a
            // third: 3 MB becomes 4 MB of text, while "size" still counts the 3 MB.
            const QByteArray content = file.readAll();
            // Only the base name travels: a full path would reveal the user's folders.
            entry.insert(QStringLiteral("file"),
                         QVariantMap{{QStringLiteral("name"), QFileInfo(path).fileName()},
                                     {QStringLiteral("size"), qint64(content.size())},
                                     {QStringLiteral("sha256"),
                                      crypto::hexText(crypto::digest(crypto::DigestAlgorithm::SHA256, content),
                                                      crypto::HexCase::Lower)},
                                     {QStringLiteral("content_b64"), QString::fromLatin1(content.toBase64())}});
        }
        fields.append(entry);
    }
    // The enum's values go out as they are (1, 2 or 4), so renumbering LogRecordType changes what
    // the server receives.
    const QVariantMap object{{QStringLiteral("type"), int(record.type)},
                             {QStringLiteral("app_id"), header.appId},
                             {QStringLiteral("app_info"), header.appInfo},
                             {QStringLiteral("mid"), header.mid},
                             {QStringLiteral("time_ms"), header.timeMs},
                             {QStringLiteral("seq"), header.seq},
                             {QStringLiteral("fields"), fields}};
    return JsonVariant::write(object);
}
