// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The Help menu's modal windows: a shipped text file shown read-only (documentation,
// licences) and the About window. Built here, shown by the caller through Dialogs.
// Window's thread only.
#pragma once

#include "window/mainWindow.h"
#include "window/windowStart.h"

#include <QDialog>

#include <memory>
#include <string>

namespace ostrel::window {

// "<title> - <APP_NAME> <APP_VER>" over files/<filename> as plain text, read-only, with an
// OK button; a file that cannot be read is named in the text instead.
[[nodiscard]] std::unique_ptr<QDialog> textWindow(Toplevel1& main, const QString& title,
                                                  const std::string& filename);
// The same window over a text the caller has (a run journal).
[[nodiscard]] std::unique_ptr<QDialog> textWindowOf(Toplevel1& main, const QString& title,
                                                    const QString& content);

// The product images (left out when missing), the copyright notice and, on a line of
// its own, the application name, the licence notice and an OK button.
[[nodiscard]] std::unique_ptr<QDialog> aboutWindow(Toplevel1& main, const WindowStart& start);

} // namespace ostrel::window
