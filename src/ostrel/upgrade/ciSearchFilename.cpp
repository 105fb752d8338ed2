// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/ciSearchFilename.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>
#include <vector>

namespace ostrel::upgrade {

namespace fs = std::filesystem;

namespace {

// Resolves a path one component at a time, from its root down, against the names really on disk.
// Each component is looked up in the folder found so far, so a corrected folder name is used for
// the next lookup.
bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Sorted because a directory is listed in no fixed order; with two names that differ in case, the
// same one is picked each time. An unreadable folder gives no names.
std::vector<std::string> entryNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The entry of `folder` that stands for `component`; absent when none matches.
std::optional<std::string> matchingEntry(const fs::path& folder, const std::string& component)
{
    std::error_code error;
    if (fs::exists(folder / component, error))
        return component;
    for (const std::string& name : entryNames(folder))
        if (equalIgnoringCase(name, component))
            return name;
    return std::nullopt;
}

} // namespace

fs::path firmwareImagePath(const std::string& version)
{
    return fs::path("pduReleases") / version / "QUORVEX.FW";
}

bool firmwareImageIsFile(const std::string& version)
{
    std::error_code error;
    return fs::is_regular_file(ciSearchFilename(firmwareImagePath(version)), error);
}

fs::path ciSearchFilename(const fs::path& filename)
{
    fs::path found = filename.root_path();
    for (const fs::path& part : filename.relative_path()) {
        const std::string component = part.string();
        // Directory listings leave out "." and "..", and a trailing slash yields an empty
        // component, so these are passed on without a lookup.
        if (component.empty() || component == "." || component == "..") {
            found /= part;
            continue;
        }
        // A relative path starts with nothing found, and an empty path cannot be listed.
        const fs::path folder = found.empty() ? fs::path(".") : found;
        const auto entry = matchingEntry(folder, component);
        if (!entry)
            return filename;
        found /= *entry;
    }
    return found;
}

} // namespace ostrel::upgrade
