#pragma once

#include "recordui/settings/ShortcutRecorderView.h"

class GlobalHotKeyService;

// The recorders' store over the global hot-key service: reads the shortcut in force for a
// user-defaults key and stores a new one, which the service grabs at once; a grab refused
// by the X server counts as a conflict.
ShortcutStore shortcutStoreOverHotKeyService(GlobalHotKeyService &service);
