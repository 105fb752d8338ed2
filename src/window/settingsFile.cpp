// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/settingsFile.h"

#include "window/deviceLines.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace ostrel::window {

namespace {

const std::regex& settingPattern()
{
    // The value runs to the last quote of the line: values are stored unescaped.
    static const std::regex pattern("'#([^,]*)','(.*)'");
    return pattern;
}

std::string SettingsValues::*memberOf(const std::string& key)
{
    for (const auto& element : configFileElements())
        if (key == element.key)
            return element.value;
    return nullptr;
}

std::string withoutLineBreaks(std::string text)
{
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

// Reads one line into `file`; false when it is neither a known setting nor a device.
bool readLine(const std::string& line, SettingsFile& file)
{
    std::smatch m;
    if (std::regex_search(line, m, settingPattern())) {
        auto member = memberOf(m[1].str());
        if (!member)
            return false;
        file.values.*member = m[2].str();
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

std::string settingsFileText(const SettingsValues& values,
                             const std::vector<std::string>& deviceLines)
{
    std::string text;
    for (const auto& element : configFileElements())
        if (element.written)
            text += "'#" + std::string(element.key) + "','" + values.*element.value + "'\n";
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
