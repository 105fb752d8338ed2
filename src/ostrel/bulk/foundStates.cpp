// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/foundStates.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::bulk {

namespace {

// Group and others may neither read nor write (execute bits say nothing of the content).
bool ownerOnly(const struct stat& info)
{
    return (info.st_mode & (S_IRWXG | S_IRWXO) & ~(S_IXGRP | S_IXOTH)) == 0;
}

// Why an existing file may not hold found states; empty when it may.
std::string unusable(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    if (!ownerOnly(info))
        return "may be read or written by others than its owner; make it 0600";
    return "";
}

bool readAll(int fd, std::size_t most, std::string& text)
{
    char buffer[8192];
    while (text.size() <= most) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool wellFormed(const record::Event& states)
{
    if (!states.is_object())
        return false;
    for (const auto& [address, found] : states.items())
        if (!found.is_object())
            return false;
    return true;
}

std::unique_ptr<FoundStates> g_continued;

} // namespace

std::filesystem::path foundStatesPath(const std::filesystem::path& journal)
{
    std::filesystem::path path = journal;
    return path.replace_extension(".found");
}

std::optional<record::Event> readFoundStates(const std::filesystem::path& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return record::Event::object();
    if (fd < 0) {
        error = errno == ELOOP ? "is a symbolic link"
                               : std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info
    {};
    std::string text;
    if (::fstat(fd, &info) != 0)
        error = std::string("cannot be examined: ") + std::strerror(errno);
    else
        error = unusable(info);
    if (error.empty() && !readAll(fd, kFoundStatesMaxBytes, text))
        error = std::string("cannot be read: ") + std::strerror(errno);
    ::close(fd);
    if (!error.empty())
        return std::nullopt;
    if (text.size() > kFoundStatesMaxBytes) {
        error = "is larger than any found-state file of this tool";
        return std::nullopt;
    }
    record::Event states = record::Event::parse(text, nullptr, false);
    if (states.is_discarded() || !wellFormed(states)) {
        error = "is not a found-state file of this tool";
        return std::nullopt;
    }
    return states;
}

FoundStates::FoundStates(std::filesystem::path path, record::Event states)
    : m_path(std::move(path)), m_states(std::move(states))
{}

void FoundStates::note(const std::string& address, std::string_view key, const record::Event& value)
{
    std::lock_guard lock(m_lock);
    m_states[address][std::string(key)] = value;
    save();
}

void FoundStates::noteAll(const std::string& address, const record::Event& found)
{
    std::lock_guard lock(m_lock);
    for (const auto& [key, value] : found.items())
        m_states[address][key] = value;
    save();
}

void FoundStates::forget(const std::string& address)
{
    std::lock_guard lock(m_lock);
    if (m_states.erase(address) > 0)
        save();
}

// The file whole, or no file once nothing is left in it.
void FoundStates::save()
{
    struct stat info
    {};
    const bool exists = ::lstat(m_path.c_str(), &info) == 0;
    std::string problem = exists ? unusable(info) : "";
    if (problem.empty() && m_states.empty()) {
        if (exists && ::unlink(m_path.c_str()) != 0)
            problem = std::string("cannot be removed: ") + std::strerror(errno);
    } else if (problem.empty()) {
        const utils::FileWrite written = utils::replaceFileContents(
            m_path, m_states.dump(-1, ' ', false, record::Event::error_handler_t::replace) + "\n",
            utils::LinkRule::Never, 0600);
        if (!written)
            problem = "cannot be written: " + written.error;
    }
    if (problem.empty() || m_failed)
        return;
    m_failed = true;
    utils::logError(std::nullopt, "The found-state file " + m_path.string() + " " + problem +
                                      ": a run killed now cannot put its PDUs back");
}

void continueFoundStates(const std::filesystem::path& path, const record::Event& states)
{
    g_continued = std::make_unique<FoundStates>(path, states);
}

FoundStates* continuedFoundStates()
{
    return g_continued.get();
}

} // namespace ostrel::bulk
