/*
 * Sends one update check and turns its reply into an UpdateInfo, or into nothing when the reply
 * does not have the expected shape. The request's callback passes the reply value to
 * parseUpdateData, which checks the code, the text members and the status before it copies
 * anything. The notes are then built entry by entry, each text passing through bounded(). The
 * parsing functions are static and keep no state, so they work without a client.
 */
#include "shell/UpdateViewModel.h"

#include "shell/LogServerClient.h"
#include "shell/base/VersionUtil.h"
#include "shell/base/JsonVariant.h"

UpdateViewModel::UpdateViewModel(LogServerClient &client) : m_client(client) {}

void UpdateViewModel::getNetUpdateInfoWithIsAutoUpdate(bool automatic, std::function<void(std::optional<UpdateInfo>)> done)
{
    const QVariantMap body{{QStringLiteral("version"), VersionUtil::fullVersion()},
                           {QStringLiteral("type"), automatic ? 0 : 1}};
    // The callback captures only `done`, not this object, so the reply can arrive after the view
    // model is gone. The client is held by reference and must outlive the view model.
    m_client.request(QStringLiteral("/version/upgrade"), JsonVariant::write(body), [done](const LogServerClient::Reply &result) {
        done(result.value ? parseUpdateData(*result.value) : std::nullopt);
    });
}

std::optional<UpdateInfo> UpdateViewModel::parseUpdateData(const QVariant &reply)
{
    if (reply.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap object = reply.toMap();
    // An empty optional also differs from 0, so a code that gives no integer is refused too.
    if (JsonVariant::integerOf(object.value(QStringLiteral("code"))) != 0)
        return std::nullopt;
    // toMap() gives an empty map when "data" is missing or is no object.
    const QVariantMap data = object.value(QStringLiteral("data")).toMap();
    // The texts of the answer are texts: an object or a list where one belongs is no
    // answer (a missing member counts as an empty text).
    for (const char *member : {"version", "url", "description", "online_time"}) {
        const QVariant value = data.value(QLatin1String(member));
        if (value.isValid() && (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList
                                || value.typeId() == QMetaType::Bool))
            return std::nullopt;
    }
    UpdateInfo info;
    // Status 2 sets both flags, so a caller that tests only bLatest sees forced updates as well.
    switch (JsonVariant::integerOf(data.value(QStringLiteral("status"))).value_or(-1)) {
    case 0: break;
    case 1: info.bLatest = true; break;
    case 2: info.bForce = info.bLatest = true; break;
    default: return std::nullopt;
    }
    info.version = bounded(data.value(QStringLiteral("version")).toString(), kMaxVersionChars);
    info.notes = parseVersionHistoryFromResultDic(data);
    // The address is kept whole: cut off with an ellipsis, it would no longer lead to the package.
    info.pkgUrl = data.value(QStringLiteral("url")).toString();
    return info;
}

QList<ReleaseNote> UpdateViewModel::parseVersionHistoryFromResultDic(const QVariantMap &data)
{
    QList<ReleaseNote> notes{parseOneVersionString(data)};
    const QVariant history = data.value(QStringLiteral("history"));
    if (history.typeId() == QMetaType::QVariantList) {
        const QVariantList entries = history.toList();
        // With the newest version in front, the list holds at most 11 notes. An entry that is no
        // object still counts and gives a note of empty texts.
        for (qsizetype i = 0; i < entries.size() && i < kMaxHistoryEntries; ++i)
            notes.append(parseOneVersionString(entries.at(i).toMap()));
    } else if (history.typeId() == QMetaType::QVariantMap) {
        notes.append(parseOneVersionString(history.toMap()));
    }
    return notes;
}

ReleaseNote UpdateViewModel::parseOneVersionString(const QVariantMap &entry)
{
    const auto text = [&entry](const char *member, qsizetype maxChars) {
        const QVariant value = entry.value(QLatin1String(member));
        // Only texts and numbers are shown; a list or an object in an old entry shows nothing.
        if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList)
            return QString();
        return bounded(value.toString(), maxChars);
    };
    ReleaseNote note{text("version", kMaxVersionChars), text("description", kMaxDescriptionChars),
                     text("online_time", kMaxDateChars)};
    note.description.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Each line is a block of the notes: their number is bounded as well.
    qsizetype at = -1;
    // With a limit of 50, the 50th line break and all after it give way to an ellipsis; 50 lines
    // with 49 breaks stay untouched.
    for (int lines = 1; (at = note.description.indexOf(QLatin1Char('\n'), at + 1)) >= 0; ++lines) {
        if (lines == kMaxDescriptionLines) {
            note.description = note.description.left(at) + QChar(0x2026);
            break;
        }
    }
    return note;
}

QString UpdateViewModel::bounded(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // One place is kept for the ellipsis: 40 characters bounded to 32 become 31 and the ellipsis,
    // or 30 and the ellipsis when the 31st is a high surrogate. The lower limit of 0 matters
    // because left() returns the whole string for a negative count.
    qsizetype keep = qMax<qsizetype>(0, maxChars - 1);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}
