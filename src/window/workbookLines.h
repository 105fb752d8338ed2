// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The config.csv push's device list, made from its workbook's "Cabinet Number" row, and
// what replacing the window's list by it would drop. Reads the workbook; no widgets; safe
// from any thread.
#pragma once

#include "window/deviceLines.h"

#include <optional>
#include <string>

namespace ostrel::window {

// One line "<address>,'config.csv','ready'" per cabinet whose column converts and whose
// address text is an IP address, in workbook order; unset with `problem` saying why when
// the workbook cannot give a list at all (no file chosen, not readable, its Cabinet
// Number row unreadable). The log gets the errors of each cabinet left out.
struct WorkbookLines
{
    std::optional<Lines> lines;
    std::string problem;
};
[[nodiscard]] WorkbookLines workbookDeviceLines(const std::string& workbook);

// The addresses of the `current` lines that no line of `replacement` holds, each once, in
// list order.
[[nodiscard]] DeviceList addressesDropped(const Lines& current, const Lines& replacement);

} // namespace ostrel::window
