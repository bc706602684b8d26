#pragma once

#include <QKeySequence>
#include <QLabel>
#include <QWidget>

#include <functional>

class QKeySequenceEdit;

// Where the recorders read and store the global shortcuts: the hot-key service, which
// keeps them in the user defaults and grabs them on the X server.
struct ShortcutStore
{
    // The shortcut stored under a user-defaults key (or its default); empty for none.
    std::function<QKeySequence(const QString &defaultsKey)> shortcutForKey;
    // Stores the shortcut and grabs it at once; false when the X server refused the grab
    // because another program holds that key.
    std::function<bool(const QString &defaultsKey, const QKeySequence &shortcut)> setShortcut;
    // The user-defaults key of another action whose shortcut is `shortcut`; empty when none.
    std::function<QString(const QString &defaultsKey, const QKeySequence &shortcut)> keyUsingShortcut;
    // Suspends the global hot keys (true) while a recorder listens, so that typing one of
    // them reaches the recorder instead of acting; false gives them back.
    std::function<void(bool suspended)> suspendHotKeys;
};

// Records one global shortcut for a user-defaults key. A shortcut needs Ctrl, Alt or
// Super: a bare key (or one with Shift only) grabbed for the whole desktop would be
// taken from every other application. A refused grab shows a conflict next to the
// recorder and the previous shortcut stays in force; so does a combination another of
// our actions already uses.
//
// The editor records while it has the keyboard focus: the global hot keys are suspended
// meanwhile. The first key pressed with its modifiers is the whole shortcut (never a
// sequence of several); it applies when that key comes up, or when the editor loses the
// focus before, and the hot keys are back in force before it is stored. A bare Escape
// ends the recording without a change.
class ShortcutRecorderView : public QWidget
{
    Q_OBJECT
public:
    enum class Outcome { Stored, Unchanged, NeedsModifier, UsedByAnotherAction, Conflict, NoStore };

    ShortcutRecorderView(const QString &defaultsKey, QWidget *parent = nullptr);
    ~ShortcutRecorderView() override;

    void setStore(ShortcutStore store);
    QString defaultsKey() const { return m_defaultsKey; }
    QKeySequence shortcut() const { return m_shortcut; }
    QKeySequenceEdit *editor() const { return m_editor; }
    QLabel *messageLabel() const { return m_messageLabel; }

    // What a recorded key combination does (the editor calls it with what was typed).
    Outcome recordShortcut(const QKeySequence &typed);

    // Whether the combination carries Ctrl, Alt or Super.
    static bool hasRequiredModifier(QKeyCombination combination);

    // Whether the editor listens for a combination (the global hot keys are suspended).
    bool isRecording() const { return m_recording; }

private:
    void showShortcut();
    void setRecording(bool recording);

    QString m_defaultsKey;
    ShortcutStore m_store;
    QKeySequence m_shortcut;
    QKeySequenceEdit *m_editor = nullptr;
    QLabel *m_messageLabel = nullptr;
    bool m_recording = false;
};
