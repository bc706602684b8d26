#include "recordui/settings/HotKeyShortcutStore.h"

#include "shell/GlobalHotKeyService.h"

ShortcutStore shortcutStoreOverHotKeyService(GlobalHotKeyService &service)
{
    return ShortcutStore{
        [&service](const QString &defaultsKey) { return service.shortcutForKey(defaultsKey).sequence(); },
        [&service](const QString &defaultsKey, const QKeySequence &shortcut) {
            HotKeyShortcut stored;
            if (!shortcut.isEmpty()) {
                stored.key = shortcut[0].key();
                stored.modifiers = shortcut[0].keyboardModifiers();
            }
            return service.setShortcut(defaultsKey, stored) != GlobalHotKeyService::Status::Refused;
        }};
}
