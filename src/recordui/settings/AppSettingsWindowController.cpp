/*
 * Builds the settings window: two side buttons and a scrolling page with the common, mouse and
 * hot-key sections stacked in that order. The sections show the values of AppSettings when they
 * are built and write each change back at once, so there is no separate save step. The shortcut
 * recorders work through a ShortcutStore instead, taken from one default shared by the windows.
 * The side buttons do not swap pages; they scroll the same page to its top or its bottom.
 */
#include "recordui/settings/AppSettingsWindowController.h"

#include "engine/AppSettings.h"
#include "platform/core/Log.h"
#include "recordui/settings/HotKeyShortcutStore.h"
#include "shell/GlobalHotKeyService.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"
#include "uikit/QKStyleSheets.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/QKView.h"
#include "uikit/QVComboBox.h"
#include "uikit/ZXLocalization.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

QColor whiteAt(qreal alpha)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(alpha));
    return colour;
}

QLabel *makeLabel(const QString &key, QWidget *parent, int pixelSize = 13, qreal alpha = 0.85)
{
    auto *label = new QLabel(ZXLocalizedString(key), parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, whiteAt(alpha));
    label->setPalette(palette);
    return label;
}

// The dialog returns an empty string when it is cancelled, which selectOutputPathAction takes as
// no change.
QString chooseFolderWithDialog(QWidget *parent, const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(parent, ZXLocalizedString(QStringLiteral("app_settings_choose_folder")),
                                             startFolder);
}

ShortcutStore &defaultShortcutStore()
{
    // A local static is built on the first call, so the store can be used whatever the order in
    // which other statics start. Callers get a reference, which is how setDefaultShortcutStore
    // replaces it.
    static ShortcutStore store;
    return store;
}

// A frame around the output path: "#31313E", rounded, with a dark border.
class PathFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qk::palette::inputBackground(), 1));
        painter.setBrush(qk::palette::titleBar());
        // The half-pixel inset puts the middle of the 1-wide pen on pixel centres and keeps the
        // line inside the widget: 100 by 28 gives a rectangle of 99 by 27 at (0.5, 0.5).
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

} // namespace

CommonSettingView::CommonSettingView(AppSettings &settings, QWidget *parent)
    : BaseView(parent)
    , m_settings(settings)
    , m_folderChooser(chooseFolderWithDialog)
{
    setObjectName(QStringLiteral("CommonSettingView"));
    // setupListScrollView adds this same constant into the page's minimum height, so the two have
    // to agree.
    setFixedHeight(kContentHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 8);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(QStringLiteral("app_settings_common_title"), this, 15, 1.0));

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(makeLabel(QStringLiteral("app_settings_output_path"), this));
    auto *frame = new PathFrame(this);
    frame->setObjectName(QStringLiteral("outputPathInputView"));
    frame->setFixedHeight(28);
    auto *frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(8, 0, 4, 0);
    m_outputPathTextField = new QKTextField(frame);
    m_outputPathTextField->setObjectName(QStringLiteral("outputPathTextField"));
    m_outputPathTextField->setFrame(false);
    // The path changes only through the folder button, so a new one passes the checks in
    // selectOutputPathAction.
    m_outputPathTextField->setReadOnly(true);
    QPalette fieldPalette = m_outputPathTextField->palette();
    // The field's own background is made transparent so that the fill painted by PathFrame shows
    // through.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_outputPathTextField->setPalette(fieldPalette);
    m_outputPathTextField->setTextColor(whiteAt(0.85));
    const QString path = settings.outputFilePath();
    if (!path.isEmpty())
        m_outputPathTextField->setText(path);
    frameLayout->addWidget(m_outputPathTextField, 1);
    m_selectFolderButton = new QKButton(frame);
    m_selectFolderButton->setObjectName(QStringLiteral("selectFolderButton"));
    m_selectFolderButton->setImagePosition(QKButton::ImageOnly);
    m_selectFolderButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("set_icon_browse")));
    m_selectFolderButton->setHoverImage(QKKitSettings::imageNamed(QStringLiteral("set_icon_browse_h")));
    m_selectFolderButton->setFixedSize(24, 24);
    frameLayout->addWidget(m_selectFolderButton);
    pathRow->addWidget(frame, 1);
    layout->addLayout(pathRow);
    connect(m_selectFolderButton, &QKButton::clicked, this, &CommonSettingView::selectOutputPathAction);

    m_folderMessageLabel = makeLabel(QString(), this, 12);
    m_folderMessageLabel->setObjectName(QStringLiteral("folderMessageLabel"));
    QPalette errorPalette = m_folderMessageLabel->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(QStringLiteral("#FF5A5A")));
    m_folderMessageLabel->setPalette(errorPalette);
    layout->addWidget(m_folderMessageLabel);

    auto *typeRow = new QHBoxLayout;
    typeRow->setSpacing(12);
    typeRow->addWidget(makeLabel(QStringLiteral("app_settings_file_type"), this));
    m_fileTypeMenu = new QVSettingsComboBox(this);
    m_fileTypeMenu->setObjectName(QStringLiteral("fileTypeMenu"));
    m_fileTypeMenu->setFixedSize(102, 20);
    m_fileTypeMenu->addItemsWithTitles(AppSettings::availableVideoFileTypeStr());
    // A file type that is not in the list gives index -1, which is raised to 0, so the first item
    // is shown while the setting keeps its value. Titles and types are matched by index, so both
    // lists need the same order. The selection is made before the signal is connected and
    // therefore writes nothing back.
    m_fileTypeMenu->selectItemAtIndex(
        int(std::max<qsizetype>(0, AppSettings::availableVideoFileType().indexOf(settings.fileType()))));
    connect(m_fileTypeMenu, &QKDropDownSelector::action, this,
            [this](QKDropDownSelector *box) { fileTypeMenuAction(box->indexOfSelectedItem()); });
    typeRow->addWidget(m_fileTypeMenu);
    typeRow->addStretch(1);
    layout->addLayout(typeRow);
    layout->addStretch(1);
}

void CommonSettingView::selectOutputPathAction()
{
    // The chooser is held as a function that can be empty; then, as after a cancel, nothing
    // changes, and a message from an earlier refusal stays.
    const QString chosen = m_folderChooser ? m_folderChooser(window(), m_settings.outputFilePath()) : QString();
    if (chosen.isEmpty())
        return;
    const QFileInfo folder(chosen);
    // The folder is tested before it is stored, so a refused one leaves both the setting and the
    // field at the old path. The message remains until a folder is accepted.
    if (!folder.isDir() || !folder.isWritable()) {
        LOG_WARN(QStringLiteral("output folder refused, not a writable folder: %1").arg(chosen));
        m_folderMessageLabel->setText(ZXLocalizedString(QStringLiteral("app_settings_folder_not_writable")));
        return;
    }
    m_folderMessageLabel->clear();
    m_settings.setOutputFilePath(folder.absoluteFilePath());
    // The field is filled from the settings and not from the dialog's answer, so it shows the path
    // that is really held.
    m_outputPathTextField->setText(m_settings.outputFilePath());
}

void CommonSettingView::fileTypeMenuAction(int index)
{
    const QStringList types = AppSettings::availableVideoFileType();
    // Covers an index of -1 as well as one past the end of the list.
    if (index < 0 || index >= types.size())
        return;
    // Choosing the current type again does not write the setting.
    if (types.at(index) != m_settings.fileType())
        m_settings.setFileType(types.at(index));
}

// The click handlers keep a reference to the settings object, so it has to outlive this view.
MouseSettingView::MouseSettingView(AppSettings &settings, QWidget *parent)
    : BaseView(parent)
{
    setObjectName(QStringLiteral("MouseSettingView"));
    setFixedHeight(kContentHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 8);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(QStringLiteral("app_settings_mouse_title"), this, 15, 1.0));
    // Each row ties a title and an object name to the getter and setter of one setting, through
    // member pointers, so one loop can build all the boxes.
    struct Switch
    {
        const char *titleKey;
        const char *objectName;
        bool (AppSettings::*read)() const;
        void (AppSettings::*write)(bool);
    };
    const Switch switches[] = {
        {"app_settings_show_cursor", "showMouseCheckBox", &AppSettings::showCursor, &AppSettings::setShowCursor},
        {"app_settings_highlight_clicks", "hilightClickCheckBox", &AppSettings::highlightClicks,
         &AppSettings::setHighlightClicks},
        {"app_settings_animation_clicks", "animationClickCheckBox", &AppSettings::animationClicks,
         &AppSettings::setAnimationClicks},
        {"app_settings_show_countdown", "showCountdownCheckBox", &AppSettings::showCountDown,
         &AppSettings::setShowCountDown},
    };
    // The loop runs over m_boxes, not over the table, so the table needs at least as many rows as
    // m_boxes has places; a new switch means changing both.
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        const Switch &s = switches[i];
        auto *box = new QKCheckButton(this);
        box->setObjectName(QString::fromLatin1(s.objectName));
        box->setTitle(ZXLocalizedString(QString::fromLatin1(s.titleKey)));
        box->setTitleColor(QKButton::Normal, whiteAt(0.85));
        box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The stored value is put in before the click is connected, so building the view writes no
        // setting.
        box->setSelected((settings.*s.read)());
        // The setter is copied into the handler because s refers to a table that ends with this
        // constructor. The handler writes the state the box has when clicked arrives, so the box
        // must have switched by then.
        connect(box, &QKButton::clicked, this, [box, write = s.write, &settings] { (settings.*write)(box->isSelected()); });
        layout->addWidget(box);
        m_boxes[i] = box;
    }
    layout->addStretch(1);
}

HotkeySettingView::HotkeySettingView(QWidget *parent)
    : BaseView(parent)
{
    setObjectName(QStringLiteral("HotkeySettingView"));
    setFixedHeight(kContentHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 8);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(QStringLiteral("app_settings_hotkey_title"), this, 15, 1.0));
    // The first string of a pair goes to the recorder exactly as written, capital letter included;
    // the second is the key of the label's text. m_recorders is filled by the same index and needs
    // a place for each row.
    const std::array<std::pair<const char *, const char *>, 3> rows{{
        {"startShortcut", "app_settings_hotkey_start"},
        {"pauseShortcut", "app_settings_hotkey_pause"},
        {"MainWindowShortcut", "app_settings_hotkey_main_window"},
    }};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto *row = new QHBoxLayout;
        QLabel *label = makeLabel(QString::fromLatin1(rows[i].second), this);
        // One width for the labels makes the recorders line up in a column.
        label->setFixedWidth(150);
        row->addWidget(label);
        m_recorders[i] = new ShortcutRecorderView(QString::fromLatin1(rows[i].first), this);
        row->addWidget(m_recorders[i], 1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
}

// The recorders are built without a store, so this has to be called once the view exists; a later
// call changes it for all of them.
void HotkeySettingView::setStore(const ShortcutStore &store)
{
    for (ShortcutRecorderView *recorder : m_recorders)
        recorder->setStore(store);
}

// The other constructor runs in full before this body, so the recorders already hold the default
// store by then. A default with a setShortcut function is left in place; one without it is
// replaced for this window by a store over the hot-key service.
AppSettingsWindowController::AppSettingsWindowController(QWidget *parent)
    : AppSettingsWindowController(AppSettings::sharedSettings(), parent)
{
    // The application's window edits the shortcuts of the hot-key service unless another
    // store was installed.
    if (!defaultShortcutStore().setShortcut)
        setShortcutStore(shortcutStoreOverHotKeyService(GlobalHotKeyService::shared()));
}

// Used directly, this constructor leaves the recorders with the default store even if none was
// installed, and does not touch the hot-key service.
AppSettingsWindowController::AppSettingsWindowController(AppSettings &settings, QWidget *parent)
    : QVAlertNibWindowController(parent)
{
    setObjectName(QStringLiteral("AppSettingsWindowController"));
    setTitle(ZXLocalizedString(QStringLiteral("app_settings_nav_title")));
    resize(600, 400);
    setupViews(settings);
}

// The default is read while a window is being built, so it has to be set before the window that
// should use it is made.
void AppSettingsWindowController::setDefaultShortcutStore(ShortcutStore store)
{
    defaultShortcutStore() = std::move(store);
}

// The order matters: the side buttons and the scroll area must exist before setupListScrollView
// fills the page and commonSettingAction selects and scrolls.
void AppSettingsWindowController::setupViews(AppSettings &settings)
{
    auto *content = new QWidget;
    auto *layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *side = new QWidget(content);
    side->setObjectName(QStringLiteral("sideView"));
    side->setFixedWidth(128);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(12, 16, 12, 16);
    sideLayout->setSpacing(8);
    auto makeSideButton = [&](const QString &objectName, const QString &titleKey) {
        auto *button = new QKButton(ZXLocalizedString(titleKey), side);
        button->setObjectName(objectName);
        button->setTitleColor(QKButton::Normal, Qt::white);
        button->setBackgroundColor(QKButton::Normal, Qt::transparent);
        // Qt reads eight digits as alpha first: AD is 173 of 255, so the hover colour is about 68
        // percent opaque.
        button->setBackgroundColor(QKButton::Hover, QColor(QStringLiteral("#AD009BF5")));
        button->setBackgroundColor(QKButton::Selected, qk::palette::accent());
        button->setCornerRadius(QKButton::Normal, 4);
        button->setCanSelected(true);
        button->setFixedHeight(30);
        sideLayout->addWidget(button);
        return button;
    };
    m_commonSettingButton = makeSideButton(QStringLiteral("commonSettingButton"), QStringLiteral("app_settings_side_common"));
    m_hotkeySettingButton = makeSideButton(QStringLiteral("hotkeySettingButton"), QStringLiteral("app_settings_side_hotkey"));
    sideLayout->addStretch(1);
    layout->addWidget(side);
    connect(m_commonSettingButton, &QKButton::clicked, this, &AppSettingsWindowController::commonSettingAction);
    connect(m_hotkeySettingButton, &QKButton::clicked, this, &AppSettingsWindowController::hotkeySettingAction);

    m_listScrollView = new QScrollArea(content);
    m_listScrollView->setObjectName(QStringLiteral("listScrollView"));
    m_listScrollView->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the visible area, which is why the horizontal bar can be
    // switched off.
    m_listScrollView->setWidgetResizable(true);
    m_listScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The kit's thin scroll bar on the dark window, not the platform's light one.
    m_listScrollView->verticalScrollBar()->setStyleSheet(qk::stylesheet::scrollBars());
    layout->addWidget(m_listScrollView, 1);
    setContentViewController(content);
    setupListScrollView(settings);
    // Opens with the first button selected and the page at its top.
    commonSettingAction();
}

void AppSettingsWindowController::setupListScrollView(AppSettings &settings)
{
    auto *document = new QWidget;
    document->setObjectName(QStringLiteral("documentView"));
    qk::setQk_backgroundColor(document, qk::palette::windowBody());
    auto *layout = new QVBoxLayout(document);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_commonSettingView = new CommonSettingView(settings, document);
    m_mouseSettingView = new MouseSettingView(settings, document);
    m_hotkeySettingView = new HotkeySettingView(document);
    m_hotkeySettingView->setStore(defaultShortcutStore());
    layout->addWidget(m_commonSettingView);
    layout->addWidget(m_mouseSettingView);
    layout->addWidget(m_hotkeySettingView);
    layout->addStretch(1);
    // A resizable scroll area fits the page to its own height but not below this minimum. The sum
    // keeps the three sections at full height, and a smaller window scrolls instead of squeezing
    // them.
    document->setMinimumHeight(CommonSettingView::kContentHeight + MouseSettingView::kContentHeight
                               + HotkeySettingView::kContentHeight);
    // The scroll area takes ownership of the page, which was created without a parent.
    m_listScrollView->setWidget(document);
}

// The buttons do not exclude each other by themselves, so both actions set the state of both.
void AppSettingsWindowController::commonSettingAction()
{
    m_commonSettingButton->setSelected(true);
    m_hotkeySettingButton->setSelected(false);
    m_listScrollView->verticalScrollBar()->setValue(m_listScrollView->verticalScrollBar()->minimum());
}

void AppSettingsWindowController::hotkeySettingAction()
{
    m_hotkeySettingButton->setSelected(true);
    m_commonSettingButton->setSelected(false);
    // The hot-key section is the last one, so the end of the range brings it into view. The
    // maximum is read at the click because it changes with the window's height; when the whole
    // page fits, it equals the minimum and only the buttons change.
    m_listScrollView->verticalScrollBar()->setValue(m_listScrollView->verticalScrollBar()->maximum());
}
