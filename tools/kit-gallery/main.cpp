/*
 * Builds a gallery window that shows the UI kit's controls on one scrolling page, with buttons
 * that open its dialogs, HUDs, menus, popovers and toasts. The GalleryWindow constructor fills a
 * single grid: the first rows are placed by number, and the later sections find the first free row
 * with rowCount(), so the order of the calls is the order on the page. main() blocks the
 * termination signals before the application exists, makes the gallery the kit's default window,
 * and at quit closes the system-sound window before the virtual device is given back.
 */
#include "GallerySamples.h"
#include "SystemSoundWindow.h"

#include "sysaudio/VAExitCleanup.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKButton.h"
#include "uikit/QKColor.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"
#include "uikit/QKProgressBar.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKStyleSheets.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKWindowManager.h"
#include "uikit/QVAlertNibViewController.h"
#include "uikit/QVAlertNibWindowController.h"
#include "uikit/QVNibWindowController.h"
#include "uikit/LeftAlignmentFlowLayout.h"
#include "uikit/LoadingTipView.h"
#include "uikit/NetworkErrorView.h"
#include "uikit/QKClickImageView.h"
#include "uikit/QKLabel.h"
#include "uikit/QKMenu.h"
#include "uikit/QKSegmentedControl.h"
#include "uikit/RZFlatButton.h"
#include "uikit/BaseHoverTableViewCell.h"
#include "uikit/QVComboBox.h"
#include "uikit/QVSlider.h"
#include "uikit/QKPopover.h"
#include "uikit/QKToast.h"
#include "uikit/QKRulerView.h"
#include "uikit/QKTextField.h"
#include "uikit/QKTimePickerView.h"
#include "uikit/QKTrackView.h"
#include "uikit/QKView.h"
#include "uikit/QVScrollView.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace {

using gallery::caption;

QPixmap dot(const QColor &color)
{
    QPixmap pixmap(12, 12);
    // A new QPixmap has undefined content; clearing it keeps the corners around the disc
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(pixmap.rect());
    return pixmap;
}

using ButtonFactory = std::function<QKButton *(QWidget *)>;

// One row of the state table. It holds a factory and not a button, because the row needs six
// separate buttons, one for each state column.
struct Kind
{
    QString name;
    ButtonFactory make;
};

QList<Kind> buttonKinds()
{
    return {
        {"QKButton", [](QWidget *p) {
             // Only this entry is styled here, with a colour for each state and two images; the
             // other kinds show what their own constructors give them.
             auto *b = new QKButton(p);
             b->setBackgroundNormalColor(qk::colorWithHexString("#3A3A48"));
             b->setBackgroundHoverColor(qk::colorWithHexString("#4A4A5A"));
             b->setBackgroundHighlightColor(qk::colorWithHexString("#009BF5"));
             b->setBackgroundSelectedColor(qk::colorWithHexString("#0177BB"));
             b->setDisabledColor(QColor::fromRgbF(1, 1, 1, 0.3f));
             b->setNormalImage(dot(Qt::white));
             b->setHoverImage(dot(qk::colorWithHexString("#4CBEFF")));
             b->setCornerNormalRadius(4);
             return b;
         }},
        {"QVCommitButton", [](QWidget *p) { return new QVCommitButton(p); }},
        {"QVCloseButton", [](QWidget *p) { return new QVCloseButton(p); }},
        {"QVPlainButton", [](QWidget *p) { return new QVPlainButton(p); }},
        {"QVBorderedPlainButton", [](QWidget *p) { return new QVBorderedPlainButton(p); }},
        {"QKRadioButton", [](QWidget *p) { return new QKRadioButton(p); }},
        {"QKCheckButton", [](QWidget *p) { return new QKCheckButton(p); }},
        {"QVCheckButton", [](QWidget *p) { return new QVCheckButton(p); }},
    };
}

// A dialog content with a close button that removes its own item from the queue.
class GalleryDialog : public QVAlertNibViewController
{
    Q_OBJECT
public:
    explicit GalleryDialog(const QString &title)
    {
        setTitle(title);
        resize(320, 160);
        auto *layout = new QVBoxLayout(contentView());
        auto *text = caption(QStringLiteral("A dialog of the queue: only one shows at a time."), contentView());
        layout->addWidget(text);
        auto *close = new QVCommitButton(contentView());
        close->setTitle(QStringLiteral("Close"));
        layout->addWidget(close, 0, Qt::AlignRight);
        // The dialog does not close itself but asks the queue to remove its item. The item is
        // looked up at the click and not captured here, because queueDialog() sets it only after
        // this constructor has returned.
        connect(close, &QAbstractButton::clicked, this, [this] { QKAlertController::removeAlertItem(item.lock()); });
    }
    // Weak, because the item is created with this dialog as its controller: a shared pointer back
    // could keep the two alive through each other.
    std::weak_ptr<QKAlertItem> item;
};

// Content and item refer to each other, so the order is fixed: the content first, then the item
// made from it, then the reference back. Only after that is the item queued, so that the Close
// button has something to remove as soon as the dialog can show.
void queueDialog(const QString &title, QWidget *sheetParent)
{
    auto *content = new GalleryDialog(title);
    auto item = QKAlertItem::initWithController(content, sheetParent);
    content->item = item;
    QKAlertController::addAlertItem(item);
}

// Progress bars in their looks, and a button for each panel of the progress HUD.
void addHudSection(QGridLayout *grid, QWidget *window)
{
    QWidget *page = grid->parentWidget();
    // The grid already holds earlier rows, so its own counts tell how wide to span and where to go
    // on. The lower limit of 2 keeps the span of the bars, columns - 1, at 1 or more.
    const int columns = std::max(grid->columnCount(), 2);
    int row = grid->rowCount();

    const auto addBar = [&](const QString &name, double value, bool hudLook) {
        grid->addWidget(caption(name, page), row, 0);
        auto *bar = new QKProgressBar(page);
        if (hudLook)
            QKProgressHUDProgressViewController::setupProgressBar(bar);
        bar->setFloatValue(value);
        bar->setFixedHeight(hudLook ? 8 : 16);
        // The caption above used the same row; the increment comes only here, once both are
        // placed. The lambda captures row by reference, so the next bar starts one row lower.
        grid->addWidget(bar, row++, 1, 1, columns - 1);
        return bar;
    };
    addBar(QStringLiteral("QKProgressBar"), 0.35, false);
    addBar(QStringLiteral("QKProgressBar (HUD)"), 0.6, true);
    QKProgressBar *fading = addBar(QStringLiteral("fades every 2 s"), 0.8, false);
    auto *fadeTimer = new QTimer(fading);
    // The hidden state is passed on as the new visible state, so each tick flips the bar. The
    // timer is the bar's child and the bar is the connection's context, so neither outlives it.
    QObject::connect(fadeTimer, &QTimer::timeout, fading, [fading] { fading->setVisible(fading->it_isHidden()); });
    fadeTimer->start(2000);

    auto *actions = new QHBoxLayout;
    const auto addAction = [&](const QString &title, std::function<void()> action) {
        auto *button = new QVBorderedPlainButton(page);
        button->setTitle(title);
        QObject::connect(button, &QAbstractButton::clicked, page, action);
        actions->addWidget(button);
    };
    // The actions run long after this function has returned, so they hold the window through a
    // pointer that turns null if the window goes.
    QPointer<QWidget> over = window;
    addAction(QStringLiteral("HUD progress"), [over] {
        auto *timer = new QTimer(over);
        // The counter has to outlive this click and be shared by all ticks, so it lives on the
        // heap and is freed with the timer's connection.
        auto step = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, step, over] {
            *step += 1;
            // Ticks 1 to 20 show 5 % to 100 %, which takes 3 s at 150 ms each. Tick 21 dismisses
            // the HUD, so the full bar stays visible for one interval.
            if (*step > 20) {
                QKProgressHUD::dismiss();
                timer->deleteLater();
                return;
            }
            // The division must be in floating point: step 7 gives 0.35 beside the text 35%, while
            // an integer division would give 0 up to step 19.
            QKProgressHUD::showProgress(*step / 20.0, QStringLiteral("Exporting... %1%").arg(*step * 5), over);
        });
        // The first tick comes after 150 ms; this call puts the HUD up at once.
        QKProgressHUD::showProgress(0, QStringLiteral("Exporting... 0%"), over);
        timer->start(150);
    });
    addAction(QStringLiteral("HUD loading"), [over] {
        QKProgressHUD::showLoadingInWindow(over);
        // The window is the context of the timer: if it is destroyed within the 2.5 s, the
        // callback is dropped.
        QTimer::singleShot(2500, over, [] { QKProgressHUD::dismiss(); });
    });
    addAction(QStringLiteral("HUD alert"), [over] {
        QKProgressHUD::showAlertWithTitle(QStringLiteral("Recording saved"),
                                          QStringLiteral("The file is in your Videos folder."), {}, over);
    });
    addAction(QStringLiteral("HUD error alert"), [over] {
        // Two callbacks are passed. The first does nothing; the second goes on to a loading HUD
        // that is taken down after 2 s.
        QKProgressHUD::showAlertWithTitle(
            QStringLiteral("Export failed"), QStringLiteral("The disk is full. Free some space and try again."),
            QKProgressHUD::AlertTypeError, [] {},
            [over] {
                // The answer opens the next HUD, which stays.
                QKProgressHUD::showLoadingWithMessage(QStringLiteral("Retrying..."), over);
                QTimer::singleShot(2000, over, [] { QKProgressHUD::dismiss(); });
            },
            over);
    });
    // row has moved past the last bar, so all the action buttons share the one row below.
    grid->addLayout(actions, row, 0, 1, columns);
}

// Labels, text fields, the small views, the time picker and the ruler, from `row` on.
void addFieldsSection(QGridLayout *grid, int row, QWidget *page, int columns)
{
    // Made first because the callbacks below write to it through report, although it is added to a
    // layout only at the end of the row of views.
    auto *status = new QKLabel(QStringLiteral("Click, double-click or hover the views below."), page);
    const auto report = [status](const QString &text) { status->setText(text); };

    auto *texts = new QHBoxLayout;
    auto *label = new QKLabel(QStringLiteral("QKLabel"), page);
    auto *clickLabel = new QKClickLabel(page);
    clickLabel->setText(QStringLiteral("QKClickLabel"));
    clickLabel->setClickBlock([report] { report(QStringLiteral("click label clicked")); });
    auto *link = new QKHyperlinkLabel(page);
    link->setText(QStringLiteral("<u>QKHyperlinkLabel</u>"));
    link->setUrl(QStringLiteral("https://www.qt.io/"));
    auto *field = new QKTextField(page);
    field->setPlaceholderString(QStringLiteral("QKTextField"));
    field->setTextColor(Qt::white);
    field->setPlaceholderStringColor(QColor::fromRgbF(1, 1, 1, 0.4f));
    auto *secure = new QKSecureTextField(page);
    secure->setPlaceholderString(QStringLiteral("QKSecureTextField"));
    secure->setTextColor(qk::palette::accentPressed());
    // The casts give the list one element type, so that both kinds of field get the same size,
    // background and cell through their common base.
    for (QLineEdit *edit : {static_cast<QLineEdit *>(field), static_cast<QLineEdit *>(secure)}) {
        edit->setMinimumSize(160, 30);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, qk::palette::inputBackground());
        edit->setPalette(palette);
        QKCenteredTextFieldCell::install(edit);
    }
    // Plain QLabels underneath: their text colour comes from the palette, as in the application.
    for (QLabel *plain : {static_cast<QLabel *>(clickLabel), static_cast<QLabel *>(link)}) {
        QPalette palette = plain->palette();
        palette.setColor(QPalette::WindowText, plain == link ? qk::palette::accent() : QColor(Qt::white));
        plain->setPalette(palette);
    }
    texts->setSpacing(16);
    for (QWidget *widget : {static_cast<QWidget *>(label), static_cast<QWidget *>(clickLabel),
                            static_cast<QWidget *>(link), static_cast<QWidget *>(field), static_cast<QWidget *>(secure)})
        texts->addWidget(widget);
    // row is this function's own copy, so the caller does not see it move. Sections added later
    // find the end of these rows with rowCount().
    grid->addLayout(texts, row++, 0, 1, columns);

    auto *views = new QHBoxLayout;
    auto *image = new QKClickImageView(page);
    // The 12 px disc is enlarged to 32 px, which leaves an area large enough to click and
    // double-click.
    image->setImage(dot(qk::palette::accent()).scaled(32, 32));
    image->setClickBlock([report] { report(QStringLiteral("image: single click")); });
    image->setDoubleClickBlock([report] { report(QStringLiteral("image: double click")); });
    auto *track = new QKTrackView(page);
    track->setMinimumSize(120, 40);
    qk::setQk_backgroundColor(track, qk::palette::titleBar());
    track->setMouseEntered([report](QEvent *) { report(QStringLiteral("track view: entered")); });
    track->setMouseExited([report](QEvent *) { report(QStringLiteral("track view: exited")); });
    auto *picker = new QKTimePickerView(page);
    picker->setFixedSize(picker->sizeHint());
    auto *disabledPicker = new QKTimePickerView(page);
    disabledPicker->setFixedSize(disabledPicker->sizeHint());
    // 3600 + 120 + 5 = 3725 s, that is 1 hour, 2 minutes and 5 seconds: three different parts, so
    // a mix-up between them would show.
    disabledPicker->setCurrentSeconds(3600 + 2 * 60 + 5);
    disabledPicker->setEnabled(false);
    for (QWidget *widget : {static_cast<QWidget *>(image), static_cast<QWidget *>(track),
                            static_cast<QWidget *>(picker), static_cast<QWidget *>(disabledPicker)})
        views->addWidget(widget);
    // Only the label has a stretch factor, so it takes the width the views leave over.
    views->addWidget(status, 1);
    grid->addLayout(views, row++, 0, 1, columns);

    auto *ruler = new QKRulerView(page);
    ruler->setMinimumHeight(40);
    ruler->setMinValue(0);
    ruler->setMaxValue(600);
    // The range is a whole number of steps, 600 / 5 = 120, so the last step falls on the maximum.
    ruler->setStepValue(5);
    ruler->setMidCount(2);
    ruler->setSmallCount(5);
    ruler->setMinorScaleSpacing(8);
    ruler->setPadding(12);
    ruler->setScaleColor(QColor::fromRgbF(1, 1, 1, 0.5f));
    ruler->setScaleFontColor(QColor::fromRgbF(1, 1, 1, 0.7f));
    grid->addWidget(ruler, row++, 0, 1, columns);

    // Chips in a left-packed flow, inside a scroll view whose wheel goes to the page.
    auto *chips = new QWidget;
    auto *flow = new LeftAlignmentFlowLayout(chips);
    flow->setSectionInset(QMarginsF(8, 8, 8, 8));
    for (int i = 1; i <= 14; ++i) {
        // The text and the width below vary with i % 3: chips 1, 2 and 3 get two, three and one
        // signs and minimum widths of 85, 110 and 60. Uneven chips make the packing to the left
        // visible.
        auto *chip = new QKLabel(QStringLiteral("slice %1").arg(QString(i % 3 + 1, QLatin1Char('='))), chips);
        chip->setAlignment(Qt::AlignCenter);
        chip->setMinimumSize(60 + 25 * (i % 3), 26);
        qk::setQk_backgroundColor(chip, qk::palette::accentHover());
        flow->addWidget(chip);
    }
    auto *scroll = new QVScrollView(page);
    scroll->setWidget(chips);
    // The chips follow the width of the scroll view, so the flow wraps at its edge and only the
    // height is left to scroll.
    scroll->setWidgetResizable(true);
    // A flow layout's height depends on its width: a scroll bar that comes and goes would
    // change the width and start the layout over, for ever.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setStyleSheet(qk::stylesheet::scrollBars());
    scroll->setMinimumHeight(90);
    grid->addWidget(scroll, row++, 0, 1, columns);

    auto *placeholders = new QHBoxLayout;
    LoadingTipView *loading = LoadingTipView::view();
    NetworkErrorView *error = NetworkErrorView::view();
    error->setRefreshBlock([report] { report(QStringLiteral("network error view: retry")); });
    // Both views come from factory functions that take no parent, so the page is set as their
    // parent here.
    for (BaseView *view : {static_cast<BaseView *>(loading), static_cast<BaseView *>(error)}) {
        view->setParent(page);
        view->setMinimumSize(260, 130);
        qk::setQk_backgroundColor(view, qk::palette::titleBar());
        placeholders->addWidget(view);
    }
    grid->addLayout(placeholders, row++, 0, 1, columns);
}

// The four menus of the application, a popover and toasts, each opened by its button.
void addBubbleSection(QGridLayout *grid, QWidget *page)
{
    const int columns = std::max(grid->columnCount(), 2);
    const int row = grid->rowCount();
    auto *status = new QKLabel(QStringLiteral("Open a menu, a popover or a toast."), page);
    auto *buttons = new QHBoxLayout;
    const auto addButton = [&](const QString &title, std::function<void(QWidget *)> action) {
        auto *button = new QVBorderedPlainButton(page);
        button->setTitle(title);
        // The button is passed to its own action as the anchor to open from, so one signature
        // serves menus, popover and toasts.
        QPointer<QVBorderedPlainButton> anchor = button;
        QObject::connect(button, &QAbstractButton::clicked, page, [anchor, action] {
            if (anchor)
                action(anchor);
        });
        buttons->addWidget(button);
    };
    struct MenuSample
    {
        QString title;
        QKSystemMenu which;
        QStringList items;
    };
    const QList<MenuSample> menus{
        {QStringLiteral("Country codes"), QKSystemMenu::CountryCodes,
         {"+1 United States", "+44 United Kingdom", "+49 Germany", "+33 France", "+81 Japan", "+86 China",
          "+91 India", "+61 Australia"}},
        {QStringLiteral("Camera"), QKSystemMenu::Camera, {"No camera", "Integrated Webcam", "USB Camera"}},
        {QStringLiteral("More"), QKSystemMenu::More, {"Settings", "-", "Help", "About"}},
        {QStringLiteral("Upload sites"), QKSystemMenu::UploadSites, {"YouTube", "Vimeo"}},
    };
    for (const MenuSample &sample : menus) {
        addButton(sample.title, [sample, status](QWidget *anchor) {
            QKMenu *menu = QKMenu::createSystemMenu(sample.which);
            // The items are built anew at every click, so the first one is selected again whatever
            // was chosen the last time.
            QList<QKMenuItemPtr> items;
            // A title of "-" stands for a separator: the "More" sample becomes Settings, a line,
            // Help and About.
            for (const QString &title : sample.items)
                items << (title == QStringLiteral("-") ? QKMenuItem::separatorItem() : QKMenuItem::newItemWithTitle(title));
            // first() needs a non-empty list, and a separator would make no sense as the
            // selection: a new sample must begin with a real title.
            items.first()->selected = true;
            menu->setItems(items);
            // The choice is reported after this lambda has returned, so the label is held through
            // a pointer that can be checked then.
            QPointer<QKLabel> label = status;
            menu->setSelctItemBlock([label](const QKMenuItemPtr &item) {
                if (label)
                    label->setText(QStringLiteral("chosen: ") + item->title);
            });
            menu->popFromView(anchor);
        });
    }
    addButton(QStringLiteral("Popover"), [](QWidget *anchor) {
        // The rectangle is the whole button in the button's own coordinates, which is why the
        // button is passed along with it.
        QKPopover::sharedPopover().showContentView(gallery::popoverContent(), QRectF(anchor->rect()), anchor, 3);
    });
    addButton(QStringLiteral("Toast (1 s)"), [](QWidget *anchor) {
        QKToast::showToastWithView(gallery::toastContent(QStringLiteral("Link copied")), anchor);
    });
    addButton(QStringLiteral("Toast (stays)"), [](QWidget *anchor) {
        QKToast::showWithView(gallery::toastContent(QStringLiteral("Stays until dismissed")), anchor);
    });
    // The way to end the toast that stays. dismiss() is not told which toast to take down, so the
    // anchor is ignored.
    addButton(QStringLiteral("Dismiss toast"), [](QWidget *) { QKToast::dismiss(); });
    buttons->addWidget(status, 1);
    grid->addLayout(buttons, row, 0, 1, columns);
}

// The four selectors (the last one disabled in each pair), sliders and hover rows.
void addSelectorSection(QGridLayout *grid, QWidget *page)
{
    const int columns = std::max(grid->columnCount(), 2);
    int row = grid->rowCount();
    auto *status = new QKLabel(QStringLiteral("Choose in a selector."), page);
    auto *selectors = new QHBoxLayout;
    // Factories and not instances, because each class is built twice below, once enabled and once
    // disabled. The return type is the common base, so the rest of the set-up is written once.
    const QList<std::function<QKDropDownSelector *()>> makers{
        [] { return new QVComboBox; }, [] { return new QVModeComboBox; }, [] { return new QVSettingsComboBox; },
        [] { return new QKComboBox; }};
    for (const auto &make : makers) {
        for (bool enabled : {true, false}) {
            QKDropDownSelector *selector = make();
            selector->setParent(page);
            selector->setFixedSize(130, 26);
            selector->addItemsWithTitles({QStringLiteral("1080p"), QStringLiteral("720p"), QStringLiteral("480p")});
            selector->setEnabled(enabled);
            // metaObject() is virtual, so the tooltip can name the class that was really created
            // although the pointer is to the base.
            selector->setToolTip(QString::fromLatin1(selector->metaObject()->className()) +
                                 (enabled ? QString() : QStringLiteral(" (disabled)")));
            // All selectors write to the same label; the sender argument tells which one was used,
            // so no selector has to be captured.
            QObject::connect(selector, &QKDropDownSelector::action, status, [status](QKDropDownSelector *sender) {
                status->setText(QStringLiteral("%1: %2").arg(QString::fromLatin1(sender->metaObject()->className()),
                                                             sender->shownTitle()));
            });
            selectors->addWidget(selector);
        }
    }
    grid->addLayout(selectors, row++, 0, 1, columns);

    auto *sliders = new QHBoxLayout;
    // The two ends and the middle of the range, so that the slider's drawing can be checked at its
    // limits.
    for (int value : {0, 50, 100}) {
        auto *slider = new QVSlider(page);
        slider->setRange(0, 100);
        slider->setValue(value);
        slider->setFixedWidth(160);
        sliders->addWidget(slider);
    }
    sliders->addWidget(status, 1);
    grid->addLayout(sliders, row++, 0, 1, columns);

    auto *list = new QListWidget(page);
    list->setFrameShape(QFrame::NoFrame);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, qk::palette::windowBody());
    list->setPalette(palette);
    for (int i = 0; i < 4; ++i) {
        auto *item = new QListWidgetItem(list);
        // A widget set on an item does not give the row its height; the size hint does. The 36
        // here is used again for the height of the list below.
        item->setSizeHint(QSize(300, 36));
        auto *cell = new BaseHoverTableViewCell;
        cell->setHoverBackgroundColor(qk::palette::titleBar());
        cell->setSelectedBackgroundColor(qk::palette::accentHover());
        auto *layout = new QHBoxLayout(cell);
        layout->addWidget(caption(QStringLiteral("Recording %1 (hover and select me)").arg(i + 1), cell));
        // The list takes ownership of the cell, which was therefore created without a parent.
        list->setItemWidget(item, cell);
    }
    ClearTableRowView::install(list);
    // Four rows of 36 plus 2 to spare make 146, enough to show them all without scrolling. Change
    // it together with the loop count or the size hint.
    list->setFixedHeight(4 * 36 + 2);
    grid->addWidget(list, row++, 0, 1, columns);
}

// Segmented controls in each tracker style, one following a paged scroll area, and flat buttons.
void addSegmentedSection(QGridLayout *grid, QWidget *page)
{
    const int columns = std::max(grid->columnCount(), 2);
    int row = grid->rowCount();
    const QStringList titles{"Recent", "Favourites", "Shared", "Uploaded", "Trash"};
    // Six styles share three modes through style % 3, so each mode appears twice: style 4, for
    // example, is shown with mode 1.
    for (int style = 0; style <= 5; ++style) {
        grid->addWidget(caption(QStringLiteral("tracker style %1, mode %2").arg(style).arg(style % 3), page), row, 0);
        auto *control = new QKSegmentedControl(page);
        control->setFixedHeight(40);
        // The tracker takes the selected title's colour; the pill and the block then draw
        // that title white on it.
        control->setSelectedItemTitleColor(qk::palette::accent());
        control->setTrackerStyle(style);
        control->setUnSelectedItemTitleColor(QColor::fromRgbF(1, 1, 1, 0.6f));
        control->setPermutationWay(style % 3);
        control->setDividingLineColor(QColor::fromRgbF(1, 1, 1, 0.1f));
        // Only the row of style 1 has this button; the other five show the control without it.
        control->setShowFuntionButton(style == 1);
        control->setItems(titles, 1);
        grid->addWidget(control, row++, 1, 1, columns - 1);
    }

    // Pages that the control above them follows while they scroll.
    auto *follower = new QKSegmentedControl(page);
    follower->setFixedHeight(40);
    follower->setSelectedItemTitleColor(qk::palette::accent());
    follower->setUnSelectedItemTitleColor(QColor::fromRgbF(1, 1, 1, 0.6f));
    follower->setPermutationWay(1);
    follower->setItems(QStringList{"Page 1", "Page 2", "Page 3"}, 0);
    auto *pagesArea = new QScrollArea(page);
    pagesArea->setFixedSize(360, 60);
    pagesArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *pages = new QWidget;
    // Three pages of 360 make a width of 1080. The height leaves out the horizontal scroll bar, so
    // the pages fit above it and only sideways scrolling remains.
    pages->resize(3 * 360, 60 - pagesArea->horizontalScrollBar()->sizeHint().height());
    auto *pagesLayout = new QHBoxLayout(pages);
    // With no margins and no spacing, page n begins at exactly (n - 1) * 360, page 3 at 720. Any
    // gap would shift the pages against the scroll offset that the control follows.
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    pagesLayout->setSpacing(0);
    for (int i = 1; i <= 3; ++i) {
        auto *label = caption(QStringLiteral("Page %1: drag the scroll bar").arg(i), pages);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedWidth(360);
        pagesLayout->addWidget(label);
    }
    pagesArea->setWidget(pages);
    // The control has three items for the three pages; adding a page means adding a title to the
    // control as well.
    follower->setBridgeScrollView(pagesArea);
    // As wide as the scroll area under it, so that the two line up in the same grid column.
    follower->setFixedWidth(360);
    grid->addWidget(caption(QStringLiteral("follows the pages"), page), row, 0);
    grid->addWidget(follower, row++, 1, 1, columns - 1);
    grid->addWidget(pagesArea, row++, 1, 1, columns - 1);

    auto *flats = new QHBoxLayout;
    // In each of the three sets only the second colour stands apart; the other three are equal,
    // white here and when highlighted, gray when disabled.
    const RZFlatButton::Colors normal{QColor(Qt::white), QColor(0x3A, 0x3A, 0x48), QColor(Qt::white), QColor(Qt::white)};
    const RZFlatButton::Colors on{QColor(Qt::white), qk::palette::accent(), QColor(Qt::white), QColor(Qt::white)};
    const RZFlatButton::Colors off{QColor(Qt::gray), QColor(0x2A, 0x2A, 0x33), QColor(Qt::gray), QColor(Qt::gray)};
    // The index decides the behaviour as well as the text: 0 toggles, 1 is momentary and 2 is
    // disabled.
    for (int i = 0; i < 3; ++i) {
        auto *button = new RZFlatButton(page);
        button->setFixedSize(140, 34);
        button->setText(i == 0 ? QStringLiteral("Toggle") : i == 1 ? QStringLiteral("Momentary") : QStringLiteral("Disabled"));
        button->setCornerRadius(6);
        button->setBorderWidth(1);
        button->setOnAnimateDuration(0.25);
        button->setOffAnimateDuration(0.4);
        button->setNormalColors(normal);
        button->setHighlightColors(on);
        button->setDisabledColors(off);
        button->setMomentary(i == 1);
        button->setEnabled(i != 2);
        flats->addWidget(button);
    }
    flats->addStretch(1);
    grid->addLayout(flats, row++, 0, 1, columns);
}

// The main window. Its constructor builds the whole page; after that it only keeps the manager of
// the HUD window and the system-sound window, which is made on demand.
class GalleryWindow : public QVNibWindowController
{
    Q_OBJECT
public:
    GalleryWindow()
    {
        setTitle(QStringLiteral("Movira UI kit"));
        // Created without a parent: the page goes to the scroll area at the end, and the scroll
        // area becomes the window's content.
        auto *page = new QWidget;
        auto *grid = new QGridLayout(page);
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(10);
        // The position in this list is the state number used below, so the order has to match the
        // states of QKButton. Column 0 holds the names of the kinds, hence the + 1 when a caption
        // is placed.
        const QStringList states{"normal", "hover", "pressed", "selected", "disabled", "live"};
        for (int column = 0; column < states.size(); ++column)
            grid->addWidget(caption(states.at(column), page), 0, column + 1, Qt::AlignCenter);
        int row = 1;
        for (const Kind &kind : buttonKinds()) {
            grid->addWidget(caption(kind.name, page), row, 0);
            // 0 to 4 are states passed on to the button. 5 is no state but the "live" column,
            // whose button is left to react to the mouse.
            for (int state = 0; state <= 5; ++state) {
                QKButton *button = kind.make(page);
                button->setTitle(QStringLiteral("Button"));
                button->setMinimumWidth(110);
                if (state < 5) {
                    // Held in one state: the mouse must not change what it shows.
                    if (state == QKButton::Selected)
                        button->setSelected(true);
                    // Comes after setSelected(), so that the state of the column is the last one
                    // set.
                    button->setButtonState(quint64(state));
                    button->setAttribute(Qt::WA_TransparentForMouseEvents);
                }
                grid->addWidget(button, row, state + 1);
            }
            ++row;
        }

        auto *actions = new QHBoxLayout;
        const auto addAction = [&](const QString &title, std::function<void()> action) {
            auto *button = new QVBorderedPlainButton(page);
            button->setTitle(title);
            // The action is copied into the connection and runs after the constructor has ended,
            // so the lambdas given to addAction may capture this but none of the constructor's
            // locals.
            connect(button, &QAbstractButton::clicked, this, action);
            actions->addWidget(button);
        };
        addAction(QStringLiteral("Alert window"), [] {
            auto *window = new QVAlertNibWindowController;
            // Nothing keeps a pointer to this window, so it has to delete itself when it is
            // closed.
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->setTitle(QStringLiteral("Alert window"));
            window->resize(360, 220);
            window->showWindow();
        });
        // All three items are added in one go, which shows the queue at work: the second and third
        // have to wait for their turn.
        addAction(QStringLiteral("Three dialogs"), [] {
            for (int i = 1; i <= 3; ++i)
                queueDialog(QStringLiteral("Dialog %1 of 3").arg(i), nullptr);
        });
        // The same dialog as above, but the item is given this window as its sheet parent instead
        // of null.
        addAction(QStringLiteral("Sheet"), [this] { queueDialog(QStringLiteral("Sheet"), this); });
        addAction(QStringLiteral("Managed window"), [] {
            auto *content = caption(QStringLiteral("   A window as large as its content."), nullptr);
            // The manager opens its window at the size of the content, so the size has to be set
            // before the content is handed over.
            content->resize(300, 140);
            QKWindowManager::defaultManager().showWindowWithViewController(content);
        });
        addAction(QStringLiteral("HUD window"), [this] {
            auto *content = caption(QStringLiteral("   The window below is blocked."), nullptr);
            content->resize(260, 120);
            m_hudManager.showHUDWindowWithViewController(content, this);
        });
        addAction(QStringLiteral("System sound"), [this] { openSystemSound(); });
        // Spans the name column and the six state columns, 7 in all.
        grid->addLayout(actions, row, 0, 1, states.size() + 1);

        auto *swatches = new QHBoxLayout;
        for (const char *hex : {"#22222D", "#31313E", "#009BF5", "#0177BB", "#4CBEFF", "#00001A", "#E6FFFFFF"}) {
            auto *swatch = caption(QString::fromLatin1(hex), page);
            swatch->setAlignment(Qt::AlignCenter);
            swatch->setMinimumSize(80, 30);
            // Without this flag a label does not paint the Window colour of its palette, and the
            // swatch would show no colour.
            swatch->setAutoFillBackground(true);
            QPalette palette = swatch->palette();
            palette.setColor(QPalette::Window, qk::colorWithHexString(QString::fromLatin1(hex)));
            swatch->setPalette(palette);
            swatches->addWidget(swatch);
        }
        grid->addLayout(swatches, row + 1, 0, 1, states.size() + 1);
        // row was not moved for the buttons and the swatches: with eight kinds it is 9, the
        // swatches are in 10 and this section starts at 11. It fills five rows, so the next
        // section, which reads rowCount(), starts at 16. The calls below therefore have to come
        // after this one.
        addFieldsSection(grid, row + 2, page, int(states.size()) + 1);
        addHudSection(grid, this);
        addBubbleSection(grid, page);
        addSelectorSection(grid, page);
        addSegmentedSection(grid, page);

        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        // The page keeps its own size: its flow and word-wrapped rows change height with
        // width, and a page resized by the scroll area would never settle.
        page->adjustSize();
        // The scroll area takes ownership of the page. Since it does not resize the page, the size
        // found by adjustSize() just before is the one that stays.
        scroll->setWidget(page);
        scroll->setWidgetResizable(false);
        // The kit's scroll bars on the dark window, as the application's windows have them.
        scroll->verticalScrollBar()->setStyleSheet(qk::stylesheet::scrollBars());
        scroll->horizontalScrollBar()->setStyleSheet(qk::stylesheet::scrollBars());
        QPalette palette = scroll->palette();
        palette.setColor(QPalette::Window, qk::palette::windowBody());
        scroll->setPalette(palette);
        // The page gets the same palette, so no edge shows where it ends inside the scroll area.
        // Children inherit it, except for the colours they have set themselves.
        page->setPalette(palette);
        setContentViewController(scroll);
        resize(980, 540);
    }

    // The tray item, the sound menu and the volume sheet, in a window of their own.
    void openSystemSound()
    {
        // Created at the first request and then kept. start() can be called again: it shows the
        // window and does not repeat a set-up that is under way or done.
        if (!m_systemSound)
            m_systemSound = std::make_unique<SystemSoundWindow>();
        m_systemSound->start();
    }
    // At quit, before the virtual device is given back.
    void closeSystemSound() { m_systemSound.reset(); }

private:
    // Separate from defaultManager(): a manager reuses its one window for new content, so with a
    // shared one the HUD would replace the window opened by "Managed window".
    QKWindowManager m_hudManager;
    // Held by pointer so that it can be destroyed at quit while the gallery window itself still
    // exists.
    std::unique_ptr<SystemSoundWindow> m_systemSound;
};

} // namespace

// "--system-sound" opens the system-sound window at start, as its button does.
int main(int argc, char **argv)
{
    // As the application: before any thread exists, so that a termination signal after the
    // virtual device became the default output still gives the default back.
    VAExitCleanup::blockTerminationSignals();
    // Has to exist before any widget. As locals are destroyed in reverse order, it also outlives
    // the window declared after it.
    QApplication app(argc, argv);
    GalleryWindow window;
    // Used where the kit is given no window to show something on. The lambda refers to a local of
    // main(), which lives until the event loop has ended.
    QKKitSettings::setDefaultWindowProvider([&window] { return &window; });
    // The gallery ends with its own window, whatever else is open.
    QObject::connect(&window, &GalleryWindow::windowWillClose, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // aboutToQuit arrives while the application and the window still exist. The order inside
    // counts: destroying the system-sound window removes the controls that read through the device
    // manager, and only then is the device given back. If the set-up never began, the second call
    // returns at once.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] {
        window.closeSystemSound();
        SystemSoundWindow::giveBackVirtualDevice();
    });
    window.showWindow();
    // Comes after the quit handler is connected, so that a set-up started from the command line is
    // given back like one started by the button.
    if (QCoreApplication::arguments().contains(QStringLiteral("--system-sound")))
        window.openSystemSound();
    return app.exec();
}

#include "main.moc"
