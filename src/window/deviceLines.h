// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's device list lines, "<address>,'<command>','<status>'", and the pure rules
// over them: reading a line, generating addresses, the load hook's choice and order of
// addresses, and the marking of lines after a run. No widgets, no files; safe from any
// thread.
#pragma once

#include "ostrel/common/deviceTable.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::window {

using utils::DeviceList;
using Lines = std::vector<std::string>;

// The operations' command words; the position is the operation number.
inline constexpr std::array<const char*, 3> command_types = {"upgrade", "conf.ini", "config.csv"};
// The window's operations by their operation numbers, which the log lines show.
enum class UpgradeType { Upgrade = 0, ConfIni = 1, ConfigCsv = 2 };
inline constexpr const char* kDefaultSuffix = ",'upgrade','ready'";

struct DeviceLine
{
    std::string address; // the longest text before a matching suffix, not starting with ','
    std::string suffix;  // ,'<command>','<status>'
    std::string command;
    std::string status; // ready, PASS or FAIL
};

// The line read with the device pattern (searched anywhere in the line); unset when
// the line holds no device.
[[nodiscard]] std::optional<DeviceLine> parseDeviceLine(const std::string& line);
// "<address>,'<command>','<status>'"
[[nodiscard]] std::string deviceLine(const std::string& address, const std::string& command,
                                     const std::string& status);

// The start address and the count - 1 addresses after it, IPv4 or IPv6, in the form the
// system writes them; empty when the start is not an address.
[[nodiscard]] Lines generatedAddresses(const std::string& start, std::size_t count);

// The addresses in numeric order: the text up to the first comma, split at colons
// (hexadecimal groups) or else at dots (decimal groups), compared group by group, a
// sequence that starts a longer one first. A group that is not a number sorts after the
// numbers, by its text; equal keys keep their order.
[[nodiscard]] DeviceList sortedAddresses(DeviceList addresses);

// What the load hook hands the bulk command: the address of each line, in list order,
// skipping lines of `command` already PASSed and addresses already taken; sorted when
// asked. `notes` gets the debug lines ("SKIP: ...", "DEDUPE: ...").
[[nodiscard]] DeviceList addressesToWorkOn(const Lines& lines, const std::string& command,
                                           bool sort, Lines* notes = nullptr);

struct LineCount
{
    std::size_t lines = 0;         // N
    std::size_t passedCommand = 0; // S: lines of the command marked PASS
};
[[nodiscard]] LineCount countLines(const Lines& lines, const std::string& command);

// The lines after a run of `command`: a line whose address passed becomes PASS, one
// that failed FAIL (passed wins), the others stay as they are.
[[nodiscard]] Lines markedLines(const Lines& lines, const std::string& command,
                                const DeviceList& failed, const DeviceList& passed);

} // namespace ostrel::window
