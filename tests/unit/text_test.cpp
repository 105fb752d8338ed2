// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/text.h"

#include <gtest/gtest.h>

#include <optional>

namespace ostrel::text {
namespace {

// The counts of the command line and the window are read by this one rule.
TEST(WholeNumber, DigitsWithinTheRangeAndNothingElse)
{
    struct Case
    {
        const char* text;
        long long least;
        long long most;
        std::optional<long long> value;
    };
    const Case cases[] = {
        {"1", 1, 256, 1},
        {"256", 1, 256, 256},
        {"007", 1, 256, 7},
        {"0", 1, 256, {}},
        {"257", 1, 256, {}},
        {"", 0, 9, {}},
        {"-0", 0, 9, {}},
        {"-3", -5, 5, -3},
        {"+5", 0, 9, {}},
        {" 5", 0, 9, {}},
        {"5 ", 0, 9, {}},
        {"5x", 0, 9, {}},
        {"99999999999999999999", 0, 9, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wholeNumber(c.text, c.least, c.most), c.value) << '"' << c.text << '"';
}

// C0, DEL and C1 (as UTF-8) become \xNN; other characters, multi-byte ones included, stay.
TEST(WithControlsEscaped, ShowsEveryControlCharacterAsItsCode)
{
    EXPECT_EQ(withControlsEscaped("a\tb\x1b[2J\x7f"), "a\\x09b\\x1b[2J\\x7f");
    EXPECT_EQ(withControlsEscaped("\xc2\x9b"
                                  "31m \xc2\xa0 \xc3\xa9"),
              "\\x9b"
              "31m \xc2\xa0 \xc3\xa9");
    EXPECT_EQ(withControlsEscaped("\xc2"), "\xc2"); // cut off: not a character at all
}

} // namespace
} // namespace ostrel::text
