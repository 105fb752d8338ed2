// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Finding a firmware image on disk whatever the letter case of its folders and name, so
// that a release folder copied from a system that ignores case (quorvex.fw, PDURELEASES)
// is found on one that does not. Reads directories only; safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel::upgrade {

// The image of a release below the working directory: pduReleases/<version>/QUORVEX.FW.
[[nodiscard]] std::filesystem::path firmwareImagePath(const std::string& version);

// Whether that image, found ignoring letter case, is a regular file.
[[nodiscard]] bool firmwareImageIsFile(const std::string& version);

// The path with every component replaced by the directory entry that matches it ignoring
// letter case: an exact match first, otherwise the first matching entry in name order.
// When some component matches no entry, the path is returned as given.
[[nodiscard]] std::filesystem::path ciSearchFilename(const std::filesystem::path& filename);

} // namespace ostrel::upgrade
