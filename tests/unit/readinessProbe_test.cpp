// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/readinessProbe.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(ElapsedText, HoursMinutesSecondsAndMicroseconds)
{
    EXPECT_EQ(elapsedText(0s), "0:00:00.000000");
    EXPECT_EQ(elapsedText(1h + 2min + 3s + 500ms + 7us), "1:02:03.500007");
    EXPECT_EQ(elapsedText(25h + 59min + 59s), "25:59:59.000000"); // no day field
}

// What is left of a scaled deadline, handed to a function that scales again, must come
// out as what was left.
TEST(Unscaled, UndoesTheTimeScale)
{
    timing::setScale(0.05);
    EXPECT_EQ(timing::scaled(unscaled(1500ms)), timing::Duration(1500ms));
    timing::setScale(1.0);
    EXPECT_EQ(unscaled(30s), timing::Duration(30s));
}

} // namespace
} // namespace ostrel
