/*
 * Checks that what FFmpeg logs comes out in the application's log, by level, and not on the
 * terminal. The fixture puts two string-backed loggers in place of the application's and then
 * routes FFmpeg's messages to them; the tests log directly or probe a broken file and search the
 * two strings. Both the loggers and FFmpeg's callback are global to the process, so each test puts
 * them back at its end.
 */
#include "platform/core/Log.h"
#include "platform/media/FFmpegLog.h"
#include "platform/media/MediaProbe.h"
#include "support/test_support.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QFile>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace {

// The application's log as the file logger installs it, written to strings.
class FFmpegLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto logger = [](const char *name, std::ostringstream &out) {
            auto made = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
            // Only the message itself is written, so the tests can match a line's text up to its
            // newline.
            made->set_pattern("%v");
            return made;
        };
        Log::setLoggers(logger("info", infoOut), logger("error", errorOut));
        ffmpeg::routeLogToApplicationLog();
    }
    void TearDown() override
    {
        // FFmpeg gets its own callback back first, so that no message is routed while the loggers
        // are taken away.
        av_log_set_callback(av_log_default_callback);
        Log::setLoggers(nullptr, nullptr);
    }

    // The sinks keep references to these streams, so the streams must outlive the loggers' use of
    // them.
    std::ostringstream infoOut;
    std::ostringstream errorOut;
};

} // namespace

TEST_F(FFmpegLogTest, MessagesReachTheLogWithTheirLevelAndPiecesJoinedIntoOneLine)
{
    // Without a newline the line is not finished, so this piece has to wait for the next call to
    // complete it.
    av_log(nullptr, AV_LOG_WARNING, "first half, ");
    av_log(nullptr, AV_LOG_WARNING, "second half %d\n", 42);
    av_log(nullptr, AV_LOG_ERROR, "an error from a decoder\n");
    av_log(nullptr, AV_LOG_DEBUG, "chatter nobody needs\n");

    EXPECT_NE(infoOut.str().find("[Warn]"), std::string::npos) << infoOut.str();
    EXPECT_NE(infoOut.str().find("FFmpeg: first half, second half 42\n"), std::string::npos) << infoOut.str();
    EXPECT_NE(errorOut.str().find("[error]"), std::string::npos) << errorOut.str();
    EXPECT_NE(errorOut.str().find("FFmpeg: an error from a decoder"), std::string::npos) << errorOut.str();
    EXPECT_EQ((infoOut.str() + errorOut.str()).find("chatter"), std::string::npos);
}

TEST_F(FFmpegLogTest, AnUnreadableFilesComplaintIsInTheLogAndNotOnTheTerminal)
{
    // A file that starts as an MP4 and stops: FFmpeg says what is missing.
    const QString path = testing_support::makeTempDir() + QStringLiteral("/cut.mp4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The stated box size, 0x18, is the 24 bytes written; the array's closing null is left out.
    // Nothing follows the box, so there is no "moov" to find.
    const char header[] = "\x00\x00\x00\x18" "ftypmp42" "\x00\x00\x00\x00" "mp42isom";
    file.write(header, sizeof header - 1);
    file.close();

    testing::internal::CaptureStderr();
    Error error;
    EXPECT_FALSE(MediaProbe::probe(path, &error));
    const std::string terminal = testing::internal::GetCapturedStderr();

    const std::string logged = infoOut.str() + errorOut.str();
    EXPECT_NE(logged.find("FFmpeg: "), std::string::npos) << logged;
    EXPECT_EQ(terminal.find("moov"), std::string::npos) << terminal;
}

TEST_F(FFmpegLogTest, ARunawayMessageIsCut)
{
    const std::string huge(100000, 'x');
    av_log(nullptr, AV_LOG_WARNING, "%s\n", huge.c_str());
    av_log(nullptr, AV_LOG_WARNING, "the next line\n");
    const std::string logged = infoOut.str();
    // A message of 100000 characters must leave less than a tenth of that in the log, and the line
    // after it must still start on its own.
    EXPECT_LT(logged.size(), 10000U);
    EXPECT_NE(logged.find("FFmpeg: the next line"), std::string::npos) << logged.substr(logged.size() - 200);
}
