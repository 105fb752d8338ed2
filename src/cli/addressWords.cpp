// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/addressWords.h"

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"

#include <algorithm>
#include <cstdio>

namespace ostrel::cmdline {

namespace {

Words commaItems(const std::string& word)
{
    Words items;
    for (std::size_t begin = 0;;) {
        const std::size_t comma = word.find(',', begin);
        items.push_back(word.substr(begin, comma == std::string::npos ? comma : comma - begin));
        if (comma == std::string::npos)
            return items;
        begin = comma + 1;
    }
}

// The note goes to standard error, so that a script reading the output sees the same lines
// as with the addresses written apart.
void noteSplit(const std::string& option, const std::string& word, std::size_t count)
{
    std::fprintf(stderr, "Note: %s %s is taken as %zu addresses, split at its commas\n",
                 option.c_str(), shownWord(word).c_str(), count);
    std::fflush(stderr);
}

} // namespace

std::optional<Words> splitAddrWords(const Words& words, const std::string& option)
{
    Words addresses;
    bool usable = true;
    for (const auto& word : words) {
        if (word.find(',') == std::string::npos) {
            addresses.push_back(word);
            continue;
        }
        const Words items = commaItems(word);
        if (std::find(items.begin(), items.end(), "") != items.end()) {
            utils::myPrint("Error: " + option + ": " + shownWord(word) +
                           " has an empty item (two commas together, or a comma at its start "
                           "or end)");
            usable = false;
            continue;
        }
        noteSplit(option, word, items.size());
        addresses.insert(addresses.end(), items.begin(), items.end());
    }
    return usable ? std::optional(addresses) : std::nullopt;
}

bool addressesUsable(const DeviceList& addresses, const std::string& source)
{
    bool usable = true;
    for (const auto& address : addresses)
        if (const auto problem = addressProblem(address)) {
            utils::myPrint("Error: " + source + ": " + *problem);
            usable = false;
        }
    return usable;
}

} // namespace ostrel::cmdline
