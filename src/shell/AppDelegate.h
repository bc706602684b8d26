#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class AppMenus;
struct FileProcessingState;
class GlobalHotKeyService;
class QMenu;
class LaunchAudioStep;
class LaunchServices;
class RecordManager;
class ShutdownSequence;

// The application delegate: holds the main window, runs the launch sequence once,
// answers reopen requests (a second launch of the application) and installs the
// shell's hooks into the kit and the engine. It carries the global hot keys, the tray
// and dock menus, the menu actions and the quit paths.
//
// The record view controller reports back through updateRecordingState() (0 idle,
// 1 recording, 2 paused) and updateRecordingStateInfo() (the recording's info
// dictionary with "duration" and "state"), and tells setRecordingStartInProgress()
// while a start it began is under way (checks, region selection, countdown, capture
// start): a quit meanwhile first calls off a start that has not reached the engine
// (kNotificationCancelRecordingStart), so that nothing starts behind it; the start/stop
// hot key and menu item go to the interface, which stops a countdown with them and never
// starts a second recording. The quit check reaches the recording through recordManager().
//
// One instance per process, made by main(); sharedDelegate() reaches it from anywhere
// (null before main() made it). Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // The command-line option that carries a desktop action: "--action start-stop".
    static const QString kActionOption;
    static const QString kActionStartStop;   // "start-stop"
    static const QString kActionPauseResume; // "pause-resume"
    static const QString kActionShowMainWindow; // "show-main-window"

    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    static AppDelegate *sharedDelegate();

    // The main window: the default window of sheets and HUDs, and what reopen brings back.
    QWidget *window() const { return m_window; }
    void setWindow(QWidget *window) { m_window = window; }

    // Installs the kit's hooks (default window, URL opener) and the engine's recording
    // host with the shell's implementations.
    void installHooks();

    // The launch sequence; the second and later calls do nothing. `finished` (may be empty)
    // runs on the main thread after its last step.
    void applicationDidFinishLaunching(std::shared_ptr<LaunchServices> services, std::function<void()> finished = {});
    bool hasFinishedLaunching() const { return m_launched; }

    // With a visible window of ours nothing happens; without, the main window (else the
    // first top-level window) comes to the front. Windows the window manager does not
    // manage (the tray icon's window, which a tray host embeds, and the see-through
    // overlays) are not the user's windows and do not count.
    void applicationShouldHandleReopen();

    // Another launch forwarded its arguments: a desktop action, or a reopen.
    void handleLaunchArguments(const QStringList &arguments);

    // The action named by "--action <name>" in `arguments`; empty when there is none.
    static QString actionFromArguments(const QStringList &arguments);
    // Runs a desktop action by name; answers false (logged) for an unknown one.
    bool performDesktopAction(const QString &action);

    // Posts the notifications that the record view controller follows.
    void startOrStopRecordAction();
    void pauseOrResumeRecordAction();
    void showMainWindowAction();
    void preferncesAction();
    void aboutAction();
    // A visible update check: its answer (or its failure) shows in a dialog.
    void checkUpdateAction();
    // Writes the log archive and shows it in the file manager; an archive that cannot be
    // written is reported with an alert.
    void exportLogsAction();
    // Quits through the quit check.
    void exitAction();
    // The session or a `kill` asks the process to end (SIGTERM): as the quit item, without
    // the question a person would get: a running recording is finished and stored, the
    // termination steps run, and the event loop ends with status 0.
    void terminationRequested();

    // The application menu (see AppMenus), opened at `globalPosition`.
    QMenu *applicationMenu();
    void showApplicationMenu(const QPoint &globalPosition);

    // Launch steps: hot keys (with their defaults), dock menu model, tray item.
    void setupShortcut();
    void setupDockMenu();
    void setupStatusItem();
    AppMenus *menus() const { return m_menus.get(); }
    // The hot-key service in use (the process's one unless a test set another).
    GlobalHotKeyService &hotKeys() const;
    void setHotKeys(GlobalHotKeyService *service) { m_hotKeys = service; }

    void updateRecordingState(int state);
    void updateRecordingStateInfo(const QVariantMap &info);
    int recordingState() const { return m_recordingState; }
    void setRecordingStartInProgress(bool inProgress);
    // A recording runs, or its start is under way: a quit asks first.
    bool isRecordingOrStarting() const;

    // The recording manager of the main window's record view; RecordManager::sharedInstance()
    // unless the recording interface provides its own.
    void setRecordManagerProvider(std::function<std::shared_ptr<RecordManager>()> provider);
    std::shared_ptr<RecordManager> recordManager() const;

    // The quit check: a start under way that has not reached the engine is called off
    // first. Without a recording, the windows are hidden, the termination steps
    // run and the event loop ends with status 0 once they are done (at the latest after
    // terminationBound()). While recording, or while a capture is starting, an alert asks
    // first (saying that the recording will be finished and kept); confirming stops the
    // recording (if one runs by then), waits (at most
    // kFinishTimeout, with the HUD's progress) until the file is finished, stored and
    // merged, then terminates the same way. Cancelling calls `declined`.
    void requestQuit(std::function<void()> declined = {});
    // The termination steps, once, without waiting on the main thread: the close record
    // and event are queued, the default output is given back and the support and
    // analytics clients end their last round without holding the main thread. `done` is called on the
    // main thread when every step has ended, or when terminationBound() has passed.
    void beginTermination(std::function<void()> done);
    // One more termination step: `step` is called at the start of the termination and calls
    // its argument once it has ended (the steps' bound applies to it as well).
    void addTerminationStep(std::function<void(std::function<void()> ended)> step)
    {
        m_terminationSteps.push_back(std::move(step));
    }
    // The event loop has ended (the process is going): the delegate's part of main()'s
    // shutdown sequence, first in it: the termination steps when no quit ran them yet
    // (bounded by terminationBound()).
    void applicationWillTerminate(ShutdownSequence &sequence);
    static constexpr std::chrono::seconds kFinishTimeout{120};
    // The longest the termination steps may take: the longest of their own bounds.
    static std::chrono::milliseconds terminationBound();

    // Ends the event loop with `status` (tests replace it).
    void setQuitHandler(std::function<void(int status)> handler) { m_quit = std::move(handler); }
    // Gives the default output back at quit, on a thread of its own, once the launch's
    // audio-device step has ended (tests replace it).
    void setAudioReset(std::function<void()> reset) { m_audioReset = std::move(reset); }

signals:
    // A quit confirmed during a recording is waiting for the recording to finish.
    void quitWaitingForRecording();
    // The recording state or a start under way changed (see isRecordingOrStarting()).
    void recordingActivityChanged();

private:
    // Posts kNotificationCancelRecordingStart while a start is under way.
    void cancelRecordingStart();
    void finishRecordingThenQuit();
    // The processing of the recording a quit waits for: its progress, then its end.
    void followQuitProcessing(const FileProcessingState &state);
    void finishQuit();

    QPointer<QWidget> m_window;
    bool m_launched = false;
    std::unique_ptr<AppMenus> m_menus;
    GlobalHotKeyService *m_hotKeys = nullptr;
    int m_recordingState = 0;
    bool m_startInProgress = false;
    std::function<std::shared_ptr<RecordManager>()> m_recordManagerProvider;
    std::function<void(int)> m_quit;
    std::function<void()> m_audioReset;
    std::shared_ptr<LaunchAudioStep> m_launchAudioStep;
    bool m_terminated = false;
    std::vector<std::function<void(std::function<void()>)>> m_terminationSteps;
    bool m_quitting = false;
    QTimer m_finishTimeout;
    // The recording's reports followed while a quit waits for its end.
    QMetaObject::Connection m_quitFinishedConnection;
    QMetaObject::Connection m_quitProcessingConnection;
};
