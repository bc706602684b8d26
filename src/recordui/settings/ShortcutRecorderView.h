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
};

// Records one global shortcut for a user-defaults key. A shortcut needs Ctrl, Alt or
// Super: a bare key (or one with Shift only) grabbed for the whole desktop would be
// taken from every other application. A refused grab shows a conflict next to the
// recorder and the previous shortcut stays in force.
class ShortcutRecorderView : public QWidget
{
    Q_OBJECT
public:
    enum class Outcome { Stored, Unchanged, NeedsModifier, Conflict, NoStore };

    ShortcutRecorderView(const QString &defaultsKey, QWidget *parent = nullptr);

    void setStore(ShortcutStore store);
    QString defaultsKey() const { return m_defaultsKey; }
    QKeySequence shortcut() const { return m_shortcut; }
    QKeySequenceEdit *editor() const { return m_editor; }
    QLabel *messageLabel() const { return m_messageLabel; }

    // What a recorded key combination does (the editor calls it with what was typed).
    Outcome recordShortcut(const QKeySequence &typed);

    // Whether the combination carries Ctrl, Alt or Super.
    static bool hasRequiredModifier(QKeyCombination combination);

private:
    void showShortcut();

    QString m_defaultsKey;
    ShortcutStore m_store;
    QKeySequence m_shortcut;
    QKeySequenceEdit *m_editor = nullptr;
    QLabel *m_messageLabel = nullptr;
    bool m_applying = false;
};
