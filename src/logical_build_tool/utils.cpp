// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/utils.h"

#include "logical_build_tool/defines.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace ostrel::lbt {

namespace {

// Reads numbers out of texts in three ways: from the runs of digits found anywhere, from the
// digits at the very end, or from the text as a whole. All three end in toInt, which applies the
// range of int and puts the full original text into the error. The character tests compare plain
// char values, so the C locale plays no part and a byte outside ASCII counts as neither digit nor
// blank.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The runs of decimal digits in the text, in order.
std::vector<std::string> digitRuns(const std::string& text)
{
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < text.size();) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        runs.push_back(text.substr(i, end - i));
        i = end;
    }
    return runs;
}

// A run of digits (with an optional sign in front) as an int; ValueError naming `text`
// when it does not fit.
int toInt(const std::string& digits, const std::string& text)
{
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    // Two limits are at work: "2147483648" fits a long long and is stopped by the INT_MAX test,
    // while a run of thirty digits is stopped by ERANGE.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw ValueError("the number in \"" + text + "\" is out of range");
    return static_cast<int>(value);
}

int firstRun(const std::string& text, const char* what)
{
    const auto runs = digitRuns(text);
    if (runs.empty())
        throw ValueError(std::string("no ") + what + " in \"" + text + "\"");
    return toInt(runs.front(), text);
}

std::pair<int, int> firstTwoRuns(const std::string& name)
{
    const auto runs = digitRuns(name);
    if (runs.size() < 2)
        throw ValueError("\"" + name + "\" does not hold two numbers");
    return {toInt(runs[0], name), toInt(runs[1], name)};
}

} // namespace

bool checkboxValue(const std::string& text)
{
    return text == VALUE_ENABLE;
}

int wholeNumber(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    std::size_t digits = begin;
    if (digits < end && (text[digits] == '+' || text[digits] == '-'))
        ++digits;
    // Covers the empty text, a text of blanks and a lone sign, none of which has a digit for the
    // loop below to look at.
    if (digits == end)
        throw ValueError("\"" + text + "\" is not a whole number");
    for (std::size_t i = digits; i < end; ++i)
        if (!isDigit(text[i]))
            throw ValueError("\"" + text + "\" is not a whole number");
    // Cut from begin, not from digits, so the sign reaches strtoll: " -7 " gives -7.
    return toInt(text.substr(begin, end - begin), text);
}

int getIntValue(const std::string& text)
{
    return firstRun(text, "number");
}

int getPDUInstance(const std::string& name)
{
    return firstRun(name, "PDU instance");
}

int getEmailInstance(const std::string& name)
{
    return firstRun(name, "e-mail instance");
}

std::pair<int, int> getPDUInstanceAndPhase(const std::string& name)
{
    return firstTwoRuns(name);
}

std::pair<int, int> getPDUInstanceAndOutlet(const std::string& name)
{
    return firstTwoRuns(name);
}

std::optional<int> getSNMPInstance(const std::string& name)
{
    // Walks back from the end, so digits earlier in the name are not reached: for "V1/2c Manager
    // 02" it stops at the blank before "02".
    std::size_t begin = name.size();
    while (begin > 0 && isDigit(name[begin - 1]))
        --begin;
    if (begin == name.size())
        return std::nullopt;
    return toInt(name.substr(begin), name);
}

bool nameHasWord(const std::string& name, std::string_view word)
{
    return name.find(word) != std::string::npos;
}

} // namespace ostrel::lbt
