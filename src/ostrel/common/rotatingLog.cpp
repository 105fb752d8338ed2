// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/rotatingLog.h"

#include "ostrel/common/atomicFile.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::utils {

namespace {

// Another process may rotate the file between our open and our lock, and fill the new one
// before we get its lock; each time we open the file at the name again. Every such turn
// is another writer's progress, so the bound is met only on a file system that fails.
constexpr int kOpenAttempts = 64;

bool lockExclusive(int fd)
{
    int rc = 0;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

bool somethingAt(const std::filesystem::path& path)
{
    struct stat at
    {};
    return lstat(path.c_str(), &at) == 0;
}

} // namespace

std::filesystem::path rotatedLogName(const std::filesystem::path& path, std::size_t index)
{
    return spdlog::sinks::rotating_file_sink<std::mutex>::calc_filename(path.string(), index);
}

RotatingLogFile::RotatingLogFile(std::filesystem::path path, LogRotation rotation,
                                 mode_t createMode)
    : m_path(std::move(path)), m_rotation(rotation), m_createMode(createMode)
{}

OpenedFile RotatingLogFile::openAtName() const
{
    return openForWriting(m_path, LinkRule::OwnRegularFile, WriteMode::Append, m_createMode);
}

std::optional<std::string> RotatingLogFile::open()
{
    OpenedFile file = openAtName();
    if (!file.opened())
        return file.error;
    m_fd = std::move(file.fd);
    return std::nullopt;
}

bool RotatingLogFile::append(std::string_view record)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (!m_fd.valid()) {
            OpenedFile file = openAtName();
            if (file.unfit)
                return false;
            // Otherwise the name may have been between a rotation's rename and the new file.
            m_fd = std::move(file.fd);
            if (!m_fd.valid())
                continue;
        }
        if (!lockExclusive(m_fd.get()))
            return false;
        struct stat now
        {};
        if (fstat(m_fd.get(), &now) != 0 || !stillAtItsName()) {
            m_fd = FileDescriptor(); // closing it lets go of the lock
            continue;
        }
        const auto size = static_cast<std::uintmax_t>(now.st_size);
        if (size > 0 && size + record.size() > m_rotation.maxBytes) {
            rotate();
            continue;
        }
        const bool written = writeAll(m_fd.get(), record);
        (void)flock(m_fd.get(), LOCK_UN);
        return written;
    }
    return false;
}

// The descriptor is still the file at the log's name (through a link the rule allowed).
bool RotatingLogFile::stillAtItsName() const
{
    struct stat open
    {
    }, named{};
    return fstat(m_fd.get(), &open) == 0 && stat(m_path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Under the lock of the current file. When the current file cannot be renamed (its
// rotated name is taken by a folder, say), it is emptied instead, as spdlog's sink does:
// the log loses its older records but stays within its limit.
void RotatingLogFile::rotate()
{
    for (std::size_t index = m_rotation.keptFiles; index > 1; --index) {
        const std::filesystem::path older = rotatedLogName(m_path, index - 1);
        if (somethingAt(older))
            (void)std::rename(older.c_str(), rotatedLogName(m_path, index).c_str());
    }
    if (m_rotation.keptFiles == 0 ||
        std::rename(m_path.c_str(), rotatedLogName(m_path, 1).c_str()) != 0) {
        (void)ftruncate(m_fd.get(), 0);
        (void)flock(m_fd.get(), LOCK_UN);
    }
    m_fd = FileDescriptor();
}

} // namespace ostrel::utils
