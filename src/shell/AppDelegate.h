#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class LaunchServices;

// The application delegate: holds the main window, runs the launch sequence once,
// answers reopen requests (a second launch of the application) and installs the
// shell's hooks into the kit and the engine.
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

    // The launch sequence; the second and later calls do nothing.
    void applicationDidFinishLaunching(LaunchServices &services);
    bool hasFinishedLaunching() const { return m_launched; }

    // With a visible window of ours nothing happens; without, the main window (else the
    // first top-level window) comes to the front.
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

private:
    QPointer<QWidget> m_window;
    bool m_launched = false;
};
