#pragma once

// Collects the application's log lines while it lives, for tests that check what
// reached the log (and what did not).

#include "platform/core/Log.h"

#include <QString>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace testing_support {

// Installs itself as the application's logger on construction and puts the console
// logger back on destruction. Lines are kept as written, one a line, without time
// stamps. Safe to read while other threads log.
class LogCapture
{
public:
    LogCapture()
        : m_sink(std::make_shared<Sink>())
    {
        auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
        logger->set_pattern("%v");
        logger->set_level(spdlog::level::trace);
        Log::setLoggers(logger, logger);
    }
    ~LogCapture() { Log::setLoggers(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything logged so far.
    QString text() const { return m_sink->text(); }
    bool contains(const QString &part) const { return text().contains(part); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        QString text()
        {
            std::lock_guard lock(mutex_);
            return QString::fromStdString(m_lines);
        }

    protected:
        void sink_it_(const spdlog::details::log_msg &message) override
        {
            spdlog::memory_buf_t line;
            formatter_->format(message, line);
            m_lines.append(line.data(), line.size());
        }
        void flush_() override {}

    private:
        std::string m_lines;
    };

    std::shared_ptr<Sink> m_sink;
};

} // namespace testing_support
