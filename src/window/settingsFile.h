// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's settings file: one "'#<key>','<value>'" line per setting in a fixed
// order, then the device list lines. The password is never written, but read when a
// file holds one. Text in, text out: no widgets and no files here; safe from any thread.
//
// Settings added since (the run options) are written only when set, each as a line
// "'#SelectedLBT','#<key>','<value>'" just before the SelectedLBT line. A reader that
// does not know them reads such a line as a SelectedLBT value, which the real SelectedLBT
// line right after it replaces: the file still reads as before, where an unknown key
// would stop the reading of the whole file. This reader passes over additions it does not
// know in the same way.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::window {

// The window values a settings file holds.
struct SettingsValues
{
    std::string configFileVersion;
    std::string configFileSchema;
    std::string userName;
    std::string password;
    std::string fwVersion;
    std::string snmpV2Com;
    std::string addIp;
    std::string startIp;
    std::string endIp;
    std::string selectedIni;
    std::string selectedLbt;
    // Additions; empty: not set.
    std::string canary;
    std::string maxFail;
    std::string workers;

    bool operator==(const SettingsValues&) const = default;
};

struct SettingKey
{
    const char* key;
    std::string SettingsValues::*value;
    bool written; // false: read when present, never written (the password)
};

// The settings in file order.
[[nodiscard]] const std::array<SettingKey, 11>& configFileElements();
// The additions, in the order they are written.
[[nodiscard]] const std::array<SettingKey, 3>& additionalElements();

inline constexpr const char* kConfigFileSchema = "1";

// The whole file: the settings but the password, then every device line with any line
// breaks inside it removed; each line ends with "\n".
[[nodiscard]] std::string settingsFileText(const SettingsValues& values,
                                           const std::vector<std::string>& deviceLines);

// A file that could be read in full: the settings found (the others empty) and the
// device lines, each with the status ready.
struct SettingsFile
{
    SettingsValues values;
    std::vector<std::string> deviceLines;
};

// The first line that is neither a known setting nor a device line.
struct SettingsFileError
{
    int lineNumber;   // from 1
    std::string line; // without its line end
};

struct SettingsRead
{
    std::optional<SettingsFile> file; // set when every line was understood
    std::optional<SettingsFileError> error;
};

[[nodiscard]] SettingsRead readSettingsText(const std::string& text);

} // namespace ostrel::window
