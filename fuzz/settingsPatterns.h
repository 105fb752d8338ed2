// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The regular expressions the window's settings file and device lines were read with,
// kept as the reference the plain readers are checked against. Their matcher recurses
// per character and backtracks: for short texts only. Built without the fuzzer's coverage
// instrumentation, which would only measure the standard library's matcher.
#pragma once

#include "window/deviceLines.h"
#include "window/settingsFile.h"

#include <optional>
#include <string>

namespace ostrel::fuzz {

[[nodiscard]] std::optional<window::DeviceLine> patternDeviceLine(const std::string& line);

// The file as the patterns read it: the settings found, or the first line they refuse.
[[nodiscard]] window::SettingsRead patternRead(const std::string& text);

} // namespace ostrel::fuzz
