// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's run options: the canary, the failure limit and the number of PDUs worked
// on at once, which every bulk run the window starts takes into its run settings; their
// dialog; and their form as settings-file text. Window's thread only (the text functions
// are pure).
#pragma once

#include "ostrel/bulk/runSettings.h"

#include <QDialog>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::window {

class Toplevel1;

struct RunOptions
{
    std::size_t canary = 0;  // 0: no canary
    std::size_t maxFail = 0; // 0: no limit
    int workers = 0;         // 0: the operation's own

    bool operator==(const RunOptions&) const = default;
};

// The options in the settings of a run.
void applyRunOptions(const RunOptions& options, bulk::RunSettings& settings);

// One line for the results pane: "Run options: canary 2, failure limit none, PDUs at once 8".
[[nodiscard]] std::string describeRunOptions(const RunOptions& options);

// A settings file's text of one option: empty for its default, else the number.
[[nodiscard]] std::string optionText(std::size_t value);
// The option read back: unset for a text that is not a count in range (0 to `most`).
[[nodiscard]] std::optional<std::size_t> optionValue(const std::string& text, std::size_t most);

// The largest canary and failure limit the dialog offers.
inline constexpr std::size_t kMostCounted = 9999;

// The modal dialog with the three options, started at `current`. Its spin boxes are named
// Spin_Canary, Spin_MaxFail and Spin_Workers.
[[nodiscard]] std::unique_ptr<QDialog> runOptionsWindow(Toplevel1& main, const RunOptions& current);
// What the dialog shows now.
[[nodiscard]] RunOptions runOptionsOf(const QDialog& dialog);

} // namespace ostrel::window
