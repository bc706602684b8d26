#pragma once

#include "uikit/QKDialogWindowController.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QKProgressHUD;
class QKProgressHUDMaskView;

// The window the HUD's content is shown in: frameless and dark, with a title bar lying over
// the content whose close control only alerts keep. As a sheet it is modal to its present
// window and sits over its content; as a child window it is centred on the present window;
// without any present window it is modal to the whole application and centred on the
// screen. It deletes itself once closed.
class QKProgressHUDWindowController : public QKDialogWindowController
{
    Q_OBJECT
public:
    QKProgressHUDWindowController(QKProgressHUD *hud, QWidget *presentWindow, qint64 preferredStyle);

    QKProgressHUD *hud() const { return m_hud; }
    QWidget *presentWindow() const { return m_presentWindow; }
    qint64 preferredStyle() const { return m_preferredStyle; }

    // Places, shows, raises and activates the window now.
    void present();

protected:
    void placeWindow() override;

private:
    QPointer<QKProgressHUD> m_hud;
    QPointer<QWidget> m_presentWindow;
    qint64 m_preferredStyle;
};

// The one overlay the application puts over a window: progress, a loading indicator, a
// short alert, or any controller of the caller's. Only one HUD stands at a time: showing
// another first closes the one on screen, except that a progress HUD on screen is updated
// in place. Nothing here waits in an event loop of its own: alerts answer through their
// actions. A progress that can be stopped is stopped (its cancel action runs) when its
// window goes away otherwise than by this HUD (the window manager's close, say).
//
// A window whose work must not meet the shared instance's alerts (a long export's progress)
// keeps a HUD of its own.
//
// The class functions act on the shared instance; tests build their own. A null QString
// stands for "no text" wherever a text may be missing.
class QKProgressHUD : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<void()>;
    enum Style : qint64 { ChildWindowStyle = 0, SheetStyle = 1 };
    enum AlertType : quint64 { AlertTypeNormal = 0, AlertTypeHint = 1, AlertTypeError = 2 };

    explicit QKProgressHUD(QObject *parent = nullptr);
    ~QKProgressHUD() override;

    static QKProgressHUD &sharedInstance();

    // Shows the controller over `window` (null: the application's main window), taking it over.
    void presentViewController(QWidget *viewController, QWidget *window);
    // Moves the bar of a progress HUD on screen (and, when given, changes its message);
    // otherwise shows a new progress HUD at that value. With a cancel action the progress
    // shows a cancel button that runs it (see QKProgressHUDProgressViewController).
    void presentProgress(double progress, const QString &message, QWidget *window, Action cancelAction = {});
    void presentLoading(const QString &message, QWidget *window);
    void presentAlert(const QString &title, const QString &message, quint64 alertType, const QString &cancelTitle,
                      Action cancelAction, const QString &commitTitle, Action commitAction, QWidget *window);
    void presentCustomController(QWidget *viewController, QWidget *window);
    void dismissHUD();

    qint64 preferredStyle() const { return m_preferredStyle; }
    void setPreferredStyle(qint64 style) { m_preferredStyle = style; }
    // Under a child-window HUD the present window's own close control stays usable: its
    // title bar stays above the veil (the window may then ask what to do with the work).
    bool keepsWindowCloseControl() const { return m_keepsWindowCloseControl; }
    void setKeepsWindowCloseControl(bool keeps) { m_keepsWindowCloseControl = keeps; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }
    QWidget *presentWindow() const { return m_presentWindow; }
    QKProgressHUDWindowController *contentWindowController() const { return m_contentWindowController; }
    QKProgressHUDMaskView *maskView();

    static void showProgress(double progress);
    static void showProgress(double progress, QWidget *window);
    static void showProgress(double progress, const QString &message);
    static void showProgress(double progress, const QString &message, QWidget *window);
    static void showProgress(double progress, const QString &message, QWidget *window, Action cancelAction);
    static void showLoading();
    static void showLoadingInWindow(QWidget *window);
    static void showLoadingWithMessage(const QString &message);
    static void showLoadingWithMessage(const QString &message, QWidget *window);
    static void showAlertWithTitle(const QString &title, const QString &message, Action commitAction);
    static void showErrorAlertWithTitle(const QString &title, const QString &message, Action commitAction);
    static void showAlertWithTitle(const QString &title, const QString &message, Action commitAction,
                                   QWidget *window);
    static void showErrorAlertWithTitle(const QString &title, const QString &message, Action commitAction,
                                        QWidget *window);
    static void showAlertWithTitle(const QString &title, const QString &message, quint64 alertType,
                                   Action cancelAction, Action commitAction, QWidget *window);
    static void showAlertWithTitle(const QString &title, const QString &message, quint64 alertType,
                                   const QString &cancelTitle, Action cancelAction, const QString &commitTitle,
                                   Action commitAction, QWidget *window);
    static void showCustomController(QWidget *viewController);
    static void showCustomController(QWidget *viewController, QWidget *window);
    static void dismiss();

private:
    void showSheetController(QWidget *viewController, QWidget *window);
    void showAlertController(QWidget *viewController, QWidget *window);
    QKProgressHUDWindowController *makeWindowController(QWidget *viewController, QWidget *window);
    void resetPresentWindow();
    void handleWindowWillClose(const QKProgressHUDWindowController *window);

    qint64 m_preferredStyle = SheetStyle;
    bool m_keepsWindowCloseControl = false;
    QColor m_backgroundColor;
    QPointer<QWidget> m_presentWindow;
    QPointer<QKProgressHUDMaskView> m_maskView;
    QPointer<QKProgressHUDWindowController> m_contentWindowController;
};
