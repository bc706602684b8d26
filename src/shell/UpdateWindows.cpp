/*
 * Builds the dialogs of the update check, which show their texts and report clicks but carry out
 * nothing themselves. The three short messages share a base constructor that lays out the message,
 * the running version and an empty button row, which each subclass then fills. The new-version
 * dialog has its own layout and writes the release notes block by block into a text browser. Every
 * button click is forwarded as a signal, so closing, retrying and downloading are up to the code
 * that listens. The widgets have the content view as parent, so the stored pointers do not own
 * them.
 */
#include "shell/UpdateWindows.h"

#include "shell/base/VersionUtil.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

QString text(const char *key)
{
    return ZXLocalizedString(QLatin1String(key));
}

QLabel *makeLabel(const QString &content, int pixelSize, const char *color, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setWordWrap(true);
    // Qt's default format guesses whether a text is markup; the new-version title contains a
    // server text, so the guess is ruled out here.
    label->setTextFormat(Qt::PlainText);
    // Each arg() fills the lowest-numbered place left, so the colour must come first: "#FF6B6B"
    // and 12 give "color: #FF6B6B; font-size: 12px;".
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(QLatin1String(color)).arg(pixelSize));
    return label;
}

// Works for any button class that takes a parent and has setTitle(). The size is the same for
// every title, so a long translation does not widen the button.
template <typename Button>
Button *makeButton(const char *key, QWidget *parent)
{
    auto *button = new Button(parent);
    button->setTitle(text(key));
    button->setFixedSize(96, 28);
    return button;
}

// The release notes as plain text in styled blocks: the server's texts are inserted as
// text, so nothing in them is read as markup. They are bounded (UpdateViewModel), and a
// word longer than a line wraps anywhere.
void fillReleaseNotes(QTextBrowser *view, const QList<ReleaseNote> &notes)
{
    view->setUndoRedoEnabled(false);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextDocument *document = view->document();
    document->clear();
    const QColor color(255, 255, 255, 217);
    // Starts from the view's own font, so headings and details differ from it only in size and
    // colour.
    const auto format = [&](int pixelSize) {
        QTextCharFormat character;
        QFont font = view->font();
        font.setPixelSize(pixelSize);
        character.setFont(font);
        character.setForeground(color);
        return character;
    };
    const QTextCharFormat heading = format(13);
    const QTextCharFormat detail = format(11);
    QTextBlockFormat entryBlock;
    entryBlock.setTopMargin(16);
    QTextBlockFormat detailBlock;
    detailBlock.setTopMargin(10);
    QTextCursor cursor(document);
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const ReleaseNote &note = notes.at(i);
        // A cleared document still has one empty block, and the first entry uses it. Inserting
        // another would leave a blank line above the newest version.
        if (i > 0)
            cursor.insertBlock(entryBlock);
        cursor.insertText(QStringLiteral("v") + note.version, heading);
        cursor.insertBlock(detailBlock);
        // Every "\n" in the description starts a new block with the same format, so each line gets
        // the margin of 10. A description of 50 lines makes 50 blocks, which is why the view model
        // limits lines as well as characters.
        cursor.insertText(note.description, detail);
        cursor.insertBlock(detailBlock);
        cursor.insertText(note.date, detail);
    }
    // Text inserted at the view's own cursor pushes that cursor along, so it is put back to show
    // the newest version first.
    view->moveCursor(QTextCursor::Start);
}

} // namespace

// Takes the key of the message, not its text, and translates it here. It has to finish before a
// subclass adds its buttons, since it creates the row that buttonRow() returns.
UpdateDialogViewController::UpdateDialogViewController(const QString &messageKey, QWidget *parent)
    : QVAlertNibViewController(parent)
{
    setTitle(text("app_update_nav_title"));
    setFixedSize(380, 200);
    auto *layout = new QVBoxLayout(contentView());
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    m_messageLabel = makeLabel(ZXLocalizedString(messageKey), 14, "#FFFFFF", contentView());
    m_versionLabel = makeLabel(qk::formatLocalized(text("app_update_current_version"), {VersionUtil::fullVersion()}), 12,
                               "rgba(255,255,255,0.6)", contentView());
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_versionLabel);
    // The stretch takes the spare height and keeps the button row at the bottom; the one inside
    // the row keeps later buttons at the right.
    layout->addStretch(1);
    m_buttons = new QHBoxLayout;
    m_buttons->addStretch(1);
    layout->addLayout(m_buttons);
}

// Its one button only emits closeAction, so ending the running check is left to the listener.
CheckingUpdateViewController::CheckingUpdateViewController(QWidget *parent)
    : UpdateDialogViewController(QStringLiteral("app_update_checking"), parent)
{
    auto *close = makeButton<QVCloseButton>("app_update_cancel", contentView());
    buttonRow()->addWidget(close);
    connect(close, &QKButton::clicked, this, &UpdateDialogViewController::closeAction);
}

LatestVersionViewController::LatestVersionViewController(QWidget *parent)
    : UpdateDialogViewController(QStringLiteral("app_update_latest"), parent)
{
    auto *close = makeButton<QVCommitButton>("app_update_ok", contentView());
    buttonRow()->addWidget(close);
    connect(close, &QKButton::clicked, this, &UpdateDialogViewController::closeAction);
}

CheckUpdateErrorViewController::CheckUpdateErrorViewController(QWidget *parent)
    : UpdateDialogViewController(QStringLiteral("app_update_error"), parent)
{
    auto *close = makeButton<QVCloseButton>("app_update_cancel", contentView());
    m_refresh = makeButton<QVCommitButton>("app_update_refresh", contentView());
    // The order of adding is the order on screen: cancel on the left, refresh at the right edge.
    buttonRow()->addWidget(close);
    buttonRow()->addWidget(m_refresh);
    connect(close, &QKButton::clicked, this, &UpdateDialogViewController::closeAction);
    connect(m_refresh, &QKButton::clicked, this, &CheckUpdateErrorViewController::refreshAction);
}

// Keeps its own copy of the answer, so updateInfo() stays valid after the caller's object is gone.
NewVersionViewController::NewVersionViewController(const UpdateInfo &info, QWidget *parent)
    : QVAlertNibViewController(parent), m_info(info)
{
    setTitle(text("app_update_nav_title"));
    setFixedSize(480, 400);
    auto *layout = new QVBoxLayout(contentView());
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);
    // The version is bounded; still, a long word in it never widens the dialog.
    auto *title = makeLabel(qk::formatLocalized(text("app_update_new_version"), {info.version}), 15, "#FFFFFF", contentView());
    title->setObjectName(QStringLiteral("newVersionTitle"));
    title->setMinimumWidth(1);
    // Ignored makes the layout disregard the width the text asks for, while the height still
    // follows the wrapped lines.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title);

    m_history = new QTextBrowser(contentView());
    // The style sheet below selects the view by this name, so the two must change together.
    m_history->setObjectName(QStringLiteral("historyWebView"));
    // No scripts, no navigation: links go to the shell's opener.
    m_history->setOpenLinks(false);
    m_history->setOpenExternalLinks(false);
    m_history->setStyleSheet(QStringLiteral("QTextBrowser#historyWebView { background: #31313E; border: 1px solid "
                                            "rgba(255,255,255,0.1); border-radius: 4px; padding: 8px; }"));
    fillReleaseNotes(m_history, info.notes);
    connect(m_history, &QTextBrowser::anchorClicked, this, &NewVersionViewController::linkActivated);
    // The stretch factor of 1 gives the notes all the height that the other rows leave.
    layout->addWidget(m_history, 1);

    m_forceTip = makeLabel(text("app_update_force_tip"), 12, "#FF6B6B", contentView());
    // A hidden widget takes no room in a layout, so an optional update leaves this row's height to
    // the notes.
    m_forceTip->setVisible(info.bForce);
    layout->addWidget(m_forceTip);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Only the title depends on bForce; both cases emit the same closeAction. A listener has to
    // look at updateInfo().bForce to tell closing the application from putting the update off.
    m_nextTime = makeButton<QVCloseButton>(info.bForce ? "app_update_close_software" : "app_update_next_time", contentView());
    m_update = makeButton<QVCommitButton>("app_update_now", contentView());
    buttons->addWidget(m_nextTime);
    buttons->addWidget(m_update);
    layout->addLayout(buttons);
    // The signal carries no address; a listener finds it in updateInfo().pkgUrl.
    connect(m_update, &QKButton::clicked, this, &NewVersionViewController::updateAction);
    connect(m_nextTime, &QKButton::clicked, this, &NewVersionViewController::closeAction);
}
