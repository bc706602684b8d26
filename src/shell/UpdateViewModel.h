#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class LogServerClient;

// The answer of an update check.
struct UpdateInfo
{
    bool bForce = false;  // the update is forced
    bool bLatest = false; // an update exists (optional or forced)
    QString version;
    QString updateInfo; // release notes as HTML; every server text in it is escaped
    QString pkgUrl;
};

// Builds the update request and reads its answer.
class UpdateViewModel
{
public:
    explicit UpdateViewModel(LogServerClient &client);

    // Posts {"version", "type": 0 automatic / 1 asked for} to "/version/upgrade"; `done`
    // gets the answer, or nothing (no reply, not JSON, "code" not 0, another status).
    void getNetUpdateInfoWithIsAutoUpdate(bool automatic, std::function<void(std::optional<UpdateInfo>)> done);

    static std::optional<UpdateInfo> parseUpdateData(const QVariant &reply);
    // "<div>" + the newest version's block + each history entry's block + "</div>".
    static QString parseVersionHistoryFromResultDic(const QVariantMap &data);
    // Version, description (line breaks as <br>) and date, each in a div of its own.
    static QString parseOneVersionString(const QVariantMap &entry);

private:
    LogServerClient &m_client;
};
