#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QKWindowManager;

// The one place that opens the application's secondary windows: the recorded-files
// window, the settings window, the About window and the 3-2-1 countdown. It keeps one
// secondary window controller at a time: every show call makes a new controller (also
// when the same kind is already open), shows it, and releases the one kept before,
// which closes that window (a window controller closes its window when it is
// destroyed). So opening the About window while the recorded-files window is open
// closes the recorded-files window, and choosing "settings" twice leaves one settings
// window.
//
// The windows belong to subsystems built after the shell, so the presenter makes them
// through factories that the application registers at start-up:
//
//     PopWindowManager::defaultManager().registerFactory(PopWindowManager::WindowKind::AppSettings,
//         [] { return std::make_unique<AppSettingsWindowController>(); });
//     PopWindowManager::defaultManager().registerCountdownFactory(
//         [](std::function<void()> completion) { return std::make_unique<CountdownWindowController>(std::move(completion)); });
//
// A factory returns a new top-level widget (the controller owning its window); a
// BaseWindowController is shown with showWindow(), any other widget is shown, raised and
// activated (unless it never takes the focus, as the countdown). The About window's factory is built in; registering another replaces it.
//
// The countdown keeps itself alive until its animation ends: when another window
// replaces a countdown that is still on screen, the countdown is not destroyed but kept
// until it hides or closes itself, so its completion still runs. A countdown window must
// therefore hide (or close) itself when it has finished.
//
// Main thread only. A show call whose factory is missing logs an error and shows nothing.
class PopWindowManager : public QObject
{
    Q_OBJECT
public:
    enum class WindowKind { RecordFiles, AppSettings, About, Countdown };
    static constexpr WindowKind kAllKinds[] = {WindowKind::RecordFiles, WindowKind::AppSettings, WindowKind::About,
                                               WindowKind::Countdown};
    // "recorded-files", "settings", "About", "countdown".
    static QString kindName(WindowKind kind);

    using Factory = std::function<std::unique_ptr<QWidget>()>;
    // `completion` (never empty) is to be called once when the countdown has finished.
    using CountdownFactory = std::function<std::unique_ptr<QWidget>(std::function<void()> completion)>;

    // The process's presenter, made on first use and kept for the life of the process.
    static PopWindowManager &defaultManager();

    // A presenter of its own (tests); it has the About factory only.
    PopWindowManager();
    ~PopWindowManager() override;

    // Factories for RecordFiles, AppSettings and About (not for the countdown).
    void registerFactory(WindowKind kind, Factory factory);
    void registerCountdownFactory(CountdownFactory factory);
    bool hasFactory(WindowKind kind) const;
    // The kinds no factory makes: the application checks at start-up that none is left.
    std::vector<WindowKind> kindsWithoutFactory() const;

    // Each answers the new controller (owned by the presenter), or nullptr when no factory
    // is registered for it.
    QWidget *showRecordFilesWindow();
    QWidget *showAppSettingsWindow();
    QWidget *showAboutWindow();
    // `completion` runs when the countdown ends; it may be empty.
    QWidget *showCountdownWindowWithCompetition(std::function<void()> completion);

    // The controller opened last and still kept; nullptr before the first show.
    QWidget *windowController() const { return m_windowController.get(); }
    std::optional<WindowKind> windowControllerKind() const;

    // The window manager in which the recorded-files window opens the video editor:
    // made on first use, the same object on every call until releaseWindows().
    QKWindowManager *videoEditWindowManager();

    // The application's shutdown: destroys the windows kept here and the editor's window
    // manager with its window (an export under way in the editor is cancelled with it),
    // before the application object goes.
    void releaseWindows();

signals:
    // A new secondary window controller is kept (after it was shown).
    void windowControllerChanged(QWidget *controller);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *present(WindowKind kind, std::unique_ptr<QWidget> controller);
    void release(std::unique_ptr<QWidget> previous, std::optional<WindowKind> kind);

    std::map<WindowKind, Factory> m_factories;
    CountdownFactory m_countdownFactory;
    std::unique_ptr<QWidget> m_windowController;
    std::optional<WindowKind> m_windowControllerKind;
    // Countdowns replaced while still running: kept until they hide.
    std::vector<std::unique_ptr<QWidget>> m_finishingCountdowns;
    QPointer<QKWindowManager> m_videoEditWindowManager;
};
