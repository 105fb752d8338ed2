// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's settings file: a file reads as the regular expressions its lines were
// always read with read it (checked on lines short enough for the standard library's
// matcher), a file that reads in full, written again, reads as the same settings (the
// password, never written, aside) and device lines, and a refused file names its line.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "window/deviceLines.h"
#include "window/settingsFile.h"

#include <regex>
#include <sstream>

namespace ostrel::fuzz {

namespace {

using namespace window;

// The standard library's matcher recurses per character; beyond this it may overflow.
constexpr std::size_t kPatternLineLimit = 200;

const std::regex& settingPattern()
{
    static const std::regex pattern("'#([^,]*)','(.*)'");
    return pattern;
}

const std::regex& devicePattern()
{
    static const std::regex pattern(
        "([^,].*)(,'(upgrade|conf.ini|config.csv)','(ready|PASS|FAIL)')");
    return pattern;
}

void checkDeviceLine(const std::string& line)
{
    std::smatch m;
    const auto device = parseDeviceLine(line);
    if (!std::regex_search(line, m, devicePattern())) {
        require(!device, "a device line that the pattern does not match");
        return;
    }
    require(device && device->address == m[1].str() && device->suffix == m[2].str() &&
                device->command == m[3].str() && device->status == m[4].str(),
            "a device line read otherwise than the pattern reads it");
}

// The file as the patterns read it: the settings found, or the first line they refuse.
SettingsRead patternRead(const std::string& text)
{
    SettingsFile file;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        bool understood = false;
        if (std::regex_search(line, m, settingPattern())) {
            for (const auto& element : configFileElements())
                if (m[1].str() == element.key) {
                    file.values.*element.value = m[2].str();
                    understood = true;
                }
        } else if (std::regex_search(line, m, devicePattern())) {
            file.deviceLines.push_back(deviceLine(m[1].str(), m[3].str(), "ready"));
            understood = true;
        }
        if (!understood)
            return {std::nullopt, SettingsFileError{number, line}};
    }
    return {std::move(file), std::nullopt};
}

bool sameRead(const SettingsRead& a, const SettingsRead& b)
{
    if (a.error || b.error)
        return a.error && b.error && a.error->lineNumber == b.error->lineNumber &&
               a.error->line == b.error->line;
    return a.file->values == b.file->values && a.file->deviceLines == b.file->deviceLines;
}

bool shortLines(const std::string& text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > kPatternLineLimit)
            return false;
    return true;
}

void checkRoundTrip(const SettingsFile& file)
{
    for (const auto& line : file.deviceLines)
        if (line.find_first_of("\r\n") != std::string::npos)
            return; // written without its line ends, by design: it is another line then
    SettingsValues values = file.values;
    const std::string written = settingsFileText(values, file.deviceLines);
    const SettingsRead again = readSettingsText(written);
    require(again.file.has_value(), "a written settings file is refused");
    values.password.clear();
    require(again.file->values == values, "the settings do not read back as written");
    require(again.file->deviceLines == file.deviceLines,
            "the device lines do not read back as written");
}

} // namespace

int fuzzOneSettingsFile(const std::uint8_t* data, std::size_t size)
{
    const std::string text(asText(data, size));
    const SettingsRead read = readSettingsText(text);
    require(read.file.has_value() != read.error.has_value(), "neither a file nor an error");
    if (shortLines(text)) {
        require(sameRead(read, patternRead(text)), "the file read otherwise than the patterns");
        for (const auto line : records(text, '\n'))
            checkDeviceLine(std::string(line));
    }
    if (read.error) {
        require(read.error->lineNumber >= 1 && text.find(read.error->line) != std::string::npos,
                "the refused line is not in the file");
        return 0;
    }
    checkRoundTrip(*read.file);
    return 0;
}

} // namespace ostrel::fuzz
