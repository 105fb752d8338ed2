// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/repeatCollapse.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// One read of a wait as it prints: two lines on standard output (one through the print
// override too) and one log line stamped with the round's number.
void printRead(int round, const std::string& status = "200 OK")
{
    writeConsole("[http 10.0.0.7] > POST /sys_info_get HTTP/1.1\n", false);
    utils::myPrint("[http 10.0.0.7] < HTTP/1.1 " + status);
    writeLogConsole(
        {{"DEBUG 20260101-00000" + std::to_string(round) + ".000: POST \"" + status + "\"\n",
          "DEBUG POST \"" + status + "\""}});
}

const char* const kConsoleStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)";
const char* const kLogStamp = R"(\d{8}-\d{6}\.\d{3})";

// The text with every time stamp of the pattern replaced by "T".
std::string unstamped(const std::string& text, const char* stamp)
{
    return std::regex_replace(text, std::regex(stamp), "T");
}

// What the collapse wrote goes into the captures of the test's thread, which it leaves
// in place around it.
TEST(RepeatCollapse, WritesARoundOnceAndCountsItsRepeatsOnEachStream)
{
    std::vector<std::string> overridden;
    utils::set_print_Override([&](const std::string& text) { overridden.push_back(text); });
    ThreadOutputCapture out;
    ThreadLogCapture log;
    {
        RepeatCollapse repeats("10.0.0.7");
        for (int round = 0; round < 4; ++round) {
            printRead(round);
            repeats.endRound();
        }
        repeats.endRound(); // a round without output neither counts nor breaks the run
        printRead(4, "500 Internal Server Error");
        repeats.endRound();
        printRead(5);
        repeats.endRound();
        printRead(6);
    }
    utils::set_print_Override({});

    const std::string ok = "[http 10.0.0.7] > POST /sys_info_get HTTP/1.1\n"
                           "[http 10.0.0.7] < HTTP/1.1 200 OK\n";
    const std::string failed = "[http 10.0.0.7] > POST /sys_info_get HTTP/1.1\n"
                               "[http 10.0.0.7] < HTTP/1.1 500 Internal Server Error\n";
    EXPECT_EQ(unstamped(out.take(), kConsoleStamp),
              ok + "T: 10.0.0.7: (the same 2 lines repeated 3 times)\n" + failed + ok +
                  "T: 10.0.0.7: (the same 2 lines repeated once)\n");
    std::string logText;
    for (const ThreadLogCapture::Line& line : log.take())
        logText += line.text;
    EXPECT_EQ(unstamped(logText, kLogStamp), "DEBUG T: POST \"200 OK\"\n"
                                             "DEBUG T: 10.0.0.7: (the same line repeated 3 times)\n"
                                             "DEBUG T: POST \"500 Internal Server Error\"\n"
                                             "DEBUG T: POST \"200 OK\"\n"
                                             "DEBUG T: 10.0.0.7: (the same line repeated once)\n");
    // The window's copy is not collapsed.
    EXPECT_EQ(overridden.size(), 7u);
}

TEST(RepeatCollapse, CountTextNamesLinesAndTimes)
{
    EXPECT_EQ(repeatCountText(10, 587), "(the same 10 lines repeated 587 times)");
    EXPECT_EQ(repeatCountText(1, 2), "(the same line repeated 2 times)");
    EXPECT_EQ(repeatCountText(3, 1), "(the same 3 lines repeated once)");
}

} // namespace
} // namespace ostrel
