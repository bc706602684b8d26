#pragma once

#include <QString>

class ConfigManager;
class LogserverManager;
struct OnlineConfig;

// The records the application writes about itself: install (first launch or new
// version), launch, crash reports found at launch, and close at quit.
namespace LogServerLaunchRecords {

// The install record of kind 1 with the full version, on a first launch or a version
// change only. The install marker and version are stored once the record is committed,
// so a record that could not be stored is tried again at the next start; without a support
// server (the client not installed) they are stored at once. Answers whether
// a record was asked for, and through `firstLaunch` the first-launch answer.
bool sendInstallInfo(LogserverManager &manager, ConfigManager &config, bool *firstLaunch = nullptr);

// "{apiname:<host>,apihost:<address>,lang:<localization>,loc:<country code>}"
QString launchExtendText(const OnlineConfig &config, const QString &localization, const QString &countryCode);
// The launch record: kind 4, "0002", "0001", "software open" and the extend text.
void sendLaunchInfo(LogserverManager &manager);

// Whether "<configFolder>/crashLog" holds files of a crash not reported yet (the usage
// event of a crash is sent once per crash, also while its files wait for their record).
// Answers true once for them: they are noted as reported in "<configFolder>/crashLog.reported".
bool takeUnreportedCrash(const QString &configFolder);

// The crash record: every file below "<configFolder>/crashLog" in one record of kind 1,
// "0001", "0001", "software crash"; the folder is removed once the record is committed
// (a record that cannot be stored leaves it for the next start). Without a support
// server there is no record to send, now or later: the folder is removed at once.
// A folder without files stays and sends nothing.
void sendCrashReports(LogserverManager &manager, const QString &configFolder);

// The close record: kind 4, "0002", "0002", "software close".
void sendCloseRecord(LogserverManager &manager);

} // namespace LogServerLaunchRecords
