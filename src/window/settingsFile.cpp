// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/settingsFile.h"

#include "window/deviceLines.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string_view>

namespace ostrel::window {

namespace {

struct Setting
{
    std::string key;
    std::string value;
};

// A setting line is read as the pattern '#([^,]*)','(.*)' has always read it, searched
// anywhere in the line, but without a regular expression engine: the standard library's
// recurses once per character and overflows the stack on a long line. The key runs to the
// first comma after "'#"; the value runs to the last quote before a line end (values are
// stored unescaped, and '.' is any character but CR and LF). The leftmost "'#" that gives
// both wins. What each start found is kept for the starts after it, so a long line is read
// in linear time.
std::optional<Setting> settingOf(const std::string& line)
{
    std::size_t comma = std::string::npos;       // the first comma at or after start + 2
    std::size_t failedComma = std::string::npos; // a comma whose value has no closing quote
    std::size_t runStart = 0;                    // [runStart, runEnd): no line end inside
    std::size_t runEnd = 0;
    std::size_t lastQuote = std::string::npos; // the last quote before runEnd
    for (std::size_t start = line.find("'#"); start != std::string::npos;
         start = line.find("'#", start + 1)) {
        if (comma == std::string::npos || comma < start + 2)
            comma = line.find(',', start + 2);
        if (comma == std::string::npos)
            return std::nullopt; // no later start has a comma either
        if (comma < start + 3 || line[comma - 1] != '\'' || comma + 1 >= line.size() ||
            line[comma + 1] != '\'' || comma == failedComma)
            continue;
        const std::size_t value = comma + 2;
        if (value < runStart || value >= runEnd) {
            runStart = value;
            runEnd = std::min(line.find_first_of("\r\n", value), line.size());
            lastQuote = line.rfind('\'', runEnd - 1);
        }
        if (lastQuote == std::string::npos || lastQuote < value) {
            failedComma = comma;
            continue;
        }
        return Setting{line.substr(start + 2, comma - 1 - (start + 2)),
                       line.substr(value, lastQuote - value)};
    }
    return std::nullopt;
}

// The setting whose real line follows the additions' lines, which carry its key.
constexpr const char* kCarrierKey = "SelectedLBT";

template <std::size_t N>
std::string SettingsValues::*memberIn(const std::array<SettingKey, N>& elements,
                                      const std::string& key)
{
    for (const auto& element : elements)
        if (key == element.key)
            return element.value;
    return nullptr;
}

// An addition's "#<key>','<value>" as it stands in its carrier's value.
std::optional<Setting> additionOf(const std::string& carried)
{
    const std::size_t end = carried.find("','");
    if (carried.size() < 2 || carried[0] != '#' || end == std::string::npos || end < 2 ||
        !std::all_of(carried.begin() + 1, carried.begin() + static_cast<std::ptrdiff_t>(end),
                     [](unsigned char c) { return std::isalpha(c) != 0; }))
        return std::nullopt;
    return Setting{carried.substr(1, end - 1), carried.substr(end + 3)};
}

std::string settingLine(const std::string& key, const std::string& value)
{
    return "'#" + key + "','" + value + "'\n";
}

std::string withoutLineBreaks(std::string text)
{
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

// Reads one line into `file`; false when it is neither a known setting nor a device.
bool readLine(const std::string& line, SettingsFile& file)
{
    if (auto setting = settingOf(line)) {
        if (setting->key == kCarrierKey) {
            if (auto addition = additionOf(setting->value)) {
                if (auto member = memberIn(additionalElements(), addition->key))
                    file.values.*member = std::move(addition->value);
                return true;
            }
        }
        auto member = memberIn(configFileElements(), setting->key);
        if (!member)
            return false;
        file.values.*member = std::move(setting->value);
        return true;
    }
    if (auto device = parseDeviceLine(line)) {
        file.deviceLines.push_back(deviceLine(device->address, device->command, "ready"));
        return true;
    }
    return false;
}

} // namespace

const std::array<SettingKey, 11>& configFileElements()
{
    static const std::array<SettingKey, 11> elements{{
        {"ConfigFileVersion", &SettingsValues::configFileVersion, true},
        {"ConfigFileSchema", &SettingsValues::configFileSchema, true},
        {"UserName", &SettingsValues::userName, true},
        {"Password", &SettingsValues::password, false},
        {"FWVersion", &SettingsValues::fwVersion, true},
        {"SNMPv2Com", &SettingsValues::snmpV2Com, true},
        {"AddIP", &SettingsValues::addIp, true},
        {"StartIP", &SettingsValues::startIp, true},
        {"EndIP", &SettingsValues::endIp, true},
        {"SelectedINI", &SettingsValues::selectedIni, true},
        {"SelectedLBT", &SettingsValues::selectedLbt, true},
    }};
    return elements;
}

const std::array<SettingKey, 3>& additionalElements()
{
    static const std::array<SettingKey, 3> elements{{
        {"Canary", &SettingsValues::canary, true},
        {"MaxFail", &SettingsValues::maxFail, true},
        {"Workers", &SettingsValues::workers, true},
    }};
    return elements;
}

std::string settingsFileText(const SettingsValues& values,
                             const std::vector<std::string>& deviceLines)
{
    std::string text;
    for (const auto& element : configFileElements()) {
        if (element.key == std::string_view(kCarrierKey))
            for (const auto& addition : additionalElements())
                if (!(values.*addition.value).empty())
                    text += settingLine(kCarrierKey, "#" + std::string(addition.key) + "','" +
                                                         values.*addition.value);
        if (element.written)
            text += settingLine(element.key, values.*element.value);
    }
    for (const auto& line : deviceLines)
        text += withoutLineBreaks(line) + "\n";
    return text;
}

SettingsRead readSettingsText(const std::string& text)
{
    SettingsFile file;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!readLine(line, file))
            return {std::nullopt, SettingsFileError{number, line}};
    }
    return {std::move(file), std::nullopt};
}

} // namespace ostrel::window
