#pragma once

#include "platform/audio/CAException.h"

#include <QString>

#include <functional>

// Entry-point helpers of the audio-device code: run a piece of work and turn any
// exception into one error line of the audio log (LogError), never letting it out.
// Each answers 0 when the work returned, the audio status for a CAException, -1 for
// anything else (an empty work item counts as "anything else").
OSStatus RunAndLogExceptions(const char *file, int line, const char *function, const std::function<void()> &work);
OSStatus RunAndLogExceptions(const char *file, int line, const char *function, const char *message,
                             const std::function<void()> &work);
OSStatus RunAndLogUnexpectedExceptions(const char *file, int line, const char *function, const std::function<void()> &work);
OSStatus RunAndLogUnexpectedExceptions(const char *function, const std::function<void()> &work);
OSStatus RunAndLogUnexpectedExceptions(const char *file, int line, const char *function, const char *message,
                                       const std::function<void()> &work);

void LogAudioException(const char *file, int line, const char *function, const CAException &exception);
void LogUnknownException(const char *file, int line, const char *function);

// For system calls that answer an error number (0 = success). Logs a failure with
// the system's text for the number and answers whether the call succeeded.
bool LogMachFailure(const char *callerName, const char *callName, int error);
// LogMachFailure, then throws CAException(error) on failure.
void ThrowOnMachFailure(const char *callerName, const char *callName, int error);

// Runs work on the concurrent high-priority queue used for audio notifications.
using AudioQueue = std::function<void(std::function<void()>)>;
AudioQueue UserInteractiveQueue();

// The web page named at the end of the exception lines (setting "AudioProblemReportURL").
QString AudioProblemReportAddress();
