/*
 * Keeps a list of pending volume writes and applies them one after another on the sound-server
 * queue. write() stores a request and starts drain() when none is running; drain() takes requests
 * from the front and hands each to apply(). The list and the draining flag change under one mutex,
 * so a stored request always has a drain to take it.
 */
#include "sysaudio/VAVolumeWriter.h"

#include "platform/core/SoundServerQueue.h"
#include "sysaudio/VAErrorUtilities.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace va::volume {

namespace {

struct PendingWrite
{
    QString key;
    std::function<VAAudioDevice()> device;
    AudioObjectPropertyScope scope = AudioObjectPropertyScope::Output;
    float value = 0.0F;
    const char *caller = "";
};

// The writes not started yet, and whether a drain runs on the sound-server queue. Never destroyed: a
// drain may still run while the process ends.
struct Writes
{
    std::mutex mutex;
    std::deque<PendingWrite> pending;
    bool draining = false;
};

Writes &writes()
{
    static auto *instance = new Writes;
    return *instance;
}

void apply(const PendingWrite &write)
{
    // An exception leaving this function would end drain() with the draining flag still set, and
    // no later write would start another.
    RunAndLogExceptions(__FILE__, __LINE__, write.caller, [&] {
        const VAAudioDevice device = write.device ? write.device() : VAAudioDevice();
        if (device.GetObjectID().isNull())
            return;
        device.SetVolumeControlScalarValue(write.scope, 0, write.value);
        if (device.HasMuteControl(write.scope, 0))
            device.SetMuteControlValue(write.scope, 0, write.value < kMuteBelow);
    });
}

// One drain at a time: it takes the oldest write until none is left.
void drain()
{
    Writes &state = writes();
    for (;;) {
        PendingWrite next;
        {
            std::lock_guard lock(state.mutex);
            if (state.pending.empty()) {
                // Cleared under the same lock that saw the empty list: a write() that comes next
                // finds false and starts a new drain.
                state.draining = false;
                return;
            }
            next = std::move(state.pending.front());
            state.pending.pop_front();
        }
        // Runs without the lock, so write() does not wait for the device.
        apply(next);
    }
}

} // namespace

void write(const QString &deviceKey, std::function<VAAudioDevice()> device, AudioObjectPropertyScope scope, float value,
           const char *caller)
{
    Writes &state = writes();
    std::lock_guard lock(state.mutex);
    const auto queued = std::find_if(state.pending.begin(), state.pending.end(),
                                     [&](const PendingWrite &write) { return write.key == deviceKey; });
    // A replaced write keeps its place: with A at 0.2 and B at 0.5 pending, a new A at 0.7 leaves
    // A at 0.7, then B. One already taken by drain() is not found here, so the new one is appended
    // and runs after it.
    if (queued != state.pending.end())
        *queued = PendingWrite{deviceKey, std::move(device), scope, value, caller};
    else
        state.pending.push_back(PendingWrite{deviceKey, std::move(device), scope, value, caller});
    if (!state.draining) {
        state.draining = true;
        soundServerQueue().async(drain);
    }
}

} // namespace va::volume
