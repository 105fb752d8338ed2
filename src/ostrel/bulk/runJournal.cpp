// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/runJournal.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::bulk {

namespace {

// gmtime_r fills the caller's own struct, so threads writing at the same time do not share
// gmtime's static buffer.
std::tm utcNow(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

// The name resolves to one second, so two runs of one operation can get the same stem; create
// tells them apart by suffix.
std::string fileStem()
{
    return fmt::format("{:%Y%m%dT%H%M%SZ}", utcNow(std::chrono::system_clock::now()));
}

// The folder for the journals, made private when this call makes it. An existing folder
// is used as it is, but never through a symbolic link.
bool prepareFolder(const std::filesystem::path& folder, std::string& error)
{
    if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat info
        {};
        // EEXIST is also reported for a plain file or a link. lstat looks at the entry itself, so
        // a link to a folder fails the S_ISDIR test.
        if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
        error = folder.string() + " is not a folder";
        return false;
    }
    error = "cannot make the folder " + folder.string() + ": " + std::strerror(errno);
    return false;
}

} // namespace

// Only the exact value "off" switches journals off; an unset variable or other text leaves them
// on.
bool journalsEnabled()
{
    const char* value = std::getenv("OSTREL_RUN_JOURNAL");
    return value == nullptr || std::string(value) != "off";
}

std::string utcTimeText()
{
    return utcTimeText(std::chrono::system_clock::now());
}

std::string utcTimeText(std::chrono::system_clock::time_point when)
{
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", utcNow(when), millis);
}

std::optional<RunFile> createRunFile(const std::string& ending, std::string& error,
                                     const std::filesystem::path& folder)
{
    if (!journalsEnabled() || !prepareFolder(folder, error))
        return std::nullopt;
    const std::string stem = fileStem();
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string name = stem + ending.substr(0, ending.find('.')) +
                                 (attempt == 1 ? "" : "-" + std::to_string(attempt)) +
                                 ending.substr(std::min(ending.find('.'), ending.size()));
        const std::filesystem::path path = folder / name;
        const int fd = open(path.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            return RunFile{utils::FileDescriptor(fd), path};
        if (errno != EEXIST) {
            error = "cannot make " + path.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    error = "every name for " + stem + ending + " is taken";
    return std::nullopt;
}

std::unique_ptr<RunJournal> RunJournal::create(const std::string& operation, std::string& error,
                                               const std::filesystem::path& folder)
{
    std::optional<RunFile> file = createRunFile("-" + operation + ".jsonl", error, folder);
    if (!file)
        return nullptr;
    return std::unique_ptr<RunJournal>(new RunJournal(file->fd.release(), file->path));
}

std::unique_ptr<RunJournal> RunJournal::reopen(const std::filesystem::path& path,
                                               std::string& error)
{
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    struct stat info
    {};
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        return std::unique_ptr<RunJournal>(new RunJournal(fd, path));
    error = "cannot open " + path.string() + ": " +
            (fd >= 0 ? std::string("not a regular file") : std::strerror(errno));
    if (fd >= 0)
        close(fd);
    return nullptr;
}

// Takes over the descriptor, which the destructor closes; copying is deleted so that it is closed
// once.
RunJournal::RunJournal(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}

RunJournal::~RunJournal()
{
    close(m_fd);
}

void RunJournal::write(const record::Event& event)
{
    record::Event line = {{"time", utcTimeText()}};
    for (const auto& [key, value] : event.items())
        line[key] = value;
    // Replacement characters keep a line whole when a PDU's text is not valid UTF-8.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    // The line is built before the lock is taken; the lock keeps lines from mixing and guards
    // m_failed.
    std::lock_guard lock(m_lock);
    // After a failure later events are still tried, but no further failure is reported.
    if (utils::writeAll(m_fd, text) || m_failed)
        return;
    m_failed = true;
    utils::logError(std::nullopt, "The run journal " + m_path.string() +
                                      " could not be written: " + std::strerror(errno));
}

} // namespace ostrel::bulk
