#pragma once

#include <QString>

#include <functional>

// The audio code's diagnostics: exact lines at error or warning priority in the
// system log (syslog) and on stderr, apart from the application's own log format.
enum class AudioLogPriority { Error, Warning };

void LogError(const QString &line);
void LogWarning(const QString &line);

// Sends every line also to `observer` (null removes it); tests read the lines here.
void SetAudioLogObserver(std::function<void(AudioLogPriority, const QString &)> observer);
