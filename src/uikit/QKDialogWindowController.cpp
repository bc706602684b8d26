#include "uikit/QKDialogWindowController.h"

#include "uikit/QKKitSettings.h"
#include "uikit/QKModalWindow.h"
#include "uikit/QKPalette.h"
#include "uikit/QKScreen.h"
#include "uikit/QKView.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QStackedWidget>
#include <QTimer>

namespace {
constexpr char kDialogRole[] = "qkDialogButtonRole";

// The visible, enabled button of `role` under `dialog`: a marked one first, else the one
// of the conventional name.
QAbstractButton *dialogButton(QWidget *dialog, const char *role, const QString &conventionalName)
{
    QAbstractButton *named = nullptr;
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(dialog) || !button->isEnabled())
            continue;
        if (button->property(kDialogRole).toByteArray() == role)
            return button;
        if (!named && button->objectName() == conventionalName)
            named = button;
    }
    return named;
}
} // namespace

void qk::setDialogDefaultButton(QAbstractButton *button)
{
    if (button)
        button->setProperty(kDialogRole, QByteArrayLiteral("default"));
}

void qk::setDialogCancelButton(QAbstractButton *button)
{
    if (button)
        button->setProperty(kDialogRole, QByteArrayLiteral("cancel"));
}

bool qk::handleDialogKey(QWidget *dialog, QKeyEvent *event)
{
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
        return false;
    QAbstractButton *button = nullptr;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        button = dialogButton(dialog, "default", QStringLiteral("commitButton"));
    else if (event->key() == Qt::Key_Escape)
        button = dialogButton(dialog, "cancel", QStringLiteral("cancelButton"));
    if (!button)
        return false;
    event->accept();
    button->click();
    return true;
}

QKDialogWindowController::QKDialogWindowController(QWidget *parent, bool withTitleBar)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    qk::setQk_backgroundColor(this, qk::palette::windowBody());
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (withTitleBar) {
        // The title bar lies transparent over the content, which draws its own title.
        QKTitleBarView::Options options;
        options.holderOffset = QPoint(0, 1);
        m_titleBar = new QKTitleBarView(options, this);
        m_titleBar->setObjectName(QStringLiteral("titleBarView"));
    }
}

QKDialogWindowController::~QKDialogWindowController() { markClosed(); }

void QKDialogWindowController::markClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    emit windowWillClose();
}

void QKDialogWindowController::setContentViewController(QWidget *controller)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = controller;
    if (!controller)
        return;
    // The dialog takes its content's own size.
    const QSize size = controller->testAttribute(Qt::WA_Resized) ? controller->size() : controller->sizeHint();
    m_layout->addWidget(controller);
    controller->show();
    // A stack shows the title of its top controller.
    const auto *stack = qobject_cast<const QStackedWidget *>(controller);
    const QString title = stack ? qk::title(stack) : controller->windowTitle();
    if (!title.isEmpty())
        setWindowTitle(title);
    if (m_titleBar)
        m_titleBar->raise();
    // Tall enough for the content's text at its width, in whichever language.
    QSize fitted = size;
    if (controller->hasHeightForWidth())
        fitted.setHeight(std::max(size.height(), controller->heightForWidth(size.width())));
    fitted = fitted.expandedTo(controller->minimumSizeHint());
    if (fitted != size)
        controller->resize(fitted);
    resize(fitted);
}

void QKDialogWindowController::showLater()
{
    QTimer::singleShot(0, this, [this] {
        if (m_closed)
            return;
        placeWindow();
        qk::keepModalInFront(this);
        show();
        raise();
        activateWindow();
    });
}

void QKDialogWindowController::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        markClosed();
}

void QKDialogWindowController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_titleBar) {
        m_titleBar->setGeometry(0, 0, width(), QKTitleBarView::kHeight);
        m_titleBar->raise();
    }
}

void QKDialogWindowController::keyPressEvent(QKeyEvent *event)
{
    if (qk::handleDialogKey(this, event))
        return;
    // Without a cancel button Escape does what the close control does, where there is one
    // (a progress without it cannot be dismissed by a key either).
    if (m_titleBar && m_titleBar->closeOnEscape(event))
        return;
    QWidget::keyPressEvent(event);
}

QKModalWindowController::QKModalWindowController(QWidget *parent)
    : QKDialogWindowController(parent, true)
{
    setWindowModality(Qt::ApplicationModal);
}

void QKModalWindowController::placeWindow()
{
    const QWidget *mainWindow = QKKitSettings::defaultWindow();
    // Without a main window the dialog is centred on the screen instead of being put
    // half off the screen's top-left corner.
    const QRect area = mainWindow ? mainWindow->frameGeometry() : qk::mainScreenAvailableArea();
    move(qk::centeredRect(frameGeometry().size(), area).topLeft());
}

QKSheetWindowController::QKSheetWindowController(QWidget *parentWindow)
    : QKDialogWindowController(parentWindow, false)
{
    setWindowModality(Qt::WindowModal);
}

void QKSheetWindowController::placeWindow()
{
    const QWidget *parentWindow = parentWidget();
    if (!parentWindow)
        return;
    // Centred across the parent, just below its title bar.
    const QRect parentFrame = parentWindow->frameGeometry();
    const int x = parentFrame.x() + (parentFrame.width() - width()) / 2;
    move(x, parentFrame.y() + QKTitleBarView::kHeight);
}
