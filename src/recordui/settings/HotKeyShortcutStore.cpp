/*
 * Adapts the hot-key service to the callbacks of a ShortcutStore, turning key sequences into the
 * service's key-and-modifiers form; the callbacks hold the service by reference, so it must
 * outlive the store and its copies.
 */
#include "recordui/settings/HotKeyShortcutStore.h"

#include "shell/GlobalHotKeyService.h"

namespace {

HotKeyShortcut hotKeyShortcut(const QKeySequence &shortcut)
{
    HotKeyShortcut converted;
    // An empty sequence has no first element to read and yields the default HotKeyShortcut; a
    // longer one keeps just its first combination.
    if (!shortcut.isEmpty()) {
        converted.key = shortcut[0].key();
        converted.modifiers = shortcut[0].keyboardModifiers();
    }
    return converted;
}

} // namespace

ShortcutStore shortcutStoreOverHotKeyService(GlobalHotKeyService &service)
{
    return ShortcutStore{
        [&service](const QString &defaultsKey) { return service.shortcutForKey(defaultsKey).sequence(); },
        [&service](const QString &defaultsKey, const QKeySequence &shortcut) {
            return service.setShortcut(defaultsKey, hotKeyShortcut(shortcut)) != GlobalHotKeyService::Status::Refused;
        },
        [&service](const QString &defaultsKey, const QKeySequence &shortcut) {
            return service.keyUsingShortcut(hotKeyShortcut(shortcut), defaultsKey);
        },
        [&service](bool suspended) {
            if (suspended)
                service.suspend();
            else
                service.resume();
        }};
}
