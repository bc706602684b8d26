/*
 * Turns failures of audio work into log lines plus a status code, and error numbers of system
 * calls into log lines or a CAException. The RunAndLog functions all pass through runAndLog and
 * differ in the wording they choose and the location details they supply. UserInteractiveQueue
 * hands out access to one shared process queue, and AudioProblemReportAddress supplies the address
 * that ends the exception lines.
 */
#include "sysaudio/VAErrorUtilities.h"

#include "platform/audio/AudioLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/UserDefaults.h"

#include <cstring>

namespace {

QString orEmpty(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

OSStatus runAndLog(const char *file, int line, const char *function, const char *message, bool expected,
                   const std::function<void()> &work)
{
    const QString messageText = orEmpty(message);
    const QString fullStop = messageText.isEmpty() ? QString() : QStringLiteral(".");
    const QString leadIn = expected ? QStringLiteral("If you think this might be a bug:") : QStringLiteral("Feel free to report this at");
    try {
        // Thrown inside the try, so an empty work item takes the catch-all path below: logged, and
        // answered with -1.
        if (!work)
            throw std::bad_function_call();
        work();
        return 0;
    } catch (const CAException &exception) {
        // Building or writing the line can throw as well; that is swallowed, so the status still
        // reaches the caller.
        try {
            LogError(orEmpty(file) + u':' + QString::number(line) + u':' + orEmpty(function) + QStringLiteral(": ") +
                     (expected ? QString() : QStringLiteral("Unexpected ")) + QStringLiteral("CAException, code: '") +
                     FourCharCodeString(exception.GetError()) + QStringLiteral("' (") + QString::number(exception.GetError()) + QStringLiteral("). ") +
                     messageText + fullStop + u' ' + leadIn + u' ' + AudioProblemReportAddress() + u' ');
        } catch (...) {
        }
        return exception.GetError();
    } catch (...) {
        try {
            LogError(orEmpty(file) + u':' + QString::number(line) + u':' + orEmpty(function) + QStringLiteral(": ") +
                     (expected ? QStringLiteral("Unknown") : QStringLiteral("Unexpected unknown")) + QStringLiteral(" exception. ") + messageText +
                     fullStop + u' ' + leadIn + u' ' + AudioProblemReportAddress());
        } catch (...) {
        }
        return -1;
    }
}

} // namespace

OSStatus RunAndLogExceptions(const char *file, int line, const char *function, const std::function<void()> &work)
{
    return runAndLog(file, line, function, nullptr, true, work);
}

OSStatus RunAndLogExceptions(const char *file, int line, const char *function, const char *message,
                             const std::function<void()> &work)
{
    return runAndLog(file, line, function, message, true, work);
}

OSStatus RunAndLogUnexpectedExceptions(const char *file, int line, const char *function, const std::function<void()> &work)
{
    return runAndLog(file, line, function, nullptr, false, work);
}

OSStatus RunAndLogUnexpectedExceptions(const char *function, const std::function<void()> &work)
{
    // With no file and line -1, the log line begins with ":-1:" and the function name.
    return runAndLog(nullptr, -1, function, nullptr, false, work);
}

OSStatus RunAndLogUnexpectedExceptions(const char *file, int line, const char *function, const char *message,
                                       const std::function<void()> &work)
{
    return runAndLog(file, line, function, message, false, work);
}

// Has no try block: unlike in runAndLog, an exception from building or writing the line reaches
// the caller.
void LogAudioException(const char *file, int line, const char *function, const CAException &exception)
{
    LogError(orEmpty(file) + u':' + QString::number(line) + u':' + orEmpty(function) + QStringLiteral(": CAException, code: '") +
             FourCharCodeString(exception.GetError()) + QStringLiteral("' (") + QString::number(exception.GetError()) + QStringLiteral(")."));
}

void LogUnknownException(const char *file, int line, const char *function)
{
    LogError(orEmpty(file) + u':' + QString::number(line) + u':' + orEmpty(function) + QStringLiteral(": Unknown unexpected exception."));
}

bool LogMachFailure(const char *callerName, const char *callName, int error)
{
    if (error == 0)
        return true;
    // strerrordesc_np answers null for an unknown number, hence the fallback text. Error 22 from
    // call c in F logs "F: c returned an error (22): Invalid argument".
    const char *description = strerrordesc_np(error);
    LogError(orEmpty(callerName) + QStringLiteral(": ") + orEmpty(callName) + QStringLiteral(" returned an error (") + QString::number(error) + QStringLiteral("): ") +
             (description ? QString::fromUtf8(description) : QStringLiteral("Unknown error")) + u'\n');
    return false;
}

void ThrowOnMachFailure(const char *callerName, const char *callName, int error)
{
    // The failure is logged before the throw, so inside RunAndLogExceptions it leaves two lines.
    if (!LogMachFailure(callerName, callName, error))
        throw CAException(error);
}

AudioQueue UserInteractiveQueue()
{
    // One serial queue of its own serves every priority here (the sound server's events
    // lead to requests that may wait): never destroyed, drained by the application's shutdown.
    static DispatchQueue *queue = &makeProcessQueue(QStringLiteral("device.events"));
    // The queue is static, so the lambda captures nothing and stays usable after this call
    // returns; all copies feed the same queue.
    return [](std::function<void()> work) { queue->async(std::move(work)); };
}

QString AudioProblemReportAddress()
{
    // Read on each call, so a changed setting shows in the next exception line.
    const QString address = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("AudioProblemReportURL"));
    return address.isEmpty() ? QStringLiteral("https://www.tolvane.com/movira/support") : address;
}
