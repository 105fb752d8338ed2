// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/appLog.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel {
namespace {

// Checks the format of a log line, directly and through the spdlog formatter, then which levels
// reach the file and the console, and last the text of an exception trace. localTime turns a clock
// time on 5 March 2026 into a time point by way of local time, so the expected lines do not depend
// on the machine's time zone. The file test changes the working folder and captures stderr, both
// process-wide, before it starts the log, and undoes both before it checks the results.
std::chrono::system_clock::time_point localTime(int h, int m, int s, int millis)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 2 is March, shown as 03 in the expected lines.
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // -1 lets mktime work out whether daylight saving applies; a fixed value could shift the hour.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t)) +
           std::chrono::milliseconds(millis);
}

TEST(AppLogLine, LevelDateTimeMillisAndMessage)
{
    using spdlog::level::level_enum;
    const std::tuple<level_enum, std::string> levels[] = {
        {spdlog::level::trace, "DEBUG"}, {spdlog::level::debug, "DEBUG"},
        {spdlog::level::info, "INFO"},   {spdlog::level::warn, "WARNING"},
        {spdlog::level::err, "ERROR"},   {spdlog::level::critical, "CRITICAL"},
    };
    // Each part is padded to a fixed width: 9:05:07 and 42 ms give 090507.042.
    for (const auto& [level, name] : levels)
        EXPECT_EQ(appLogLine(level, localTime(9, 5, 7, 42), "hello"),
                  name + " 20260305-090507.042: hello");
    EXPECT_EQ(appLogLine(spdlog::level::info, localTime(23, 59, 59, 999), ""),
              "INFO 20260305-235959.999: ");
}

TEST(AppLogLine, FormatterEndsEachRecordWithALineEnd)
{
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
    spdlog::logger logger("formatter_test", sink);
    logger.set_formatter(std::make_unique<AppLogFormatter>());
    logger.warn("disk {} full", "C:");
    logger.error("second");
    std::string text = out.str();
    std::istringstream lines(text);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    // rfind from position 0 can match only at the start, so this tests a prefix. The time after it
    // comes from the real clock and is left unchecked.
    EXPECT_EQ(first.rfind("WARNING ", 0), 0u) << first;
    EXPECT_TRUE(first.ends_with(": disk C: full")) << first;
    EXPECT_EQ(second.rfind("ERROR ", 0), 0u) << second;
    // getline also accepts a last line without a line end, so the end of the second record needs
    // its own check.
    EXPECT_EQ(text.back(), '\n');
}

// The file gets INFO and above, the console every level; library loggers share both.
TEST(AppLog, FileTakesInfoAndAboveConsoleTakesEverything)
{
    test::TempDir dir;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    testing::internal::CaptureStderr();
    initLog();
    appLog()->debug("a debug record");
    appLog()->info("an info record");
    libraryLogger("libssh")->debug("a library debug record");
    libraryLogger("libssh")->warn("a library warning");
    std::string console = testing::internal::GetCapturedStderr();
    // Leave the temporary folder before dir goes out of scope and its path stops being valid as a
    // working folder.
    std::filesystem::current_path(previous);

    // Nothing here flushes or closes the loggers, so the records must already have reached the
    // file by now.
    std::ifstream file(dir.path() / kAppLogFile);
    std::stringstream fileText;
    fileText << file.rdbuf();
    EXPECT_EQ(fileText.str().find("a debug record"), std::string::npos);
    EXPECT_EQ(fileText.str().find("a library debug record"), std::string::npos);
    EXPECT_NE(fileText.str().find("an info record"), std::string::npos);
    EXPECT_NE(fileText.str().find("WARNING "), std::string::npos);
    for (const char* record :
         {"a debug record", "an info record", "a library debug record", "a library warning"})
        EXPECT_NE(console.find(record), std::string::npos) << record;
}

TEST(ExceptionTrace, NamesTheTypeAndTheMessage)
{
    // The name has to be the readable one; typeid alone gives a mangled form with GCC and Clang.
    EXPECT_EQ(exceptionTrace(std::runtime_error("boom")), "std::runtime_error: boom");
}

} // namespace
} // namespace ostrel
