// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "settingsPatterns.h"

#include <regex>
#include <sstream>

namespace ostrel::fuzz {

namespace {

// Reads settings text line by line through two regular expressions and returns either the whole
// file or the first line it cannot place. A line is tried as a setting first and as a device line
// only if that pattern finds nothing, so a setting with an unknown key is refused. Both patterns
// search, so a match may sit inside a longer line.
const std::regex& settingPattern()
{
    static const std::regex pattern("'#([^,]*)','(.*)'");
    return pattern;
}

const std::regex& devicePattern()
{
    // The greedy .* makes the last ending in the line count when there are several.
    static const std::regex pattern(
        "([^,].*)(,'(upgrade|conf.ini|config.csv)','(ready|PASS|FAIL)')");
    return pattern;
}

} // namespace

std::optional<window::DeviceLine> patternDeviceLine(const std::string& line)
{
    std::smatch m;
    if (!std::regex_search(line, m, devicePattern()))
        return std::nullopt;
    return window::DeviceLine{m[1].str(), m[2].str(), m[3].str(), m[4].str()};
}

window::SettingsRead patternRead(const std::string& text)
{
    window::SettingsFile file;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        bool understood = false;
        if (std::regex_search(line, m, settingPattern())) {
            for (const auto& element : window::configFileElements())
                if (m[1].str() == element.key) {
                    // A key given twice keeps its later value.
                    file.values.*element.value = m[2].str();
                    understood = true;
                }
        } else if (auto device = patternDeviceLine(line)) {
            file.deviceLines.push_back(
                window::deviceLine(device->address, device->command, "ready"));
            understood = true;
        }
        if (!understood)
            return {std::nullopt, window::SettingsFileError{number, line}};
    }
    return {std::move(file), std::nullopt};
}

} // namespace ostrel::fuzz
