/*
 * Drives a private PulseAudio main loop by hand on the calling thread until the context is ready,
 * has failed or the deadline passes. The reason for a failure is kept in a local string, so
 * context and loop are released on one path before the caller's string is written.
 */
#include "platform/desktop/SoundServerProbe.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

namespace SoundServerProbe {

bool canConnect(QString *failure, std::chrono::milliseconds timeout)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) {
        if (failure)
            *failure = QStringLiteral("cannot create a sound-server main loop");
        return false;
    }
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Movira permission check");
    bool ready = false;
    QString reason;
    // Never start a server of our own: the question is whether the user's server lets us in.
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        reason = context ? QString::fromUtf8(pa_strerror(pa_context_errno(context)))
                         : QStringLiteral("cannot create a sound-server context");
    } else {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The state is looked at before the clock, so even a zero timeout gets one check.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            // Good states are ready and those on the way to it; failed and terminated end the
            // wait.
            if (!PA_CONTEXT_IS_GOOD(state)) {
                reason = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                reason = QStringLiteral("the sound server did not answer in time");
                break;
            }
            // Waits at most 50000 microseconds (50 ms) a turn, so a silent server cannot hide the
            // deadline.
            if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
                reason = QStringLiteral("the sound-server main loop failed");
                break;
            }
        }
        pa_context_disconnect(context);
    }
    // Released before the loop, whose API the context uses.
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    if (!ready && failure)
        *failure = reason;
    return ready;
}

} // namespace SoundServerProbe
