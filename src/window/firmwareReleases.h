// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The firmware release choices of the window: the folders of pduReleases whose names
// are releases and that hold a readable QUORVEX.FW, in ascending release order. Reads
// the folder on every call; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::window {

inline constexpr const char* kReleasePrefix = "PDU: ";

struct ReleaseChoices
{
    std::vector<std::string> choices; // "PDU: <release>", lowest first
    std::vector<std::string> errors;  // one line per entry left out, for the application log
};

[[nodiscard]] ReleaseChoices firmwareReleaseChoices(const std::filesystem::path& folder);

// True when `a` is a lower release than `b`: digit groups compared as numbers from the
// left, empty groups skipped, a name that starts the other first.
[[nodiscard]] bool releaseLess(const std::string& a, const std::string& b);

} // namespace ostrel::window
