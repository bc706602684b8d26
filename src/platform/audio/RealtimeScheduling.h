#pragma once

#include <QString>

#include <sys/types.h>

// Real-time scheduling for a thread of this process that moves sound, so that busy
// programs of normal priority cannot hold it up.
//
// Asked for the way desktop sound programs do: directly where the process may
// (root, CAP_SYS_NICE, or an RLIMIT_RTPRIO that allows it), else from RealtimeKit
// (org.freedesktop.RealtimeKit1 on the system bus), which grants a bounded priority
// to threads whose process limits its real-time CPU time (RLIMIT_RTTIME). The policy
// is round-robin and is not passed on to children.
struct RealtimeGrant
{
    bool granted = false;
    int priority = 0;
    QString how; // how it was granted, or why not
};

// The priority asked for: below the sound servers' own threads (PulseAudio runs at 5,
// PipeWire at up to 20 through RealtimeKit) and above every normal thread.
constexpr int kSoundThreadRealtimePriority = 3;

// `threadId` is the kernel's id of a thread of this process (gettid()). May wait for
// the system bus (at most about a second): never call it on a thread that must not wait.
RealtimeGrant makeThreadRealtime(pid_t threadId, int priority = kSoundThreadRealtimePriority);
