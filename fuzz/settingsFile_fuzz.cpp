// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's settings file: a file reads as the regular expressions its lines were
// always read with read it (checked on files short enough for the standard library's
// matcher), a file that reads in full, written again, reads as the same settings (the
// password, never written, aside) and device lines, and a refused file names its line.

#include "fuzzSupport.h"
#include "fuzzTargets.h"
#include "settingsPatterns.h"

#include "window/deviceLines.h"
#include "window/settingsFile.h"

namespace ostrel::fuzz {

namespace {

using namespace window;

// The standard library's matcher recurses per character and backtracks from every start:
// the patterns are compared on short files only, which keeps the target fast.
constexpr std::size_t kPatternTextLimit = 512;

void checkDeviceLine(const std::string& line)
{
    const auto device = parseDeviceLine(line);
    const auto expected = patternDeviceLine(line);
    require(device.has_value() == expected.has_value(),
            "a device line that the pattern reads otherwise");
    if (device)
        require(device->address == expected->address && device->suffix == expected->suffix &&
                    device->command == expected->command && device->status == expected->status,
                "a device line read otherwise than the pattern reads it");
}

bool sameRead(const SettingsRead& a, const SettingsRead& b)
{
    if (a.error || b.error)
        return a.error && b.error && a.error->lineNumber == b.error->lineNumber &&
               a.error->line == b.error->line;
    return a.file->values == b.file->values && a.file->deviceLines == b.file->deviceLines;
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
    if (text.size() <= kPatternTextLimit) {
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
