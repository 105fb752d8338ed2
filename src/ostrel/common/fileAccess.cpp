// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/fileAccess.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::utils {

namespace {

namespace fs = std::filesystem;

// "a FIFO" and the like, for a file that is not a regular one.
std::string kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "a special file";
}

// The refusal of `path`, where `mode` was found, naming a link's target when a link led
// there.
std::string notRegular(const fs::path& path, mode_t mode)
{
    struct stat at
    {};
    std::error_code error;
    const bool link = lstat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode) && !S_ISLNK(mode);
    const fs::path target = link ? fs::canonical(path, error) : fs::path();
    return path.string() + " is " +
           (link ? "a symbolic link to " + (error ? fs::path("?") : target).string() + ", " : "") +
           kindOf(mode) + ", not a regular file";
}

std::string failedTo(const fs::path& path, const char* what, int error)
{
    return path.string() + " cannot be " + what + ": " + std::strerror(error);
}

OpenedFile refused(std::string error, bool missing = false)
{
    OpenedFile file;
    file.error = std::move(error);
    file.missing = missing;
    return file;
}

OpenedFile unfit(std::string error)
{
    OpenedFile file = refused(std::move(error));
    file.unfit = true;
    return file;
}

std::string tooLarge(const fs::path& path, std::uintmax_t maxBytes)
{
    return path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
}

// What the link at `path` names, as written in it.
std::string linkText(const fs::path& path)
{
    std::array<char, PATH_MAX> text{};
    const ssize_t length = readlink(path.c_str(), text.data(), text.size() - 1);
    return length < 0 ? std::string("?") : std::string(text.data(), static_cast<size_t>(length));
}

// The file at the end of the link at `path` with its status, when the link may be
// followed: a regular file whose owner is `linkOwner`. Otherwise the one-line refusal.
struct LinkTarget
{
    fs::path path;
    struct stat status
    {};
    std::string error;
};

LinkTarget followedLink(const fs::path& path, uid_t linkOwner)
{
    const std::string link = path.string() + " is a symbolic link to ";
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) {
        const int error = errno;
        return {{},
                {},
                link + linkText(path) +
                    (error == ENOENT
                         ? ", which does not exist"
                         : std::string(", which cannot be reached: ") + std::strerror(error))};
    }
    LinkTarget target{real.get(), {}, {}};
    if (lstat(real.get(), &target.status) != 0)
        target.error = link + target.path.string() + ", which cannot be examined";
    else if (!S_ISREG(target.status.st_mode))
        target.error = link + target.path.string() + ", " + kindOf(target.status.st_mode) +
                       ", not a regular file";
    else if (target.status.st_uid != linkOwner)
        target.error = link + target.path.string() + ", a file of another owner (uid " +
                       std::to_string(target.status.st_uid) + ", the link's " +
                       std::to_string(linkOwner) + ")";
    return target;
}

std::string neverThroughALink(const fs::path& path, const char* done)
{
    return path.string() + " is a symbolic link to " + linkText(path) + "; it is never " + done +
           " through a link";
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the regular file that was checked as `checked` at `path`; refused when another
// file took its name meanwhile.
OpenedFile openChecked(const fs::path& path, int flags, const struct stat& checked,
                       const fs::path& shownAs)
{
    FileDescriptor fd(open(path.c_str(), flags | O_NOFOLLOW));
    struct stat opened
    {};
    if (!fd.valid())
        return refused(failedTo(shownAs, "opened", errno));
    if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, checked))
        return refused(shownAs.string() + " was replaced while it was opened");
    OpenedFile file;
    file.fd = std::move(fd);
    return file;
}

// Makes the missing file at `path`; none when something took the name first.
std::optional<OpenedFile> createNew(const fs::path& path, int flags, mode_t mode)
{
    FileDescriptor fd(open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (!fd.valid() && errno == EEXIST)
        return std::nullopt;
    if (!fd.valid())
        return refused(failedTo(path, "created", errno));
    OpenedFile file;
    file.fd = std::move(fd);
    return file;
}

OpenedFile openWritable(const fs::path& path, LinkRule rule, int flags,
                        std::optional<mode_t> createMode)
{
    // A second writer may make the file between the look and the creation.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const WriteTarget target = writeTarget(path, rule);
        if (!target.error.empty())
            return target.unfit ? unfit(target.error) : refused(target.error);
        if (target.existing)
            return openChecked(target.path, flags, *target.existing, path);
        if (!createMode)
            return refused(failedTo(path, "opened", ENOENT), true);
        if (std::optional<OpenedFile> made = createNew(path, flags, *createMode))
            return std::move(*made);
    }
    return refused(path.string() + " keeps changing while it is opened");
}

} // namespace

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        close(m_fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

OpenedFile openForWriting(const fs::path& path, LinkRule rule, WriteMode mode,
                          std::optional<mode_t> createMode)
{
    const int flags =
        O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (mode == WriteMode::Append ? O_APPEND : 0);
    OpenedFile file = openWritable(path, rule, flags, createMode);
    if (file.opened() && mode == WriteMode::Rewrite && ftruncate(file.fd.get(), 0) != 0)
        return refused(failedTo(path, "emptied", errno));
    return file;
}

WriteTarget writeTarget(const fs::path& path, LinkRule rule)
{
    struct stat at
    {};
    if (lstat(path.c_str(), &at) != 0)
        return {path, std::nullopt, errno == ENOENT ? "" : failedTo(path, "examined", errno)};
    if (S_ISLNK(at.st_mode) && rule == LinkRule::Never)
        return {path, std::nullopt, neverThroughALink(path, "written"), true};
    if (S_ISLNK(at.st_mode)) {
        const LinkTarget target = followedLink(path, at.st_uid);
        if (!target.error.empty())
            return {path, std::nullopt, target.error, true};
        return {target.path, target.status, {}};
    }
    if (!S_ISREG(at.st_mode))
        return {path, std::nullopt, notRegular(path, at.st_mode), true};
    return {path, at, {}};
}

OpenedFile openInputFile(const fs::path& path, std::uintmax_t maxBytes, InputLinks links)
{
    // A device is not even opened (opening some has effects); the descriptor's own check
    // below holds against a file swapped in meanwhile.
    struct stat before
    {};
    const auto look = links == InputLinks::Refuse ? &lstat : &stat;
    if (look(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISLNK(before.st_mode))
        return unfit(notRegular(path, before.st_mode));
    const int noFollow = links == InputLinks::Refuse ? O_NOFOLLOW : 0;
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow));
    if (!fd.valid()) {
        if (errno == ELOOP && links == InputLinks::Refuse)
            return unfit(neverThroughALink(path, "read"));
        const int error = errno;
        return refused(failedTo(path, "opened", error), error == ENOENT);
    }
    struct stat status
    {};
    if (fstat(fd.get(), &status) != 0)
        return refused(failedTo(path, "examined", errno));
    if (!S_ISREG(status.st_mode))
        return unfit(notRegular(path, status.st_mode));
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > maxBytes)
        return unfit(tooLarge(path, maxBytes));
    OpenedFile file;
    file.fd = std::move(fd);
    file.size = size;
    return file;
}

InputText readInputFile(const fs::path& path, std::uintmax_t maxBytes, InputLinks links)
{
    OpenedFile file = openInputFile(path, maxBytes, links);
    if (!file.opened())
        return {std::nullopt, file.error, file.missing, file.unfit};
    std::string text;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = read(file.fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {std::nullopt, failedTo(path, "read", errno)};
        if (got == 0)
            return {std::move(text), {}};
        if (text.size() + static_cast<std::size_t>(got) > maxBytes)
            return {std::nullopt, tooLarge(path, maxBytes), false, true};
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

} // namespace ostrel::utils
