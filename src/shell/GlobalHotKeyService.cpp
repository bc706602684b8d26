/*
 * Keeps a table of bindings, each tying a user-defaults key to a grab id, an action and a status,
 * and keeps the X11 grabs in line with it. Binding, changing a shortcut and resuming all end in
 * grab(), which looks up the shortcut in force, asks the grabber for it and announces the outcome.
 * A key press comes back from the grabber as an id, which is matched to a binding whose action
 * then runs. A suspension counter shared by these paths releases the grabs and blocks actions
 * while it is above zero.
 */
#include "shell/GlobalHotKeyService.h"

#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/X11HotKey.h"

#include <QStringList>

// These strings are the names under which shortcuts are stored; with a changed name, a shortcut
// the user saved earlier is no longer found and the default applies.
const QString GlobalHotKeyService::kStartShortcutKey = QStringLiteral("startShortcut");
const QString GlobalHotKeyService::kPauseShortcutKey = QStringLiteral("pauseShortcut");
const QString GlobalHotKeyService::kMainWindowShortcutKey = QStringLiteral("MainWindowShortcut");

namespace {

const QString kKeyCodeField = QStringLiteral("KeyCode");
const QString kModifierFlagsField = QStringLiteral("ModifierFlags");
// Stored flags with a bit outside these four, such as Qt's keypad modifier, are rejected by
// fromVariant().
constexpr Qt::KeyboardModifiers kAllowedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

QKeySequence HotKeyShortcut::sequence() const
{
    // Without the check, modifiers left beside key 0 would give a sequence that is not empty.
    return isEmpty() ? QKeySequence() : QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

QVariantMap HotKeyShortcut::toVariant() const
{
    return {{kKeyCodeField, key}, {kModifierFlagsField, int(modifiers.toInt())}};
}

// A value that is not a map turns into an empty one, and the missing fields then fail the integer
// conversion. KeyCode 0 is accepted and means no shortcut, which differs from nullopt. Example:
// KeyCode 49 with ModifierFlags 0x0C000000 (Control 0x04000000 plus Alt 0x08000000) reads as
// Ctrl+Alt+1.
std::optional<HotKeyShortcut> HotKeyShortcut::fromVariant(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    bool keyOk = false;
    bool modifiersOk = false;
    const int key = map.value(kKeyCodeField).toInt(&keyOk);
    const int modifiers = map.value(kModifierFlagsField).toInt(&modifiersOk);
    if (!keyOk || !modifiersOk || key < 0 || (modifiers & ~kAllowedModifiers.toInt()))
        return std::nullopt;
    return HotKeyShortcut{key, Qt::KeyboardModifiers(modifiers)};
}

GlobalHotKeyService &GlobalHotKeyService::shared()
{
    // Created on first use and never deleted, so the destructor does not run for this instance and
    // its grabs are not released through it.
    static GlobalHotKeyService *service = new GlobalHotKeyService(UserDefaults::standardUserDefaults(), X11HotKey::shared());
    return *service;
}

GlobalHotKeyService::GlobalHotKeyService(UserDefaults &defaults, X11HotKey &grabber, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_grabber(grabber)
{
    // With `this` as context the connection ends with the service. The loop is left right after
    // the action, so bindings the action adds or removes are not iterated over. An id without a
    // binding, or with an empty action, does nothing.
    connect(&m_grabber, &X11HotKey::activated, this, [this](int id) {
        if (isSuspended())
            return;
        for (const auto &[key, binding] : m_bindings) {
            if (binding.id == id && binding.action) {
                LOG_INFO(QStringLiteral("hot key %1 pressed.").arg(key));
                binding.action();
                return;
            }
        }
    });
}

GlobalHotKeyService::~GlobalHotKeyService()
{
    // The grabber is held by reference and must outlive the service.
    for (const auto &[key, binding] : m_bindings)
        m_grabber.ungrab(binding.id);
}

std::map<QString, HotKeyShortcut> GlobalHotKeyService::defaultShortcuts()
{
    // Ctrl with a digit alone would take tab switching from browsers and terminals.
    const Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::AltModifier;
    return {
        {kStartShortcutKey, {Qt::Key_1, modifiers}},
        {kPauseShortcutKey, {Qt::Key_2, modifiers}},
        {kMainWindowShortcutKey, {Qt::Key_3, modifiers}},
    };
}

// Merges into the earlier defaults, replacing those with the same key. Existing bindings are not
// grabbed again, so defaults have to be registered before the keys are bound.
void GlobalHotKeyService::registerDefaults(const std::map<QString, HotKeyShortcut> &defaults)
{
    for (const auto &[key, shortcut] : defaults)
        m_registered[key] = shortcut;
}

HotKeyShortcut GlobalHotKeyService::shortcutForKey(const QString &defaultsKey) const
{
    // The presence of a stored value decides, not its readability: an unreadable one gives an
    // empty shortcut and does not fall back to the default. A stored KeyCode 0 likewise keeps the
    // default switched off.
    if (m_defaults.containsKey(defaultsKey)) {
        if (const std::optional<HotKeyShortcut> stored = HotKeyShortcut::fromVariant(m_defaults.objectForKey(defaultsKey)))
            return *stored;
        LOG_WARN(QStringLiteral("the stored shortcut %1 cannot be read; it has no hot key").arg(defaultsKey));
        return {};
    }
    const auto registered = m_registered.find(defaultsKey);
    return registered == m_registered.end() ? HotKeyShortcut{} : registered->second;
}

GlobalHotKeyService::Status GlobalHotKeyService::bindShortcutToUserDefaultsKey(const QString &defaultsKey,
                                                                               std::function<void()> action)
{
    // Binding a key again keeps its id and replaces only the action. Ids start at 1, so 0 marks an
    // entry just created here. They are not reused: after ids 1 and 2, unbinding and rebinding the
    // first key gives it 3.
    Binding &binding = m_bindings[defaultsKey];
    if (binding.id == 0)
        binding.id = m_nextId++;
    binding.action = std::move(action);
    return grab(defaultsKey, binding);
}

void GlobalHotKeyService::unbind(const QString &defaultsKey)
{
    const auto found = m_bindings.find(defaultsKey);
    if (found == m_bindings.end())
        return;
    // The grab must go before the entry, which holds the only record of the id.
    m_grabber.ungrab(found->second.id);
    m_bindings.erase(found);
    emit statusChanged(defaultsKey, Status::Unbound);
}

GlobalHotKeyService::Status GlobalHotKeyService::setShortcut(const QString &defaultsKey, const HotKeyShortcut &shortcut)
{
    // Stored first because grab() reads the shortcut back through shortcutForKey(). The value is
    // kept even when the grab is then refused, or when nothing is bound to the key, in which case
    // Unbound is returned.
    m_defaults.setObject(shortcut.toVariant(), defaultsKey);
    m_defaults.synchronize();
    const auto found = m_bindings.find(defaultsKey);
    return found == m_bindings.end() ? Status::Unbound : grab(defaultsKey, found->second);
}

GlobalHotKeyService::Status GlobalHotKeyService::statusForKey(const QString &defaultsKey) const
{
    const auto found = m_bindings.find(defaultsKey);
    return found == m_bindings.end() ? Status::Unbound : found->second.status;
}

QString GlobalHotKeyService::keyUsingShortcut(const HotKeyShortcut &shortcut, const QString &exceptKey) const
{
    if (shortcut.isEmpty())
        return {};
    // Keys from both maps are checked, since a default may have no binding and a binding no
    // default; a key listed twice only costs a second look. The comparison uses the shortcut in
    // force: once the start shortcut is moved off Ctrl+Alt+1, that combination counts as free.
    QStringList keys;
    for (const auto &[key, registered] : m_registered)
        keys << key;
    for (const auto &[key, binding] : m_bindings)
        keys << key;
    for (const QString &key : std::as_const(keys)) {
        if (key != exceptKey && shortcutForKey(key) == shortcut)
            return key;
    }
    return {};
}

void GlobalHotKeyService::suspend()
{
    // Only the step from 0 to 1 releases the grabs. The statuses stay as they were.
    if (m_suspensions++ > 0)
        return;
    LOG_INFO(QStringLiteral("hot keys suspended while a shortcut is typed."));
    for (const auto &[key, binding] : m_bindings)
        m_grabber.ungrab(binding.id);
}

void GlobalHotKeyService::resume()
{
    // A resume without a suspend is ignored, so the counter cannot go below zero. After two
    // suspends the first resume goes from 2 to 1 and returns; the second reaches 0 and grabs. The
    // counter drops before grab() runs, which would otherwise release each key again.
    if (m_suspensions == 0 || --m_suspensions > 0)
        return;
    LOG_INFO(QStringLiteral("hot keys resumed."));
    for (auto &[key, binding] : m_bindings)
        grab(key, binding);
}

GlobalHotKeyService::Status GlobalHotKeyService::grab(const QString &defaultsKey, Binding &binding)
{
    const HotKeyShortcut shortcut = shortcutForKey(defaultsKey);
    if (shortcut.isEmpty()) {
        // An emptied shortcut must give up the combination held under this id.
        m_grabber.ungrab(binding.id);
        binding.status = Status::Unbound;
    } else {
        switch (m_grabber.grab(binding.id, shortcut.key, shortcut.modifiers)) {
        case X11HotKey::GrabResult::Grabbed:
            binding.status = Status::Active;
            // Tried for its answer; the key is grabbed again on resume.
            if (isSuspended())
                m_grabber.ungrab(binding.id);
            break;
        // The binding stays in the table, so a later setShortcut() or resume() tries again.
        case X11HotKey::GrabResult::Refused:
            binding.status = Status::Refused;
            LOG_WARN(QStringLiteral("the hot key %1 (%2) is taken by another program")
                         .arg(defaultsKey, shortcut.sequence().toString(QKeySequence::PortableText)));
            break;
        // A combination that cannot be grabbed and a missing display both show as Invalid; callers
        // cannot tell them apart.
        case X11HotKey::GrabResult::Invalid:
        case X11HotKey::GrabResult::NoDisplay:
            binding.status = Status::Invalid;
            break;
        }
    }
    // Sent after every attempt, even when the status is unchanged, and after it is stored, so a
    // slot calling statusForKey() sees the new value.
    emit statusChanged(defaultsKey, binding.status);
    return binding.status;
}
