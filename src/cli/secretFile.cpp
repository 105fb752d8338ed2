// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/secretFile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::cmdline {

namespace {

// A password or community is one short line; the rest of a longer file is not read.
constexpr std::size_t kMostRead = 4096;

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

std::string firstLine(int fd)
{
    std::string text;
    std::array<char, 512> buffer{};
    while (text.size() < kMostRead && text.find('\n') == std::string::npos) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

SecretRead refused(const std::string& what, const std::string& path, const std::string& why)
{
    return {std::nullopt, "Error: the " + what + " file " + path + " " + why};
}

} // namespace

SecretRead readSecretFile(const std::string& path, const std::string& what)
{
    // O_NOFOLLOW: a link could lead to a file whose mode says nothing of who reads the
    // link's target; O_NONBLOCK: a FIFO must not hang the open.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return refused(what, path,
                       errno == ELOOP ? "is a symbolic link"
                                      : std::string("cannot be opened: ") + std::strerror(errno));
    struct stat status
    {};
    if (::fstat(fd.get(), &status) != 0)
        return refused(what, path, std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refused(what, path, "is not a regular file");
    if ((status.st_mode & (S_IRWXG | S_IRWXO) & ~(S_IXGRP | S_IXOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return refused(what, path,
                       std::string("may be read or written by others than its owner (mode ") +
                           mode + "); make it 0600");
    }
    std::string secret = firstLine(fd.get());
    if (secret.empty())
        return refused(what, path, status.st_size == 0 ? "is empty" : "has an empty first line");
    return {std::move(secret), {}};
}

std::optional<std::string> takePasswordFromEnvironment()
{
    static const std::optional<std::string> taken = [] {
        std::optional<std::string> value;
        if (char* text = std::getenv(kPasswordVariable); text && *text) {
            value = text;
            // /proc/PID/environ shows the block the process started with, whatever
            // unsetenv does to the list: the value is wiped where it lies.
            std::memset(text, 0, std::strlen(text));
        }
        ::unsetenv(kPasswordVariable);
        return value;
    }();
    return taken;
}

} // namespace ostrel::cmdline
