// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The simulator's own firmware image format and release-number order. An image is
// one text header followed by filler bytes up to the requested size:
//     OSTREL-PDUSIM-IMAGE 1\n
//     version=3.2.0\n
//     \n
// The header fits in the first 256 bytes; everything after it is ignored. Pure
// functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::sim {

inline constexpr std::size_t kImageHeaderLimit = 256;

// The header of an image naming `version`.
std::string imageHeader(const std::string& version);

// Writes an image of exactly `size` bytes. Returns an error text, or nothing on success:
// the version must be a dotted release number and the size must hold the header.
std::optional<std::string> writeImage(const std::string& version, std::uintmax_t size,
                                      const std::filesystem::path& out);

// The version an image names, read from its first bytes (at least the header; more is
// fine). Nothing when the bytes are not an image of this format.
std::optional<std::string> imageVersion(const std::string& leadingBytes);

// True for dotted numbers such as "3.2.0" or "2.3.27".
bool isReleaseNumber(const std::string& text);

// Orders dotted release numbers number by number from the left, a missing number
// counting as 0: negative, zero or positive as a is below, equal to or above b. Texts
// that are not release numbers order as all zeros.
int compareVersions(const std::string& a, const std::string& b);

} // namespace ostrel::sim
