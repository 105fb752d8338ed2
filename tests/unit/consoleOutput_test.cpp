// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/consoleOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ostrel {
namespace {

// Checks the time stamp and the two message styles, utils and lbt, by catching what reaches
// standard output and the print overrides. The overrides and debug switches outlive a single call,
// so each test that logs first creates a ConsoleCapture, whose destructor resets them and gives
// standard output back. localTime builds a moment on a fixed day from local clock values, which
// makes the expected stamps independent of the time zone of the machine.
std::chrono::system_clock::time_point localTime(int h, int m, int s, int micros)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 11 is December.
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // A negative value lets mktime find out whether daylight saving time applies.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t)) +
           std::chrono::microseconds(micros);
}

TEST(TimeStamp, LeavesOutAZeroFraction)
{
    EXPECT_EQ(timeStamp(localTime(10, 0, 0, 0)), "2026-12-18 10:00:00");
    // The fraction is padded to six digits: 42 microseconds become .000042.
    EXPECT_EQ(timeStamp(localTime(9, 5, 7, 42)), "2026-12-18 09:05:07.000042");
    EXPECT_EQ(timeStamp(localTime(23, 59, 59, 999999)), "2026-12-18 23:59:59.999999");
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

// Collects what reaches the print override and standard output during a test.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        // Text still in the buffer belongs to the old output and would otherwise land in the
        // temporary file.
        std::fflush(stdout);
        // This duplicate is the only way back to the real output once descriptor 1 is replaced.
        m_saved = dup(1);
        m_file = std::tmpfile();
        dup2(fileno(m_file), 1);
        // The callback holds this object, so it must be removed before the object is gone.
        utils::set_print_Override([this](const std::string& t) { add(t); });
        lbt::set_print_Override({});
    }
    ~ConsoleCapture()
    {
        // Flushed while descriptor 1 still points to the file, so that the test's leftover text
        // does not reach the real output.
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        std::fclose(m_file);
        utils::set_print_Override({});
        lbt::set_print_Override({});
        utils::debugEnable(false);
        lbt::debugEnable(false);
    }
    std::string stdoutText()
    {
        std::fflush(stdout);
        // m_file and descriptor 1 share one file position. Reading to the end puts it back where
        // later output has to continue.
        std::rewind(m_file);
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, m_file)) > 0;)
            text.append(buf, n);
        return text;
    }
    std::vector<std::string> overridden()
    {
        // Workers may be adding messages, so the copy is made under the lock.
        std::lock_guard lock(m_lock);
        return m_seen;
    }

private:
    void add(const std::string& t)
    {
        std::lock_guard lock(m_lock);
        m_seen.push_back(t);
    }
    int m_saved = -1;
    std::FILE* m_file = nullptr;
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

// The stamp is checked by the TimeStamp tests; here only its shape matters.
const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)");

TEST(BulkStyle, DeviceMessagesAreStampedAndDebugIsGated)
{
    ConsoleCapture capture;
    utils::logError(std::nullopt, "no device");
    utils::logUpdate("10.0.0.5", "updated");
    // Debug output is still off, so this call leaves no trace and five calls give four messages.
    utils::logDebug("10.0.0.5", "hidden");
    utils::debugEnable(true);
    utils::logDebug("10.0.0.5", "shown");
    utils::logInfo("plain");
    auto seen = capture.overridden();
    ASSERT_EQ(seen.size(), 4u);
    std::smatch m;
    // Without a device its field stays empty but keeps its colon.
    EXPECT_TRUE(std::regex_match(seen[0], m, std::regex(R"((.*): : no device)")));
    EXPECT_TRUE(std::regex_match(m[1].str(), kStamp));
    EXPECT_TRUE(std::regex_match(seen[1], std::regex(R"(.*: 10\.0\.0\.5: updated)")));
    EXPECT_TRUE(std::regex_match(seen[2], std::regex(R"(.*: 10\.0\.0\.5: DEBUG: shown)")));
    EXPECT_EQ(seen[3], "plain");
    // Standard output gets the same text as the override, with a line feed after each message.
    EXPECT_EQ(capture.stdoutText(), seen[0] + "\n" + seen[1] + "\n" + seen[2] + "\nplain\n");
}

TEST(BulkStyle, EmptyTextReachesTheOverrideAndPrintsAnEmptyLine)
{
    ConsoleCapture capture;
    utils::myPrint("");
    EXPECT_EQ(capture.overridden(), std::vector<std::string>{""});
    EXPECT_EQ(capture.stdoutText(), "\n");
}

TEST(LogicalBuildStyle, ConsoleShowsTheMessageAloneAndTheWindowTheStampedForm)
{
    ConsoleCapture capture;
    lbt::logInfo("10.0.0.5", "console form");
    lbt::logProgress(".");
    lbt::logDebug("10.0.0.5", "hidden");
    // The progress dot has no line feed behind it, so further dots can follow on the same line.
    EXPECT_EQ(capture.stdoutText(), "console form\n.");

    std::vector<std::string> window;
    // From here on the messages go to the window list, which gets the stamped form.
    lbt::set_print_Override([&](const std::string& t) { window.push_back(t); });
    lbt::debugEnable(true);
    lbt::logError(std::nullopt, "e");
    lbt::logInfo(std::nullopt, "i");
    lbt::logUpdate(std::nullopt, "u");
    lbt::logDebug(std::nullopt, "d");
    lbt::logUpdate("10.0.0.5", "dev");
    ASSERT_EQ(window.size(), 5u);
    // With a device, its address takes the place of the level word.
    const char* expected[] = {": ERROR: e", ": ERROR: i", ": UPDATE: u", ": DEBUG: d",
                              ": 10.0.0.5: dev"};
    for (size_t i = 0; i < 5; ++i) {
        auto at = window[i].find(expected[i]);
        ASSERT_NE(at, std::string::npos) << window[i];
        // What stands before the expected part must be a stamp and nothing else.
        EXPECT_TRUE(std::regex_match(window[i].substr(0, at), kStamp)) << window[i];
    }
}

TEST(BulkStyle, MessagesFromParallelWorkersStayWholeLines)
{
    ConsoleCapture capture;
    // A long text makes it likelier that lines written at the same time would mix if they were not
    // kept whole.
    const std::string payload(300, 'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < 5; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                utils::logUpdate("THREAD " + std::to_string(t), payload);
        });
    // All workers must be done before the file is read, or lines would be missing from the count.
    for (auto& w : workers)
        w.join();
    std::istringstream lines(capture.stdoutText());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_TRUE(std::regex_match(line, std::regex(".*: THREAD [0-4]: x{300}"))) << line;
    // Five workers with 200 messages each; a lost or split line would change the count or fail the
    // pattern.
    EXPECT_EQ(count, 1000);
}

// A file in the system's temporary folder, opened for appending, read back whole.
class ScratchFile
{
public:
    ScratchFile() : m_file(std::tmpfile()) {}
    ~ScratchFile() { std::fclose(m_file); }
    utils::FileDescriptor descriptor() { return utils::FileDescriptor(dup(fileno(m_file))); }
    std::string text()
    {
        std::string all;
        char buf[4096];
        std::rewind(m_file);
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, m_file)) > 0;)
            all.append(buf, n);
        return all;
    }

private:
    std::FILE* m_file;
};

// The concise view shows errors, outcomes and its own lines; its file gets every line the
// console would have shown without it, and nothing of the view's own.
TEST(ConciseView, ShowsErrorsAndOutcomesAndCopiesTheRest)
{
    ScratchFile full;
    std::string shown;
    {
        ConsoleCapture capture;
        {
            const ConciseView view(full.descriptor());
            utils::logInfo("dispatch");
            utils::logUpdate("10.0.0.5", "detail");
            utils::logUpdate("10.0.0.5", "ERROR: refused");
            utils::logError("10.0.0.5", "failed");
            lbt::logError("10.0.0.5", "section failed");
            utils::logOutcome("Summary");
            writeConcise("10.0.0.5 started");
            writeConsole("wire\n", false);
        }
        utils::logInfo("after");
        writeConcise("not shown without a view");
        shown = capture.stdoutText();
    }
    EXPECT_TRUE(std::regex_match(shown, std::regex(".*: 10.0.0.5: ERROR: refused\n"
                                                   ".*: 10.0.0.5: failed\nsection failed\n"
                                                   "Summary\n10.0.0.5 started\nafter\n")))
        << shown;
    EXPECT_TRUE(std::regex_match(full.text(),
                                 std::regex("dispatch\n.*: 10.0.0.5: detail\n.*: ERROR: refused\n"
                                            ".*: failed\nsection failed\nSummary\nwire\n")))
        << full.text();
}

// A transcript gets its own thread's console lines only, and the lines of a capture once
// the capture is written.
TEST(ThreadTranscript, KeepsItsThreadsLines)
{
    ScratchFile transcript;
    std::string shown;
    {
        ConsoleCapture capture;
        {
            const ThreadTranscript mine(transcript.descriptor());
            utils::logInfo("mine");
            std::thread([] { utils::logInfo("another thread"); }).join();
            std::string held;
            {
                ThreadOutputCapture round;
                utils::logInfo("held back");
                held = round.take();
            }
            writeConsole(held, true);
        }
        utils::logInfo("after");
        shown = capture.stdoutText();
    }
    EXPECT_EQ(transcript.text(), "mine\nheld back\n");
    EXPECT_EQ(shown, "mine\nanother thread\nheld back\nafter\n");
}

} // namespace
} // namespace ostrel
