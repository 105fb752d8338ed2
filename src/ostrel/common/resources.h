// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Where the program finds the files it ships with: the folder "files" inside the
// resource directory, which is the directory of the running executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

[[nodiscard]] std::filesystem::path executablePath();
[[nodiscard]] std::filesystem::path resourceDirectory();
// resourceDirectory()/files/<name>
[[nodiscard]] std::filesystem::path resourcePath(const std::string& name);
// The whole file, or empty when it cannot be read.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& path);

} // namespace ostrel
