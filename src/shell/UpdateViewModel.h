#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class LogServerClient;

// One version's entry in the release notes, as plain text, each text cut to its bound.
struct ReleaseNote
{
    QString version;
    QString description; // lines separated by "\n"
    QString date;
};

// The answer of an update check. Every text comes from the server: it is shown as plain
// text, never as markup, and is bounded (UpdateViewModel::kMax...) before it reaches a
// widget, so that no answer can hold the interface or push a dialog off the screen.
struct UpdateInfo
{
    bool bForce = false;  // the update is forced
    bool bLatest = false; // an update exists (optional or forced)
    QString version;
    QList<ReleaseNote> notes; // the newest version first, then its history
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
    // The newest version's entry, then at most kMaxHistoryEntries of its history.
    static QList<ReleaseNote> parseVersionHistoryFromResultDic(const QVariantMap &data);
    // Version, description and date of one entry, each cut to its bound.
    static ReleaseNote parseOneVersionString(const QVariantMap &entry);

    // How much of the server's texts is kept: what the new-version dialog can show
    // (versions and dates on a line of the dialog, a description of some screens of its
    // notes), the rest cut off with an ellipsis.
    static constexpr qsizetype kMaxVersionChars = 32;
    static constexpr qsizetype kMaxDateChars = 32;
    static constexpr qsizetype kMaxDescriptionChars = 2000;
    static constexpr int kMaxDescriptionLines = 50;
    static constexpr qsizetype kMaxHistoryEntries = 10;
    // `text` when it has at most `maxChars` characters; otherwise its first characters
    // and an ellipsis, `maxChars` in all (never splitting a surrogate pair).
    static QString bounded(const QString &text, qsizetype maxChars);

private:
    LogServerClient &m_client;
};
