// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/appLog.h"

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/rotatingLog.h"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <typeinfo>
#if defined(__GNUC__)
#include <cxxabi.h>
#endif
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

std::mutex g_logLock;
std::vector<spdlog::sink_ptr> g_sinks;
// One lock for every write to the log's console: a line is one write.
std::mutex g_consoleLock;

// The capture of the calling thread, if any.
thread_local std::vector<ThreadLogCapture::Line>* t_logCapture = nullptr;

const char* levelName(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    default:
        return "CRITICAL";
    }
}

// The thread's transcript gets the line too: it is part of the PDU's work.
void writeToStderr(const std::string& text)
{
    std::lock_guard lock(g_consoleLock);
    appendTranscript(text);
    writeStandardError(text);
}

// The log's console: standard error, or the capture of the thread that logs.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string text(formatted.data(), formatted.size());
        if (t_logCapture == nullptr) {
            writeToStderr(text);
            return;
        }
        std::string unstamped = std::string(levelName(msg.level)) + " " +
                                std::string(msg.payload.data(), msg.payload.size());
        t_logCapture->push_back({std::move(text), std::move(unstamped)});
    }
    void flush_() override { std::fflush(stderr); }
};

std::shared_ptr<spdlog::logger> makeLogger(const std::string& name)
{
    // Copies the sink pointers present now, so initLog must come first: a logger made from an
    // empty list would write nowhere, even later.
    auto logger = std::make_shared<spdlog::logger>(name, g_sinks.begin(), g_sinks.end());
    // Lets every record through; the sinks' own levels then decide, info and above for the file,
    // everything for stderr.
    logger->set_level(spdlog::level::trace);
    logger->set_formatter(std::make_unique<AppLogFormatter>());
    // Few records, and each must survive an abrupt end of the process.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

// The log file, appended to under the tool's link rule (a link planted under the log's
// name is not followed to another owner's file or a device) and rotated by size; each
// record is one write. The program's worker processes append to the same file.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit LogFileSink(utils::RotatingLogFile file) : m_file(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        (void)m_file.append(std::string_view(line.data(), line.size()));
    }
    void flush_() override {}

private:
    utils::RotatingLogFile m_file;
};

std::vector<spdlog::sink_ptr> makeSinks()
{
    std::vector<spdlog::sink_ptr> sinks;
    utils::RotatingLogFile file(kAppLogFile, utils::kAppLogRotation, 0644);
    if (const std::optional<std::string> refusal = file.open()) {
        std::fprintf(stderr, "WARNING: the log file %s cannot be written: %s\n", kAppLogFile,
                     refusal->c_str());
    } else {
        auto sink = std::make_shared<LogFileSink>(std::move(file));
        sink->set_level(spdlog::level::info);
        sinks.push_back(sink);
    }
    auto console = std::make_shared<ConsoleSink>();
    console->set_level(spdlog::level::trace);
    sinks.push_back(console);
    return sinks;
}

std::string typeName(const std::type_info& type)
{
#if defined(__GNUC__)
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && name) {
        std::string text(name);
        // __cxa_demangle allocates the name with malloc, so it is copied first and released with
        // free.
        std::free(name);
        return text;
    }
#endif
    return type.name();
}

} // namespace

std::string exceptionTrace(const std::exception& e)
{
    // For a reference to a polymorphic class typeid gives the dynamic type, so a derived exception
    // is named as itself.
    return typeName(typeid(e)) + ": " + e.what();
}

std::string appLogLine(spdlog::level::level_enum level, std::chrono::system_clock::time_point when,
                       const std::string& message)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) %
                  std::chrono::seconds(1);
    // tm_year counts from 1900 and tm_mon from 0: 126, 0 and day 5 at 09:07:03.042 give "INFO
    // 20260105-090703.042: ".
    return fmt::format("{} {:04}{:02}{:02}-{:02}{:02}{:02}.{:03}: {}", levelName(level),
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, millis.count(), message);
}

void AppLogFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    std::string line =
        appLogLine(msg.level, msg.time, std::string(msg.payload.data(), msg.payload.size()));
    // The sinks write the formatted bytes as they are, so the line end must come from here.
    line += '\n';
    dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> AppLogFormatter::clone() const
{
    // spdlog clones the formatter to give each sink its own; it holds no state, so a new one is
    // equivalent.
    return std::make_unique<AppLogFormatter>();
}

ThreadLogCapture::ThreadLogCapture() : m_previous(t_logCapture)
{
    t_logCapture = &m_lines;
}

ThreadLogCapture::~ThreadLogCapture()
{
    t_logCapture = m_previous;
}

std::vector<ThreadLogCapture::Line> ThreadLogCapture::take()
{
    return std::exchange(m_lines, {});
}

void writeLogConsole(const std::vector<ThreadLogCapture::Line>& lines)
{
    if (t_logCapture != nullptr) {
        t_logCapture->insert(t_logCapture->end(), lines.begin(), lines.end());
        return;
    }
    std::string text;
    for (const ThreadLogCapture::Line& line : lines)
        text += line.text;
    if (!text.empty())
        writeToStderr(text);
}

void initLog()
{
    std::lock_guard lock(g_logLock);
    if (!g_sinks.empty())
        return;
    g_sinks = makeSinks();
    spdlog::register_logger(makeLogger(kAppLogName));
}

std::shared_ptr<spdlog::logger> appLog()
{
    if (auto logger = spdlog::get(kAppLogName))
        return logger;
    // Not registered, so once initLog has run the lookup above finds the real logger.
    static auto silent = std::make_shared<spdlog::logger>(
        "rav_logger_unset", std::make_shared<spdlog::sinks::null_sink_mt>());
    return silent;
}

std::shared_ptr<spdlog::logger> libraryLogger(const std::string& name)
{
    std::lock_guard lock(g_logLock);
    if (auto logger = spdlog::get(name))
        return logger;
    auto logger = makeLogger(name);
    spdlog::register_logger(logger);
    return logger;
}

} // namespace ostrel
