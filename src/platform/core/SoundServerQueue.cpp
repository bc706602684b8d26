#include "platform/core/SoundServerQueue.h"

#include "platform/core/ShutdownSequence.h"

DispatchQueue &soundServerQueue()
{
    // Never destroyed: work queued at the process's end must not make its exit wait.
    static DispatchQueue &queue = makeProcessQueue(QStringLiteral("sound.server"));
    return queue;
}
