/*
 * Turns key events into one global shortcut and stores it through the ShortcutStore callbacks.
 * CombinationEdit holds the pressed combination until its key is released or the focus goes, then
 * calls back into ShortcutRecorderView, which ends the recording, checks the combination and
 * stores it. m_shortcut is the last shortcut read or stored, and the editor is reset to it after
 * each attempt. Focus drives m_recording, and the hot keys are suspended or given back only when
 * that flag changes, so ending a recording twice has no effect.
 */
#include "recordui/settings/ShortcutRecorderView.h"

#include "platform/core/Log.h"
#include "uikit/ZXLocalization.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>

#include <optional>

namespace {

// Keys that cannot complete a combination: for Ctrl, then Alt, then R, the first two presses must
// be passed over so that R is the one recorded.
bool isModifierOrLockKey(int key)
{
    switch (key) {
    case 0:
    case Qt::Key_unknown:
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// Records one key combination: the first key pressed with its modifiers, handed on when
// that key comes up, whatever order the keys are let go in, or when the focus leaves
// first. (Qt's own editor appends each further press to the sequence it shows.) Every
// key is the editor's while it has the focus: no window shortcut and no Tab move, except
// a bare Escape, which ends the recording and goes on to the window.
class CombinationEdit : public QKeySequenceEdit
{
public:
    using QKeySequenceEdit::QKeySequenceEdit;

    // The focus came (true) or went (false).
    std::function<void(bool recording)> recordingChanged;
    // A combination was typed.
    std::function<void(QKeyCombination)> typed;

protected:
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of running
        // a window shortcut bound to it.
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        // Handled without the base event(), which would use Tab and Backtab to move the focus.
        case QEvent::KeyPress:
            keyPressEvent(static_cast<QKeyEvent *>(event));
            return true;
        case QEvent::KeyRelease:
            keyReleaseEvent(static_cast<QKeyEvent *>(event));
            return true;
        default:
            return QKeySequenceEdit::event(event);
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        constexpr Qt::KeyboardModifiers kShortcutModifiers =
            Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;
        const Qt::KeyboardModifiers modifiers = event->modifiers() & kShortcutModifiers;
        // While a combination is held, Escape is swallowed like other later keys. Otherwise
        // clearFocus() leads to focusOutEvent() with nothing pending, so the recording ends
        // without a change, and the ignored event travels on to the parent.
        if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && !m_pending) {
            clearFocus();
            event->ignore();
            return;
        }
        event->accept();
        // The first real key wins: pressing T while Ctrl+R is held keeps Ctrl+R.
        if (event->isAutoRepeat() || m_pending || isModifierOrLockKey(event->key()))
            return;
        m_pending = QKeyCombination(modifiers, Qt::Key(event->key()));
        // The release is matched by physical key because the key code can change meanwhile: on a
        // US layout Shift+1 goes down as Key_Exclam but comes up as Key_1 once Shift is released.
        m_pendingScanCode = event->nativeScanCode();
    }

    void keyReleaseEvent(QKeyEvent *event) override
    {
        event->accept();
        if (m_pending && !event->isAutoRepeat() && event->nativeScanCode() == m_pendingScanCode)
            handOnPending();
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QKeySequenceEdit::focusInEvent(event);
        if (recordingChanged)
            recordingChanged(true);
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QKeySequenceEdit::focusOutEvent(event);
        // Handed on before the end is reported; if there was a combination, its callback has
        // already ended the recording and the report below changes nothing.
        handOnPending();
        if (recordingChanged)
            recordingChanged(false);
    }

private:
    void handOnPending()
    {
        // Emptied before the callback, because typed clears the focus and focusOutEvent() comes
        // back here; the second pass finds nothing, so the combination is recorded once.
        const std::optional<QKeyCombination> pending = std::exchange(m_pending, std::nullopt);
        if (pending && typed)
            typed(*pending);
    }

    std::optional<QKeyCombination> m_pending;
    quint32 m_pendingScanCode = 0;
};

} // namespace

ShortcutRecorderView::ShortcutRecorderView(const QString &defaultsKey, QWidget *parent)
    : QWidget(parent)
    , m_defaultsKey(defaultsKey)
{
    setObjectName(defaultsKey);
    auto *editor = new CombinationEdit(this);
    m_editor = editor;
    m_editor->setObjectName(QStringLiteral("shortcutEditor"));
    m_editor->setFixedSize(150, 26);
    m_editor->setEnabled(false);
    m_editor->setStyleSheet(QStringLiteral("QLineEdit { background: #31313E; color: rgba(255, 255, 255, 217);"
                                           " border: 1px solid #00001A; border-radius: 4px; padding: 0px 6px; }"));
    if (auto *line = m_editor->findChild<QLineEdit *>())
        line->setPlaceholderText(ZXLocalizedString(QStringLiteral("app_settings_hotkey_placeholder")));
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    QFont font = m_messageLabel->font();
    font.setPixelSize(12);
    m_messageLabel->setFont(font);
    QPalette palette = m_messageLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#FF5A5A")));
    m_messageLabel->setPalette(palette);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_editor);
    layout->addWidget(m_messageLabel, 1);

    editor->recordingChanged = [this](bool recording) { setRecording(recording); };
    // The hot keys are back before the shortcut is stored, and the recording is over.
    editor->typed = [this](QKeyCombination typed) {
        setRecording(false);
        recordShortcut(QKeySequence(typed));
        m_editor->clearFocus();
    };
}

ShortcutRecorderView::~ShortcutRecorderView()
{
    // Gives the hot keys back if the view goes while recording. The editor is a child widget,
    // destroyed later by the QWidget base, so its callbacks are cleared to keep a late focus
    // change from reaching members that no longer exist.
    setRecording(false);
    auto *editor = static_cast<CombinationEdit *>(m_editor);
    editor->recordingChanged = nullptr;
    editor->typed = nullptr;
}

void ShortcutRecorderView::setRecording(bool recording)
{
    if (recording == m_recording)
        return;
    m_recording = recording;
    if (m_store.suspendHotKeys)
        m_store.suspendHotKeys(recording);
}

void ShortcutRecorderView::setStore(ShortcutStore store)
{
    // A recording under way is closed on the old store and reopened on the new one, so each store
    // gets matching suspend and resume calls.
    const bool recording = m_recording;
    setRecording(false);
    m_store = std::move(store);
    setRecording(recording);
    m_editor->setEnabled(bool(m_store.setShortcut));
    m_shortcut = m_store.shortcutForKey ? m_store.shortcutForKey(m_defaultsKey) : QKeySequence();
    showShortcut();
}

bool ShortcutRecorderView::hasRequiredModifier(QKeyCombination combination)
{
    // Shift alone does not count: Shift+F5 fails, Ctrl+Shift+F5 passes.
    return combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

ShortcutRecorderView::Outcome ShortcutRecorderView::recordShortcut(const QKeySequence &typed)
{
    // A sequence such as Ctrl+K, Ctrl+C is cut to Ctrl+K.
    const QKeySequence wanted = typed.isEmpty() ? QKeySequence() : QKeySequence(typed[0]);
    Outcome outcome = Outcome::Stored;
    if (!m_store.setShortcut) {
        outcome = Outcome::NoStore;
    } else if (wanted.isEmpty() || wanted == m_shortcut) {
        // Tested before the modifier rule, so retyping the current shortcut passes even if it has
        // no modifier, and nothing is grabbed again.
        outcome = Outcome::Unchanged;
        m_messageLabel->clear();
    } else if (!hasRequiredModifier(wanted[0])) {
        outcome = Outcome::NeedsModifier;
        m_messageLabel->setText(ZXLocalizedString(QStringLiteral("app_settings_hotkey_needs_modifier")));
    } else if (const QString other = m_store.keyUsingShortcut ? m_store.keyUsingShortcut(m_defaultsKey, wanted)
                                                              : QString();
               !other.isEmpty()) {
        outcome = Outcome::UsedByAnotherAction;
        LOG_INFO(QStringLiteral("shortcut %1 for %2 refused: %3 uses it")
                     .arg(wanted.toString(QKeySequence::PortableText), m_defaultsKey, other));
        m_messageLabel->setText(ZXLocalizedString(QStringLiteral("app_settings_hotkey_in_use")));
    } else if (!m_store.setShortcut(m_defaultsKey, wanted)) {
        // m_shortcut still holds the previous value here, since it changes only after a successful
        // store.
        outcome = Outcome::Conflict;
        LOG_WARN(QStringLiteral("shortcut %1 for %2 is held by another program")
                     .arg(wanted.toString(QKeySequence::PortableText), m_defaultsKey));
        m_messageLabel->setText(ZXLocalizedString(QStringLiteral("app_settings_hotkey_conflict")));
        // The previous shortcut goes back into force.
        if (!m_store.setShortcut(m_defaultsKey, m_shortcut))
            LOG_WARN(QStringLiteral("the previous shortcut of %1 could not be grabbed again").arg(m_defaultsKey));
    } else {
        m_shortcut = wanted;
        m_messageLabel->clear();
    }
    // Runs for every outcome, so a refused combination disappears from the editor.
    showShortcut();
    return outcome;
}

void ShortcutRecorderView::showShortcut()
{
    m_editor->setKeySequence(m_shortcut);
}
