#pragma once

#include "platform/audio/CAHALAudio.h"
#include "platform/audio/PulseConnection.h"

#include <QObject>

#include <functional>
#include <memory>

// Calls a handler on the main thread whenever one device changes on the sound server
// (its volume, its mute, its ports or the device itself), or, for a null device,
// whenever any sink appears, changes or goes away, or the server's defaults change.
// After destruction the handler is never called again, even for changes already
// on their way to the main thread.
class VAVolumeChangeListener
{
public:
    VAVolumeChangeListener(AudioObjectID device, std::function<void()> handler);
    virtual ~VAVolumeChangeListener();
    VAVolumeChangeListener(const VAVolumeChangeListener &) = delete;
    VAVolumeChangeListener &operator=(const VAVolumeChangeListener &) = delete;

private:
    AudioObjectID m_device;
    std::function<void()> m_handler;
    std::unique_ptr<QObject> m_mainThreadContext; // queued calls die with it
    PulseConnection::ScopedListener m_listener;
};
