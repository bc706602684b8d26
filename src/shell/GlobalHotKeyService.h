#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>

class UserDefaults;
class X11HotKey;

// A shortcut of a global hot key: a Qt key and its modifiers. Stored in the user
// defaults as {"KeyCode": Qt key, "ModifierFlags": Qt modifiers} (integers); a stored
// KeyCode of 0 means "no shortcut".
struct HotKeyShortcut
{
    int key = 0;
    Qt::KeyboardModifiers modifiers;

    bool isEmpty() const { return key == 0; }
    // "Ctrl+Alt+1"; empty without a shortcut.
    QKeySequence sequence() const;
    QVariantMap toVariant() const;
    // None when `value` is not a stored shortcut.
    static std::optional<HotKeyShortcut> fromVariant(const QVariant &value);
    bool operator==(const HotKeyShortcut &other) const { return key == other.key && modifiers == other.modifiers; }
};

// The global hot-key service: binds a user-defaults key holding a shortcut to an action
// and follows later changes of that key made through setShortcut(), which rebinds at
// once. Defaults are registered, not written, so a value the user stored wins.
//
// The settings window edits the shortcuts through setShortcut() and shows statusForKey():
// Refused means another program holds the key (the grab was logged as a warning); the
// action then does not run until another shortcut is chosen. statusChanged() follows.
//
// Main thread only; actions run on the main thread.
class GlobalHotKeyService : public QObject
{
    Q_OBJECT
public:
    static const QString kStartShortcutKey;      // "startShortcut"
    static const QString kPauseShortcutKey;      // "pauseShortcut"
    static const QString kMainWindowShortcutKey; // "MainWindowShortcut"

    enum class Status { Unbound, Active, Refused, Invalid };

    // Over the standard user defaults and the process's X11 grabber.
    static GlobalHotKeyService &shared();
    GlobalHotKeyService(UserDefaults &defaults, X11HotKey &grabber, QObject *parent = nullptr);
    ~GlobalHotKeyService() override;

    // Ctrl+Alt+1 start or stop, Ctrl+Alt+2 pause or resume, Ctrl+Alt+3 main window.
    static std::map<QString, HotKeyShortcut> defaultShortcuts();
    void registerDefaults(const std::map<QString, HotKeyShortcut> &defaults);

    // The stored shortcut, else the registered default; empty when neither is readable.
    HotKeyShortcut shortcutForKey(const QString &defaultsKey) const;

    // Binds `defaultsKey` to `action` and grabs its shortcut.
    Status bindShortcutToUserDefaultsKey(const QString &defaultsKey, std::function<void()> action);
    void unbind(const QString &defaultsKey);

    // Stores `shortcut` (empty: none) under `defaultsKey` and rebinds at once.
    Status setShortcut(const QString &defaultsKey, const HotKeyShortcut &shortcut);

    Status statusForKey(const QString &defaultsKey) const;

    // The key of another binding or default whose shortcut is `shortcut`, leaving out
    // `exceptKey`; empty when none uses it.
    QString keyUsingShortcut(const HotKeyShortcut &shortcut, const QString &exceptKey) const;

    // While suspended (a shortcut field listens for a combination) the hot keys' grabs are
    // released, so that typing one of them reaches the field instead of acting; presses
    // still queued are ignored. Suspensions nest; the last resume grabs the keys again.
    void suspend();
    void resume();
    bool isSuspended() const { return m_suspensions > 0; }

signals:
    void statusChanged(const QString &defaultsKey, GlobalHotKeyService::Status status);

private:
    struct Binding
    {
        int id = 0;
        std::function<void()> action;
        Status status = Status::Unbound;
    };

    Status grab(const QString &defaultsKey, Binding &binding);

    UserDefaults &m_defaults;
    X11HotKey &m_grabber;
    std::map<QString, HotKeyShortcut> m_registered;
    std::map<QString, Binding> m_bindings;
    int m_nextId = 1;
    int m_suspensions = 0;
};
