#include "shell/UpdateViewModel.h"

#include "shell/LogServerClient.h"
#include "shell/VersionUtil.h"
#include "shell/base/JsonVariant.h"

UpdateViewModel::UpdateViewModel(LogServerClient &client) : m_client(client) {}

void UpdateViewModel::getNetUpdateInfoWithIsAutoUpdate(bool automatic, std::function<void(std::optional<UpdateInfo>)> done)
{
    const QVariantMap body{{QStringLiteral("version"), VersionUtil::fullVersion()},
                           {QStringLiteral("type"), automatic ? 0 : 1}};
    m_client.request(QStringLiteral("/version/upgrade"), JsonVariant::write(body), [done](const LogServerClient::Reply &result) {
        done(result.value ? parseUpdateData(*result.value) : std::nullopt);
    });
}

std::optional<UpdateInfo> UpdateViewModel::parseUpdateData(const QVariant &reply)
{
    if (reply.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap object = reply.toMap();
    if (JsonVariant::integerOf(object.value(QStringLiteral("code"))) != 0)
        return std::nullopt;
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
    switch (JsonVariant::integerOf(data.value(QStringLiteral("status"))).value_or(-1)) {
    case 0: break;
    case 1: info.bLatest = true; break;
    case 2: info.bForce = info.bLatest = true; break;
    default: return std::nullopt;
    }
    info.version = data.value(QStringLiteral("version")).toString();
    info.updateInfo = parseVersionHistoryFromResultDic(data);
    info.pkgUrl = data.value(QStringLiteral("url")).toString();
    return info;
}

QString UpdateViewModel::parseVersionHistoryFromResultDic(const QVariantMap &data)
{
    QString html = QStringLiteral("<div>") + parseOneVersionString(data);
    const QVariant history = data.value(QStringLiteral("history"));
    if (history.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : history.toList())
            html += parseOneVersionString(entry.toMap());
    } else if (history.typeId() == QMetaType::QVariantMap) {
        html += parseOneVersionString(history.toMap());
    }
    return html + QStringLiteral("</div>");
}

QString UpdateViewModel::parseOneVersionString(const QVariantMap &entry)
{
    // Server texts are escaped: a reply cannot add markup or links to the notes.
    const auto text = [&entry](const char *member) { return entry.value(QLatin1String(member)).toString().toHtmlEscaped(); };
    const QString detail = QStringLiteral("color:rgba(255,255,255,0.85);font-size:11px;margin-top:10px");
    return QStringLiteral("<div style=\"color:rgba(255,255,255,0.85);font-size:13px\">v%1</div>").arg(text("version"))
           + QStringLiteral("<div style=\"%1\">%2</div>").arg(detail, text("description").replace(QLatin1Char('\n'), QStringLiteral("<br>")))
           + QStringLiteral("<div style=\"%1\">%2</div>").arg(detail, text("online_time"));
}
