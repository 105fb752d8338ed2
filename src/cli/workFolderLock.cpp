// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/workFolderLock.h"

#include "ostrel/common/consoleOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ostrel::cmdline {

namespace {

namespace fs = std::filesystem;

// The kind of failure with which a folder that takes no new file refuses one.
bool takesNoNewFile(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// The process id written in the lock file, or empty.
std::string holderOf(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[24] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::string digits;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        digits += text[i];
    return digits;
}

std::string heldLine(const fs::path& file)
{
    const std::string holder = holderOf(file);
    return "Error: another run of the tool is working in this folder (" +
           (holder.empty() ? std::string("its process id is not known") : "process " + holder) +
           "); try again once it has ended";
}

std::string cannotLock(const fs::path& file, const std::string& why)
{
    return "Error: the working folder cannot be locked: " + file.string() + " " + why;
}

// The lock file opened, never through a link or as a special file; a folder that takes
// no new file is opened itself. -1 with `problem` set when neither can be.
int openLockFile(const fs::path& folder, const fs::path& file, std::string& problem)
{
    struct stat info
    {};
    if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        problem = cannotLock(file, "is not a regular file");
        return -1;
    }
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && takesNoNewFile(errno) && ::lstat(file.c_str(), &info) != 0)
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        problem = cannotLock(file, std::string("cannot be opened: ") + std::strerror(errno));
    return fd;
}

std::mutex g_holdLock;
std::optional<FolderLock> g_held;
int g_holds = 0;

} // namespace

std::optional<FolderLock> FolderLock::take(const fs::path& folder, std::string& problem)
{
    const fs::path file = folder / kWorkFolderLockFile;
    const int fd = openLockFile(folder, file, problem);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        ::close(fd);
        problem = cannotLock(file, "is not a regular file");
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        problem = error == EWOULDBLOCK
                      ? heldLine(file)
                      : cannotLock(file, std::string("cannot be locked: ") + std::strerror(error));
        return std::nullopt;
    }
    FolderLock lock(fd, S_ISREG(info.st_mode));
    if (lock.m_keepsProcessId) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0)
            lock.m_keepsProcessId = false; // the lock holds all the same
    }
    return lock;
}

FolderLock::FolderLock(int fd, bool keepsProcessId) : m_fd(fd), m_keepsProcessId(keepsProcessId) {}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_keepsProcessId(other.m_keepsProcessId)
{}

FolderLock::~FolderLock()
{
    if (m_fd < 0)
        return;
    // An ended run's process id would name the wrong process to the next one refused.
    if (m_keepsProcessId)
        (void)::ftruncate(m_fd, 0);
    ::close(m_fd);
}

WorkFolderHold::WorkFolderHold(WorkFolderHold&& other) noexcept
    : m_active(std::exchange(other.m_active, false))
{}

WorkFolderHold::~WorkFolderHold()
{
    if (!m_active)
        return;
    std::lock_guard lock(g_holdLock);
    if (--g_holds == 0)
        g_held.reset();
}

std::optional<WorkFolderHold> holdWorkFolder()
{
    std::lock_guard lock(g_holdLock);
    if (g_holds == 0) {
        std::string problem;
        std::optional<FolderLock> taken = FolderLock::take(".", problem);
        if (!taken) {
            utils::myPrint(problem, true);
            return std::nullopt;
        }
        g_held.emplace(std::move(*taken));
    }
    ++g_holds;
    return WorkFolderHold();
}

} // namespace ostrel::cmdline
