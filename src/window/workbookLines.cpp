// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/workbookLines.h"

#include "logical_build_tool/parseOstrelCsv.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/fileAccess.h"

#include <fmt/format.h>

#include <set>

#include <arpa/inet.h>

namespace ostrel::window {

namespace {

bool isIpAddress(const std::string& text)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

std::set<std::string> addressesOf(const Lines& lines)
{
    std::set<std::string> addresses;
    for (const auto& line : lines)
        if (const auto device = parseDeviceLine(line))
            addresses.insert(device->address);
    return addresses;
}

// Why the workbook cannot be read at all; empty when it can.
std::string unreadable(const std::string& workbook)
{
    if (workbook.empty())
        return "No config.csv is chosen: choose the workbook with Select config.csv... first.";
    const utils::OpenedFile file = utils::openInputFile(workbook, utils::kWorkbookMaxBytes);
    if (file.opened())
        return "";
    if (file.missing) {
        std::string line = "config.csv file does not exist: " + workbook;
        appLog()->error(line);
        return line;
    }
    return "config.csv file cannot be read: " + file.error;
}

} // namespace

WorkbookLines workbookDeviceLines(const std::string& workbook)
{
    if (std::string problem = unreadable(workbook); !problem.empty())
        return {std::nullopt, problem};
    const auto cabinets = lbt::getCsvCabinetNumber(workbook);
    if (cabinets.status != 0) {
        const std::string line = "Error parsing the Cabinet Number row of the config.CSV file";
        appLog()->error(line);
        return {std::nullopt, line};
    }
    Lines lines;
    for (const auto& cabinet : cabinets.value) {
        bool converted = false;
        try {
            converted = lbt::convertCSVtoJSONPlain(workbook, cabinet.column).has_value();
        } catch (const lbt::WorkbookError&) {
        }
        if (!converted)
            appLog()->error(
                fmt::format("Could not parse the config.CSV file, column {}.", cabinet.column));
        else if (isIpAddress(cabinet.text))
            lines.push_back(deviceLine(cabinet.text, command_types[2], "ready"));
    }
    return {std::move(lines), ""};
}

DeviceList addressesDropped(const Lines& current, const Lines& replacement)
{
    const std::set<std::string> kept = addressesOf(replacement);
    std::set<std::string> named;
    DeviceList dropped;
    for (const auto& line : current) {
        const auto device = parseDeviceLine(line);
        const std::string address = device ? device->address : line;
        if (!kept.contains(address) && named.insert(address).second)
            dropped.push_back(address);
    }
    return dropped;
}

} // namespace ostrel::window
