#pragma once

#include "uikit/QKProgressHUD.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QKAlertItem;
class QKButton;
class QKProgressBar;
class QVariantAnimation;

// What the three standard HUD contents share: a body in the HUD's background colour, the
// HUD window's close control kept or taken away each time the content comes on screen,
// and closing by dismissing the HUD that shows it.
class QKProgressHUDContentViewController : public QWidget
{
    Q_OBJECT
public:
    QWidget *containerView() const { return m_containerView; }
    // Dismisses the HUD this content stands in, when it still stands there.
    void closeWindow();

protected:
    QKProgressHUDContentViewController(bool keepsCloseButton, QWidget *parent);
    void showEvent(QShowEvent *event) override;
    void setupTitleBarButton();

private:
    QWidget *m_containerView = nullptr;
    bool m_keepsCloseButton;
};

// An alert: an icon by type, a title, a message, a commit button and, only with a cancel
// action, a cancel button. A click closes the HUD first and then runs the button's action,
// once: the action may show the next HUD.
class QKProgressHUDAlertViewController : public QKProgressHUDContentViewController
{
    Q_OBJECT
public:
    using Action = QKProgressHUD::Action;

    QKProgressHUDAlertViewController(const QString &alertTitle, const QString &message, quint64 alertType,
                                     const QString &cancelTitle, Action cancelAction, const QString &commitTitle,
                                     Action commitAction, QWidget *parent = nullptr);
    QKProgressHUDAlertViewController(const QString &alertTitle, const QString &message, quint64 alertType,
                                     Action cancelAction, Action commitAction, QWidget *parent = nullptr);

    QLabel *iconImageView() const { return m_iconImageView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }
    QKButton *cancelButton() const { return m_cancelButton; }
    QKButton *commitButton() const { return m_commitButton; }
    QString alertTitle() const { return m_alertTitle; }
    QString message() const { return m_message; }
    quint64 alertType() const { return m_alertType; }
    QString cancelTitle() const { return m_cancelTitle; }
    QString commitTitle() const { return m_commitTitle; }
    bool hasCancelAction() const { return bool(m_cancelAction); }
    bool hasCommitAction() const { return bool(m_commitAction); }

    void clickCancel();
    void clickCommit();
    void clearCompletionBlock();

    static void commitStype(QKButton *button);
    static void closeStype(QKButton *button);

private:
    void setupViews();
    void finishWith(Action action);

    QLabel *m_iconImageView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    QKButton *m_cancelButton = nullptr;
    QKButton *m_commitButton = nullptr;
    QString m_alertTitle;
    QString m_message;
    quint64 m_alertType = 0;
    Action m_cancelAction;
    QString m_cancelTitle;
    Action m_commitAction;
    QString m_commitTitle;
    bool m_answered = false;
};

// A title over a progress bar and, for work that can be stopped, a cancel button under it.
class QKProgressHUDProgressViewController : public QKProgressHUDContentViewController
{
    Q_OBJECT
public:
    using Action = QKProgressHUD::Action;

    explicit QKProgressHUDProgressViewController(const QString &message, QWidget *parent = nullptr);
    ~QKProgressHUDProgressViewController() override;

    // Shows the cancel button (Escape presses it); a click runs the action once, and the
    // action ends the work and the HUD. An empty action takes the button away.
    void setCancelAction(Action action);
    bool hasCancelAction() const { return bool(m_cancelAction); }
    QKButton *cancelButton() const { return m_cancelButton; }
    void clickCancel();

    double progress() const { return m_progress; }
    // Moves the bar at once.
    void setProgress(double progress);
    QString message() const { return m_message; }
    // Shows the message as the title.
    void setMessage(const QString &message);

    QKProgressBar *progressBar() const { return m_progressBar; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QWidget *presentWindow() const { return m_presentWindow; }
    void setPresentWindow(QWidget *window) { m_presentWindow = window; }
    std::shared_ptr<QKAlertItem> item() const { return m_item; }
    void setItem(std::shared_ptr<QKAlertItem> item) { m_item = std::move(item); }

    // The HUD's bar: no border, a fully opaque blue tint over the fill, a flat grey background.
    static void setupProgressBar(QKProgressBar *bar);

private:
    double m_progress = 0;
    QString m_message;
    QKProgressBar *m_progressBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    QKButton *m_cancelButton = nullptr;
    Action m_cancelAction;
    QPointer<QWidget> m_presentWindow;
    std::shared_ptr<QKAlertItem> m_item;
};

// The turning loading image. It stands in for the "loading" animation where the
// application carries none: a ring of dots whose brightest dot goes round.
class QKProgressHUDLoadingImageView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDotCount = 8;
    static constexpr int kTurnMs = 900;

    explicit QKProgressHUDLoadingImageView(QWidget *parent = nullptr);
    bool animates() const;
    void setAnimates(bool animates);
    int step() const { return m_step; }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_animation = nullptr;
    int m_step = 0;
};

// An animated image over a message.
class QKProgressHUDLoadingViewController : public QKProgressHUDContentViewController
{
    Q_OBJECT
public:
    explicit QKProgressHUDLoadingViewController(const QString &message, QWidget *parent = nullptr);
    ~QKProgressHUDLoadingViewController() override;

    QKProgressHUDLoadingImageView *loadingImageView() const { return m_loadingImageView; }
    QLabel *messageLabel() const { return m_messageLabel; }
    QString message() const { return m_message; }
    QWidget *presentWindow() const { return m_presentWindow; }
    void setPresentWindow(QWidget *window) { m_presentWindow = window; }
    std::shared_ptr<QKAlertItem> item() const { return m_item; }
    void setItem(std::shared_ptr<QKAlertItem> item) { m_item = std::move(item); }

private:
    QKProgressHUDLoadingImageView *m_loadingImageView = nullptr;
    QLabel *m_messageLabel = nullptr;
    QString m_message;
    QPointer<QWidget> m_presentWindow;
    std::shared_ptr<QKAlertItem> m_item;
};

namespace qk {
// The HUD's image of that name ("icon_hint", "icon_remind") from the kit settings; where
// the application carries none, a small stand-in drawn by the kit.
QPixmap progressHUDImageNamed(const QString &name);
} // namespace qk
