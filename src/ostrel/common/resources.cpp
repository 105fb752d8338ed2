// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/resources.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace ostrel {

namespace {
// Finds a shipped file by going from the program's path to its folder, then to the resource
// directory and the name under "files". Nothing is cached, so a program path set later changes the
// next lookup. That path is shared without a lock, so it must be set before other threads read it.
std::filesystem::path& servedProgram()
{
    static std::filesystem::path program;
    return program;
}
} // namespace

void setExecutablePath(std::filesystem::path program)
{
    servedProgram() = std::move(program);
}

std::filesystem::path executablePath()
{
    // Setting an empty path brings back the /proc lookup.
    if (!servedProgram().empty())
        return servedProgram();
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path resourceDirectoryFor(const std::filesystem::path& executableFolder)
{
    std::error_code ec;
    if (std::filesystem::is_directory(executableFolder / "files", ec))
        return executableFolder;
    // From /opt/x/bin this gives /opt/x/share/ostrel-upgrade-tool.
    auto installed = executableFolder.parent_path() / "share" / "ostrel-upgrade-tool";
    if (std::filesystem::is_directory(installed / "files", ec))
        return installed;
    // Neither: the reads fail as they would beside the executable ("UNKNOWN" version).
    return executableFolder;
}

std::filesystem::path resourceDirectory()
{
    return resourceDirectoryFor(executablePath().parent_path());
}

std::filesystem::path resourcePath(const std::string& name)
{
    return resourceDirectory() / "files" / name;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail bit of text, not the bad bit of in, so it yields an empty
    // string.
    if (in.bad())
        return std::nullopt;
    return text.str();
}

} // namespace ostrel
