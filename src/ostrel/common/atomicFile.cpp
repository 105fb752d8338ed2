// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/atomicFile.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::utils {
namespace {

namespace fs = std::filesystem;

// The file a write to `path` must replace: the target of a symbolic link, else the path.
fs::path replacedFile(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)))
        return path;
    fs::path target = fs::weakly_canonical(path, ec);
    return ec ? path : target;
}

// Gives the new file the old one's owner and mode; a new file gets `newFileMode`. Owner
// changes that this user may not make are skipped: the mode still holds.
bool copyOwnerAndMode(int fd, const fs::path& target, mode_t newFileMode)
{
    struct stat old
    {};
    if (stat(target.c_str(), &old) != 0)
        return fchmod(fd, newFileMode) == 0;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && geteuid() == 0)
        return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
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

bool replaceFileContents(const fs::path& path, std::string_view text, mode_t newFileMode)
{
    const fs::path target = replacedFile(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && copyOwnerAndMode(fd, target, newFileMode) && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    if (ok)
        error = errno;
    std::remove(temp.c_str());
    errno = error;
    return false;
}

bool rewriteFileInPlace(const fs::path& path, std::string_view text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    const int error = errno;
    ok = (close(fd) == 0) && ok;
    if (!ok)
        errno = error;
    return ok;
}

} // namespace ostrel::utils
