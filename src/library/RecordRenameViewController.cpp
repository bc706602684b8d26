/*
 * Builds and runs a rename sheet: the constructor lays out a title, a text field, an error line
 * and two buttons, and showInWindow hands the finished widget to the alert queue. Return in the
 * field and the commit button both lead to clickCommit, which asks the optional validator before
 * it closes the sheet and passes the text on. A refusal goes to the error line, and the next edit
 * by the user wipes it. Cancelling and committing share m_answered, which makes whichever comes
 * first the final one.
 */
#include "library/RecordRenameViewController.h"

#include "uikit/QKColor.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKButton.h"
#include "uikit/QKPalette.h"
#include "uikit/QKTextField.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QColor whiteAt(qreal alpha) { return qk::paletteColorWithHex(0xFFFFFF, alpha); }

// The frame around the text field: rounded, "#31313E", a thin light border.
class InputFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(whiteAt(0.09), 1));
        painter.setBrush(qk::palette::titleBar());
        // The one-pixel pen is centred on the outline, so moving it in by half a pixel fills whole
        // pixels: 312 wide gives an outline from 0.5 to 311.5, painted from 0 to 312. Without this
        // the antialiased border would be cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// The sheet itself: "#22222D" like the list under it, so a light one-pixel edge sets it apart.
class SheetFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), qk::palette::windowBody());
        painter.setPen(QPen(RecordRenameViewController::edgeColor(), 1));
        painter.setBrush(Qt::NoBrush);
        // With a one-pixel pen, drawRect covers one pixel more than the rectangle's size. At 360
        // by 190 the rectangle is 359 by 189, which puts the right and bottom lines in the last
        // visible column and row.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

QColor RecordRenameViewController::edgeColor()
{
    // The alpha blends with what was painted before, so the body must be filled first: over
    // "#22222D" the edge comes out at about "#4E4E57".
    return whiteAt(0.2);
}

// All views exist once this returns, so the accessors can be used before the sheet is shown. The
// validator is read at each commit, so it can be set later.
RecordRenameViewController::RecordRenameViewController(const QString &contentText, CommitAction commitAction,
                                                       QWidget *parent)
    : BaseViewController(parent)
    , m_contentText(contentText)
    , m_commitAction(std::move(commitAction))
{
    setupViews();
}

void RecordRenameViewController::setupViews()
{
    // Of the 190 pixels, 40 go to margins, 30 to the three gaps, 34 to the field and 30 to the
    // buttons. That leaves 56 for the title and the error text together, so a long refusal has
    // little room to wrap.
    setFixedSize(360, 190);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_containerView = new SheetFrame(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    outer->addWidget(m_containerView);

    auto *layout = new QVBoxLayout(m_containerView);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    m_titleLabel = new QLabel(ZXLocalizedString(QStringLiteral("record_files_rename_title")), m_containerView);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(15);
    m_titleLabel->setFont(titleFont);
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, whiteAt(0.85));
    m_titleLabel->setPalette(titlePalette);
    layout->addWidget(m_titleLabel);

    m_inputView = new InputFrame(m_containerView);
    m_inputView->setObjectName(QStringLiteral("inputView"));
    m_inputView->setFixedHeight(34);
    auto *inputLayout = new QHBoxLayout(m_inputView);
    inputLayout->setContentsMargins(8, 2, 8, 2);
    m_inputTextField = new QKTextField(m_inputView);
    m_inputTextField->setObjectName(QStringLiteral("inputTextField"));
    // InputFrame paints the border and the fill, so the field gives up its own frame, its macOS
    // focus ring and, through the transparent base colour, its background.
    m_inputTextField->setFrame(false);
    m_inputTextField->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette fieldPalette = m_inputTextField->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_inputTextField->setPalette(fieldPalette);
    m_inputTextField->setTextColor(whiteAt(0.85));
    m_inputTextField->setPlaceholderStringColor(whiteAt(0.6));
    m_inputTextField->setPlaceholderString(ZXLocalizedString(QStringLiteral("record_files_rename_placeholder")));
    QFont fieldFont = m_inputTextField->font();
    fieldFont.setPixelSize(13);
    m_inputTextField->setFont(fieldFont);
    // A null name becomes an empty one. The whole text is then selected, so the first key typed
    // replaces the old name.
    m_inputTextField->setText(m_contentText.isNull() ? QString() : m_contentText);
    m_inputTextField->selectAll();
    inputLayout->addWidget(m_inputTextField);
    layout->addWidget(m_inputView);
    connect(m_inputTextField, &QLineEdit::returnPressed, this, &RecordRenameViewController::clickCommit);
    // textEdited comes from the user's edits only, not from setText. The lambda reads m_errorLabel
    // when it runs, so the label may be created after this connection, as long as setupViews
    // finishes before any input arrives.
    connect(m_inputTextField, &QLineEdit::textEdited, this, [this] { m_errorLabel->clear(); });

    m_errorLabel = new QLabel(m_containerView);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setWordWrap(true);
    QFont errorFont = m_errorLabel->font();
    errorFont.setPixelSize(12);
    m_errorLabel->setFont(errorFont);
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(QStringLiteral("#FF5A5A")));
    m_errorLabel->setPalette(errorPalette);
    // The stretch gives the spare height to this label even while it is empty, so the buttons stay
    // at the bottom when a refusal appears.
    layout->addWidget(m_errorLabel, 1);

    m_cancelButton = new QKButton(ZXLocalizedString(QStringLiteral("record_files_rename_cancel")), m_containerView);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setTitleColor(QKButton::Normal, whiteAt(0.85));
    m_cancelButton->setTitleColor(QKButton::Hover, Qt::black);
    m_cancelButton->setTitleColor(QKButton::Highlight, whiteAt(0.85));
    m_cancelButton->setBackgroundColor(QKButton::Normal, whiteAt(0.25));
    m_cancelButton->setBackgroundColor(QKButton::Hover, Qt::white);
    m_cancelButton->setBackgroundColor(QKButton::Highlight, qk::palette::accent());
    m_cancelButton->setCornerRadius(QKButton::Normal, 3.5);
    m_cancelButton->setHasBorder(false);
    m_cancelButton->setFixedSize(80, 30);
    connect(m_cancelButton, &QKButton::clicked, this, &RecordRenameViewController::clickCancel);

    m_commitButton = new QKButton(ZXLocalizedString(QStringLiteral("record_files_rename_commit")), m_containerView);
    m_commitButton->setObjectName(QStringLiteral("commitButton"));
    m_commitButton->setTitleColor(QKButton::Normal, Qt::white);
    m_commitButton->setBackgroundColor(QKButton::Normal, qk::palette::accent());
    m_commitButton->setBackgroundColor(QKButton::Hover, qk::palette::accentHover());
    m_commitButton->setBackgroundColor(QKButton::Highlight, qk::palette::accentPressed());
    m_commitButton->setCornerRadius(QKButton::Normal, 3.5);
    m_commitButton->setHasBorder(false);
    m_commitButton->setFixedSize(80, 30);
    connect(m_commitButton, &QKButton::clicked, this, &RecordRenameViewController::clickCommit);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_commitButton);
    layout->addLayout(buttons);
}

void RecordRenameViewController::showInWindow(QWidget *window)
{
    m_presentWindow = window;
    // The item is kept because closeWindow needs this same one to leave the queue. Before this
    // call closeWindow does nothing.
    m_item = QKAlertItem::initWithController(this, window);
    QKAlertController::addAlertItem(m_item);
}

void RecordRenameViewController::closeWindow()
{
    if (m_item)
        QKAlertController::removeAlertItem(m_item);
}

void RecordRenameViewController::clickCancel()
{
    if (m_answered)
        return;
    // Set before closing, so that a second answer arriving while the sheet goes away returns at
    // once.
    m_answered = true;
    closeWindow();
}

void RecordRenameViewController::clickCommit()
{
    // One commit per dialog: Return reaches both the field and the dialog, and a click may
    // follow a key press before the sheet has gone.
    if (m_answered)
        return;
    const QString text = m_inputTextField->text();
    // Without a validator any text is accepted, even an empty one. The text is checked and passed
    // on exactly as typed, with no trimming.
    if (m_validator) {
        const QString refusal = m_validator(text);
        if (!refusal.isEmpty()) {
            m_errorLabel->setText(refusal);
            // m_answered is still false here, so the user can correct the name and commit again.
            return;
        }
    }
    m_answered = true;
    // The queue may delete this controller with its window: keep what the commit needs.
    const CommitAction action = m_commitAction;
    closeWindow();
    // Only locals are used from here on. The test matters because calling an empty std::function
    // throws.
    if (action)
        action(text);
}
