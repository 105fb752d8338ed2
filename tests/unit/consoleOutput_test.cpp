// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/consoleOutput.h"

#include <gtest/gtest.h>

#include <ctime>

namespace ostrel {
namespace {

std::chrono::system_clock::time_point localTime(int h, int m, int s, int micros)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t)) +
           std::chrono::microseconds(micros);
}

TEST(TimeStamp, LeavesOutAZeroFraction)
{
    EXPECT_EQ(timeStamp(localTime(10, 0, 0, 0)), "2026-12-18 10:00:00");
    EXPECT_EQ(timeStamp(localTime(9, 5, 7, 42)), "2026-12-18 09:05:07.000042");
    EXPECT_EQ(timeStamp(localTime(23, 59, 59, 999999)), "2026-12-18 23:59:59.999999");
}

} // namespace
} // namespace ostrel
