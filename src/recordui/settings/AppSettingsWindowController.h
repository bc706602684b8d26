#pragma once

#include "recordui/settings/ShortcutRecorderView.h"
#include "uikit/BaseView.h"
#include "uikit/QVAlertNibWindowController.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>

#include <array>
#include <functional>

class AppSettings;
class QKButton;
class QKCheckButton;
class QKTextField;

// Output folder and video container.
class CommonSettingView : public BaseView
{
    Q_OBJECT
public:
    static constexpr int kContentHeight = 142;
    // Asks the user for a folder, starting at the given one; empty when cancelled.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &startFolder)>;

    explicit CommonSettingView(AppSettings &settings, QWidget *parent = nullptr);

    void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }

    QKTextField *outputPathTextField() const { return m_outputPathTextField; }
    QKButton *selectFolderButton() const { return m_selectFolderButton; }
    QComboBox *fileTypeMenu() const { return m_fileTypeMenu; }
    QLabel *folderMessageLabel() const { return m_folderMessageLabel; }

    void selectOutputPathAction();
    void fileTypeMenuAction(int index);

private:
    AppSettings &m_settings;
    FolderChooser m_folderChooser;
    QKTextField *m_outputPathTextField = nullptr;
    QKButton *m_selectFolderButton = nullptr;
    QComboBox *m_fileTypeMenu = nullptr;
    QLabel *m_folderMessageLabel = nullptr;
};

// The mouse and countdown switches.
class MouseSettingView : public BaseView
{
    Q_OBJECT
public:
    static constexpr int kContentHeight = 158;
    explicit MouseSettingView(AppSettings &settings, QWidget *parent = nullptr);

    QKCheckButton *showMouseCheckBox() const { return m_boxes[0]; }
    QKCheckButton *hilightClickCheckBox() const { return m_boxes[1]; }
    QKCheckButton *animationClickCheckBox() const { return m_boxes[2]; }
    QKCheckButton *showCountdownCheckBox() const { return m_boxes[3]; }

private:
    std::array<QKCheckButton *, 4> m_boxes{};
};

// The three global shortcuts.
class HotkeySettingView : public BaseView
{
    Q_OBJECT
public:
    static constexpr int kContentHeight = 146;
    explicit HotkeySettingView(QWidget *parent = nullptr);

    ShortcutRecorderView *startShortcutView() const { return m_recorders[0]; }
    ShortcutRecorderView *pauseShortView() const { return m_recorders[1]; }
    ShortcutRecorderView *mainWindowShortcutView() const { return m_recorders[2]; }
    void setStore(const ShortcutStore &store);

private:
    std::array<ShortcutRecorderView *, 3> m_recorders{};
};

// The settings window: one scrolling list of the common, mouse and hot-key sections,
// with two side buttons that jump to its top and its bottom. Every control writes its
// setting at once.
//
// Making the window: construct an AppSettingsWindowController (the shared settings by
// default) and call showWindow(). The shortcut recorders stay disabled until
// setShortcutStore() connects them to the hot-key service.
class AppSettingsWindowController : public QVAlertNibWindowController
{
    Q_OBJECT
public:
    explicit AppSettingsWindowController(QWidget *parent = nullptr);
    explicit AppSettingsWindowController(AppSettings &settings, QWidget *parent = nullptr);

    // The store every new settings window's recorders use (the hot-key service).
    static void setDefaultShortcutStore(ShortcutStore store);
    void setShortcutStore(const ShortcutStore &store) { m_hotkeySettingView->setStore(store); }

    QKButton *commonSettingButton() const { return m_commonSettingButton; }
    QKButton *hotkeySettingButton() const { return m_hotkeySettingButton; }
    QScrollArea *listScrollView() const { return m_listScrollView; }
    CommonSettingView *commonSettingView() const { return m_commonSettingView; }
    MouseSettingView *mouseSettingView() const { return m_mouseSettingView; }
    HotkeySettingView *hotkeySettingView() const { return m_hotkeySettingView; }

    void commonSettingAction();
    void hotkeySettingAction();

private:
    void setupViews(AppSettings &settings);
    void setupListScrollView(AppSettings &settings);

    QKButton *m_commonSettingButton = nullptr;
    QKButton *m_hotkeySettingButton = nullptr;
    QScrollArea *m_listScrollView = nullptr;
    CommonSettingView *m_commonSettingView = nullptr;
    MouseSettingView *m_mouseSettingView = nullptr;
    HotkeySettingView *m_hotkeySettingView = nullptr;
};
