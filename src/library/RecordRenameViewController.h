#pragma once

#include "uikit/BaseViewController.h"
#include "uikit/QKAlertItem.h"

#include <QColor>
#include <QPointer>

#include <functional>

class QKButton;
class QKTextField;
class QLabel;

// The dialog in which the user types a new name for a recording, shown as a sheet on
// the list's window through the dialog queue. The name is checked before the dialog
// lets it go: a refused name shows its reason under the field and the dialog stays.
// The dialog is answered once: the first commit of an accepted name, or the cancel.
class RecordRenameViewController : public BaseViewController
{
    Q_OBJECT
public:
    using CommitAction = std::function<void(const QString &text)>;
    // The reason a text is refused; empty when it is accepted.
    using Validator = std::function<QString(const QString &text)>;

    RecordRenameViewController(const QString &contentText, CommitAction commitAction, QWidget *parent = nullptr);

    void setValidator(Validator validator) { m_validator = std::move(validator); }

    // The sheet's one-pixel edge, drawn over its "#22222D" body (a colour with alpha).
    static QColor edgeColor();

    // Queues the dialog as a sheet on `window`.
    void showInWindow(QWidget *window);
    // Takes the dialog out of the queue, which closes the sheet.
    void closeWindow();
    void clickCancel();
    void clickCommit();
    // Whether the dialog was answered (committed or cancelled): it is on its way out.
    bool isAnswered() const { return m_answered; }

    QWidget *containerView() const { return m_containerView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QWidget *inputView() const { return m_inputView; }
    QKTextField *inputTextField() const { return m_inputTextField; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QKButton *cancelButton() const { return m_cancelButton; }
    QKButton *commitButton() const { return m_commitButton; }
    QWidget *presentWindow() const { return m_presentWindow; }
    QKAlertItemPtr item() const { return m_item; }

private:
    void setupViews();

    QString m_contentText;
    CommitAction m_commitAction;
    Validator m_validator;
    QWidget *m_containerView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_inputView = nullptr;
    QKTextField *m_inputTextField = nullptr;
    QLabel *m_errorLabel = nullptr;
    QKButton *m_cancelButton = nullptr;
    QKButton *m_commitButton = nullptr;
    QPointer<QWidget> m_presentWindow;
    QKAlertItemPtr m_item;
    bool m_answered = false;
};
