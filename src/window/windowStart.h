// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's entry for start-up: what start-up hands the window and the call that runs
// it. Free of Qt, so that start-up needs no Qt header. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace ostrel::window {

// What the window takes from start-up: its options and the application's identity.
struct WindowStart
{
    bool demo = false;
    bool allowDowngrade = false;
    std::string appName;    // the application name
    std::string appVersion; // the version text
    std::string copyrightNotice;
    std::string licenceNotice;
};

// Whether the window system can be reached: an X display that accepts a connection, or
// a Qt platform chosen in QT_QPA_PLATFORM that needs none (offscreen, vnc, ...). When
// not, `reason` says why.
[[nodiscard]] bool windowSystemReachable(std::string& reason);

// A modal OK/Cancel warning shown before the window exists (start-up's question about the
// operator's SSH library): true for OK, false for any other answer, unset when the window
// system cannot be reached.
[[nodiscard]] std::optional<bool> askOkCancelBeforeTheWindow(const std::string& title,
                                                             const std::string& text);

// Builds the main window and runs the event loop until the window is closed; returns
// the exit status (0).
[[nodiscard]] int runMainWindow(int argc, char** argv, const WindowStart& start);

} // namespace ostrel::window
