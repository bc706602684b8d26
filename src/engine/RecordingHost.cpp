/*
 * Keeps one process-wide host in a slot guarded by a mutex; callers get shared ownership, so a
 * host they hold survives its replacement.
 */
#include "engine/RecordingHost.h"

#include <mutex>

namespace {

std::mutex hostMutex;

std::shared_ptr<RecordingHost> &hostSlot()
{
    static std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    return host;
}

} // namespace

std::shared_ptr<RecordingHost> RecordingHost::shared()
{
    std::lock_guard lock(hostMutex);
    return hostSlot();
}

void RecordingHost::setShared(std::shared_ptr<RecordingHost> host)
{
    std::lock_guard lock(hostMutex);
    // Null installs a fresh do-nothing host, so shared() never returns null.
    hostSlot() = host ? std::move(host) : std::make_shared<RecordingHost>();
}
