#include "platform/core/SoundServerQueue.h"

DispatchQueue &soundServerQueue()
{
    // Never destroyed: work queued at the process's end must not make its exit wait.
    static DispatchQueue *queue = new DispatchQueue(QStringLiteral("movira.sound.server"));
    return *queue;
}
