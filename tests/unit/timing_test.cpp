// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/timing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::timing {
namespace {

TEST(TimeScale, AcceptsOnlyPositiveNumbers)
{
    struct Case
    {
        const char* text;
        bool ok;
    } cases[] = {{"1", true}, {"0.01", true}, {"2.5", true}, {"0", false},   {"-1", false},
                 {"", false}, {"abc", false}, {"1x", false}, {"inf", false}, {"nan", false}};
    for (const auto& c : cases)
        EXPECT_EQ(parseScale(c.text).has_value(), c.ok) << c.text;
}

TEST(TimeScale, ScalesEveryDurationAndRejectsABadEnvironment)
{
    setenv("OSTREL_TIME_SCALE", "0.5", 1);
    EXPECT_FALSE(initFromEnvironment().has_value());
    EXPECT_EQ(scaled(std::chrono::seconds(60)), std::chrono::seconds(30));
    EXPECT_EQ(scaledMillis(std::chrono::microseconds(10)), 1); // never rounds a wait to zero
    setenv("OSTREL_TIME_SCALE", "-2", 1);
    auto error = initFromEnvironment();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("OSTREL_TIME_SCALE"), std::string::npos);
    EXPECT_EQ(scale(), 0.5); // a rejected value changes nothing
    unsetenv("OSTREL_TIME_SCALE");
    setScale(1);
}

} // namespace
} // namespace ostrel::timing
