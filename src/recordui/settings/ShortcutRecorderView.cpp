#include "recordui/settings/ShortcutRecorderView.h"

#include "platform/core/Log.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLineEdit>

ShortcutRecorderView::ShortcutRecorderView(const QString &defaultsKey, QWidget *parent)
    : QWidget(parent)
    , m_defaultsKey(defaultsKey)
{
    setObjectName(defaultsKey);
    m_editor = new QKeySequenceEdit(this);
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

    // The first key combination typed is the shortcut: it applies at once.
    connect(m_editor, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence &typed) {
        if (m_applying || typed.isEmpty())
            return;
        recordShortcut(typed);
        m_editor->clearFocus();
    });
}

void ShortcutRecorderView::setStore(ShortcutStore store)
{
    m_store = std::move(store);
    m_editor->setEnabled(bool(m_store.setShortcut));
    m_shortcut = m_store.shortcutForKey ? m_store.shortcutForKey(m_defaultsKey) : QKeySequence();
    showShortcut();
}

bool ShortcutRecorderView::hasRequiredModifier(QKeyCombination combination)
{
    return combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

ShortcutRecorderView::Outcome ShortcutRecorderView::recordShortcut(const QKeySequence &typed)
{
    const QKeySequence wanted = typed.isEmpty() ? QKeySequence() : QKeySequence(typed[0]);
    Outcome outcome = Outcome::Stored;
    if (!m_store.setShortcut) {
        outcome = Outcome::NoStore;
    } else if (wanted.isEmpty() || wanted == m_shortcut) {
        outcome = Outcome::Unchanged;
        m_messageLabel->clear();
    } else if (!hasRequiredModifier(wanted[0])) {
        outcome = Outcome::NeedsModifier;
        m_messageLabel->setText(ZXLocalizedString(QStringLiteral("app_settings_hotkey_needs_modifier")));
    } else if (!m_store.setShortcut(m_defaultsKey, wanted)) {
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
    showShortcut();
    return outcome;
}

void ShortcutRecorderView::showShortcut()
{
    m_applying = true;
    m_editor->setKeySequence(m_shortcut);
    m_applying = false;
}
