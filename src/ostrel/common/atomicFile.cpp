// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/atomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::utils {
namespace {

namespace fs = std::filesystem;

FileWrite failed(const fs::path& path, const char* step, int error)
{
    return {false, path.string() + " cannot be " + step + ": " + std::strerror(error), error};
}

// Gives the new file the old one's owner and mode; a new file gets `newFileMode`. Owner
// changes that this user may not make are skipped: the mode still holds.
bool copyOwnerAndMode(int fd, const std::optional<struct stat>& old, mode_t newFileMode)
{
    if (!old)
        return fchmod(fd, newFileMode) == 0;
    if (fchown(fd, old->st_uid, old->st_gid) != 0 && geteuid() == 0)
        return false;
    return fchmod(fd, old->st_mode & 07777) == 0;
}

// Writes the temporary file's content; 0 or the failing step's errno.
int fillTemporary(int fd, std::string_view text, const WriteTarget& target, mode_t newFileMode)
{
    const bool ok =
        writeAll(fd, text) && copyOwnerAndMode(fd, target.existing, newFileMode) && fsync(fd) == 0;
    const int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok)
        return errno;
    return error;
}

} // namespace

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

FileWrite replaceFileContents(const fs::path& path, std::string_view text, LinkRule rule,
                              mode_t newFileMode)
{
    const WriteTarget target = writeTarget(path, rule);
    if (!target.error.empty())
        return {false, target.error, 0};
    const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : ".";
    std::string temp = (folder / ("." + target.path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return failed(path, "replaced (no temporary file beside it)", errno);
    int error = fillTemporary(fd, text, target, newFileMode);
    // rename() replaces the name itself: a link planted there since the check is replaced,
    // never followed.
    if (error == 0 && std::rename(temp.c_str(), target.path.c_str()) == 0)
        return {true, {}, 0};
    if (error == 0)
        error = errno;
    std::remove(temp.c_str());
    return failed(path, "replaced", error);
}

FileWrite rewriteFileInPlace(const fs::path& path, std::string_view text)
{
    const OpenedFile file = openForWriting(path, LinkRule::OwnRegularFile, WriteMode::Rewrite, {});
    if (!file.opened())
        return {false, file.error, file.missing ? ENOENT : 0};
    if (!writeAll(file.fd.get(), text) || fsync(file.fd.get()) != 0)
        return failed(path, "written", errno);
    return {true, {}, 0};
}

} // namespace ostrel::utils
