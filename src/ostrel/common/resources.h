// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Where the program finds the files it ships with: the folder "files" inside the
// resource directory. That is the directory of the running executable when it holds a
// folder "files" (a build tree, an unpacked archive), else the installed data folder
// <prefix>/share/ostrel-upgrade-tool, found from the executable's own <prefix>/bin so that
// an unpacked package works wherever it is unpacked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

// The running program, or the one set by setExecutablePath.
[[nodiscard]] std::filesystem::path executablePath();
// In the worker program: the tool it works for. The worker program is installed apart
// from the tool; its shipped files and libraries are still those of the tool. Called once
// at the start, before any other thread exists.
void setExecutablePath(std::filesystem::path program);
[[nodiscard]] std::filesystem::path resourceDirectory();
// The resource directory for an executable in `executableFolder` (resourceDirectory()
// over the running executable's folder).
[[nodiscard]] std::filesystem::path
resourceDirectoryFor(const std::filesystem::path& executableFolder);
// resourceDirectory()/files/<name>
[[nodiscard]] std::filesystem::path resourcePath(const std::string& name);
// The whole file, or empty when it cannot be read.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& path);

} // namespace ostrel
