// Shared main of every test binary: a QApplication exists for the whole run, so
// tests can use widgets, timers and queued calls. The platform plugin comes from
// QT_QPA_PLATFORM, which each test folder sets (offscreen, or xcb on the test display).
#include "platform/core/MainThreadCheck.h"
#include "platform/core/ShutdownSequence.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Listing tests must work without any display (GoogleTest removes its own flags).
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    ::testing::InitGoogleTest(&argc, argv);
    if (listOnly)
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    // Tests ask the sound server from their own main thread on purpose; the tests of the
    // application's paths check MainThreadCheck::waitsOnMainThread() instead.
    MainThreadCheck::setStopsInDebugBuilds(false);
    const int status = RUN_ALL_TESTS();
    // As the application's end does: work a test left on a process-long queue (a sound-server
    // question still under way on a busy machine) ends, and so do the queues' threads,
    // before the statics they use go.
    ShutdownSequence::endProcess(std::chrono::seconds(10));
    return status;
}
