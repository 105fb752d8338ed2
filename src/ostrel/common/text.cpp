// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/text.h"

#include <algorithm>
#include <cctype>

namespace ostrel::text {

// Each helper builds a new string and leaves its input unchanged.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    // Empty or all-blank text ends here, so the search from the end below finds a character: " ab
    // " gives 1 and 2, length 2.
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::string quotedWordList(const std::vector<std::string>& words)
{
    std::string list = "[";
    for (std::size_t i = 0; i < words.size(); ++i)
        list += (i ? ", '" : "'") + words[i] + "'";
    return list + "]";
}

} // namespace ostrel::text
