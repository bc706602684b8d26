#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <memory>

class PulseConnection;

// The virtual device's "driver": two null sinks in the sound server, loaded by this
// application at launch and unloaded at quit. Nothing is written into the server's
// own configuration, so a crash never leaves a silent default output behind after
// the next login. A sink is ours only when this process loaded the module that owns
// it: loading is idempotent for those, and refused while any other sink or source has
// one of our names (PipeWire would keep both devices, PulseAudio would rename ours).
// Unloading removes only the modules that this driver's own arguments made, never a
// sink of the same name that someone else set up.
class VirtualAudioDriver
{
public:
    // The module arguments: fixed text only, nothing from outside goes into them.
    static const QString kMainInstanceArguments;
    static const QString kUISoundsInstanceArguments;

    explicit VirtualAudioDriver(PulseConnection *connection = nullptr);

    // Fails, loading nothing more, when a name is taken by a device this process did not load.
    Error load();
    // Give the default output back (VAVirtualDevice::UnsetAsOSDefault) before this.
    Error unload();
    // Both sinks are there and ours.
    bool isLoaded() const;

private:
    std::shared_ptr<PulseConnection> m_connection; // kept alive while this uses it
};
