// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The value functions with which the section handlers and the web API operations read
// the workbook's texts. Pure functions. A text that must hold a number and does not
// throws ValueError, whose message names the text; it ends the PDU's configuration
// unless a handler catches it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::lbt {

class ValueError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "Checked - Yes" is on; every other text, "Checked - Yes " included, is off.
[[nodiscard]] bool checkboxValue(const std::string& text);

// The whole text as a decimal integer with an optional sign and blanks around it
// (" 42 ", "-7"); ValueError for anything else, or outside the range of int.
[[nodiscard]] int wholeNumber(const std::string& text);

// The first run of decimal digits anywhere in the text ("-5" gives 5, "3.7 A" gives 3);
// ValueError without digits or beyond the range of int.
[[nodiscard]] int getIntValue(const std::string& text);

// The first run of digits of a subsection name ("PDU 2 Power Threshold" gives 2,
// "Email Recipents 03" gives 3); ValueError without one.
[[nodiscard]] int getPDUInstance(const std::string& name);
[[nodiscard]] int getEmailInstance(const std::string& name);
// The first and second runs ("PDU 1 Phase 3 Voltage Threshold" gives 1 and 3);
// ValueError when the name has fewer than two.
[[nodiscard]] std::pair<int, int> getPDUInstanceAndPhase(const std::string& name);
[[nodiscard]] std::pair<int, int> getPDUInstanceAndOutlet(const std::string& name);
// The run of digits at the very end of the name ("SNMP V1/2c Manager 02" gives 2);
// absent when the name does not end in a digit.
[[nodiscard]] std::optional<int> getSNMPInstance(const std::string& name);

// Whether a subsection name holds the word (exact text, anywhere in the name): how the
// handlers recognise the numbered subsections ("PDU 2 Power Threshold").
[[nodiscard]] bool nameHasWord(const std::string& name, std::string_view word);

// A 1-based instance as a 0-based index.
[[nodiscard]] constexpr int instanceToIndex(int instance)
{
    return instance - 1;
}

[[nodiscard]] constexpr long long enableBit(long long value, long long mask)
{
    return value | mask;
}
[[nodiscard]] constexpr long long disableBit(long long value, long long mask)
{
    return value & ~mask;
}

} // namespace ostrel::lbt
