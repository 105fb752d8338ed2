// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The application log: one spdlog logger named "rav_logger" with two outputs, the log
// file ostrel-upgrade-tool-log.txt in the working directory (INFO and above) and
// standard error (every level). Written by start-up and the window; device work uses
// the console output instead. Once set up, the loggers may be used from any thread;
// initLog itself runs once, on the main thread, before any other thread exists.
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

inline constexpr const char* kAppLogName = "rav_logger";
inline constexpr const char* kAppLogFile = "ostrel-upgrade-tool-log.txt";

// Formats one record as "LEVEL YYYYMMDD-HHMMSS.mmm: message" in local time, with the
// level names DEBUG, INFO, WARNING, ERROR (and CRITICAL).
class AppLogFormatter final : public spdlog::formatter
{
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override;
};

// The line of one record without its line end; the formatter's rule, usable alone.
[[nodiscard]] std::string appLogLine(spdlog::level::level_enum level,
                                     std::chrono::system_clock::time_point when,
                                     const std::string& message);

// Sets up the application log. When the log file cannot be opened, the log keeps its
// console output only and the reason goes to standard error. Calling it again is
// harmless: the existing log is kept.
void initLog();

// The application log; before initLog a logger that writes nowhere.
[[nodiscard]] std::shared_ptr<spdlog::logger> appLog();

// A logger for a library's diagnostics (the SSH and HTTP client libraries): every
// level, the same two outputs and line format as the application log. Returns the
// existing one when the name is already registered. Call it after initLog: before, the
// logger has no outputs.
[[nodiscard]] std::shared_ptr<spdlog::logger> libraryLogger(const std::string& name);

// While it lives, the application log's console lines (standard error) of its thread are
// kept in it instead, for its owner to write later (writeLogConsole); the log file still
// gets its records at once.
class ThreadLogCapture
{
public:
    struct Line
    {
        std::string text;      // the whole line as the console shows it, line end included
        std::string unstamped; // the level and the message: the line without its time
    };

    ThreadLogCapture();
    ~ThreadLogCapture();
    ThreadLogCapture(const ThreadLogCapture&) = delete;
    ThreadLogCapture& operator=(const ThreadLogCapture&) = delete;

    // What was kept so far; the capture is empty afterwards.
    [[nodiscard]] std::vector<Line> take();

private:
    std::vector<Line> m_lines;
    std::vector<Line>* m_previous;
};

// Writes whole lines to the application log's console as one write, or into the
// thread's capture.
void writeLogConsole(const std::vector<ThreadLogCapture::Line>& lines);

// The trace printed for a caught failure: the exception's type and its message.
[[nodiscard]] std::string exceptionTrace(const std::exception& e);

} // namespace ostrel
