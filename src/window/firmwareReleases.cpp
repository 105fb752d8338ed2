// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/firmwareReleases.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <regex>
#include <stdexcept>
#include <system_error>

namespace ostrel::window {

namespace {

const std::regex kReleaseName(R"(^([0-9]*\.[0-9]*\.[0-9]*(\.[0-9]*)?)$)");

// A group too long for a number is the highest there is.
unsigned long long groupValue(const std::string& digits)
{
    try {
        return std::stoull(digits);
    } catch (const std::out_of_range&) {
        return std::numeric_limits<unsigned long long>::max();
    }
}

std::vector<unsigned long long> releaseGroups(const std::string& name)
{
    std::vector<unsigned long long> groups;
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t at = std::min(name.find('.', from), name.size());
        if (at > from)
            groups.push_back(groupValue(name.substr(from, at - from)));
        from = at + 1;
    }
    return groups;
}

// The image must be named exactly QUORVEX.FW: on a file system that tells letter cases
// apart another spelling is another file, and the upgrade uploads this one.
bool imageReadable(const std::filesystem::path& release)
{
    const auto image = release / "QUORVEX.FW";
    std::error_code error;
    return std::filesystem::is_regular_file(image, error) &&
           std::ifstream(image, std::ios::binary).good();
}

} // namespace

bool releaseLess(const std::string& a, const std::string& b)
{
    return releaseGroups(a) < releaseGroups(b);
}

ReleaseChoices firmwareReleaseChoices(const std::filesystem::path& folder)
{
    ReleaseChoices result;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!std::regex_match(name, kReleaseName))
            result.errors.push_back("pduReleases: Ignoring invalid firmware version: " + name);
        else if (!imageReadable(entry.path()))
            result.errors.push_back(
                "pduReleases: Ignoring directory " + name +
                " that has an inacessible QUORVEX.FW file: the file is either missing, or is "
                "stored on a case-comparing file system and the filename is not exactly "
                "QUORVEX.FW.)");
        else
            names.push_back(name);
    }
    std::stable_sort(names.begin(), names.end(), releaseLess);
    for (const auto& name : names)
        result.choices.push_back(kReleasePrefix + name);
    return result;
}

} // namespace ostrel::window
