// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The check of a release's firmware image against the release folder's SHA256SUMS, the
// list that `sha256sum` writes, before the image goes to any PDU. The parser is pure; the
// check reads files and keeps each image's digest for the process, by path, size and
// modification time. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::upgrade {

// The file beside the images that lists their digests.
inline constexpr const char* kManifestName = "SHA256SUMS";

struct ManifestEntry
{
    std::string digest; // 64 lower-case hex digits
    std::string fileName;
    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct ManifestParse
{
    std::optional<std::vector<ManifestEntry>> entries; // empty when the text is malformed
    std::string problem;                               // which line is wrong, and how
};

// Reads "<64 hex digits>  <name>" (text mode) or "<64 hex digits> *<name>" (binary mode)
// lines; blank lines are passed over, a line end may be CR LF.
[[nodiscard]] ManifestParse parseManifest(std::string_view text);

// The SHA-256 of the file's contents in lower-case hex; absent when it cannot be read.
[[nodiscard]] std::optional<std::string> imageDigest(const std::filesystem::path& path);

// Why the image of `version` must not be uploaded: one line naming the file (not a
// regular file or larger than any image, a digest that differs from the list, a malformed
// list, an image the list does not name, a list that `manifestRequired` and missing). Absent when
// the image may go, including when there is no list and none is required. A missing image is not
// judged here.
[[nodiscard]] std::optional<std::string> imageRejection(const std::string& version,
                                                        bool manifestRequired);

} // namespace ostrel::upgrade
