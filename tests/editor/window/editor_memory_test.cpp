// Memory the editor takes while it is open and exports is given back when it closes:
// rounds of open, cut, export and close leave the process's resident memory where the
// first round left it, and near where it was before the editor first opened.
#include "editor_window_test_support.h"

#include "platform/core/ProcessMemory.h"
#include "support/resident_memory.h"

#include <gtest/gtest.h>

using namespace editor_window_test;
using testing_support::residentBytes;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class EditorMemoryTest : public ::testing::Test, public EditorWindowFixture
{
protected:
    // The process set up as the application's start sets it up.
    EditorMemoryTest() { ProcessMemory::configureAllocator(); }

    // Opens the movie, cuts it (so that the export decodes and encodes every picture),
    // exports it, answers the success and closes the editor; waits until the editor and
    // its work have ended.
    void round(const QString &movie)
    {
        ASSERT_TRUE(open(movie));
        moveMarkTo(1.0);
        editor->splitSliceAction();
        ASSERT_FALSE(exportAndWait(false).isEmpty());
        ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
        manager->close();
        manager.reset();
        ASSERT_TRUE(testing_support::waitFor([&] { return editor.isNull(); }));
        expectWorkEnded();
    }

    // Waits for the resident memory to come within `margin` of `level`; the last reading.
    static qint64 awaitWithin(qint64 level, qint64 margin)
    {
        qint64 now = 0;
        testing_support::waitFor([&] { return (now = residentBytes()) - level < margin; });
        return now;
    }
};

// Full HD pictures, as a recording of the screen has them: each picture buffer is several
// megabytes, allocated and freed on the export's and the player's threads.
TEST_F(EditorMemoryTest, TenRoundsOfOpenExportCloseGiveTheMemoryBack)
{
    const QString movie = writeMovie(QStringLiteral("screen.mov"), 3, true, QSize(1920, 1080));
    const qint64 unopened = residentBytes();
    ASSERT_GT(unopened, 0);

    ASSERT_NO_FATAL_FAILURE(round(movie));
    const qint64 first = residentBytes();
    for (int i = 2; i <= 10; ++i) {
        ASSERT_NO_FATAL_FAILURE(round(movie));
        const qint64 now = awaitWithin(first, 50 * kMiB);
        EXPECT_LT(now - first, 50 * kMiB) << "after round " << i << ": " << now / kMiB << " MiB, first round "
                                          << first / kMiB << " MiB";
    }
    // What the first round set up for good (fonts, the sound output, the codecs' tables) is
    // far less than what one export of such pictures takes.
    const qint64 last = awaitWithin(unopened, 40 * kMiB);
    EXPECT_LT(last - unopened, 40 * kMiB) << "after ten rounds: " << last / kMiB << " MiB, before the first "
                                          << unopened / kMiB << " MiB";
}

} // namespace
