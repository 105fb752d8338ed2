// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "fuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace ostrel::fuzz {

namespace {

// Gives the fuzz bodies controlled surroundings and cuts their input into pieces. QuietRun and
// InScratchFolder are scope guards: each saves process state when built and puts it back when
// destroyed. InScratchFolder and scratchFile share one folder, which scratchFolder() makes on
// first use. A failed setup or a broken invariant ends the process with abort.
void noPause(timing::Duration) {}

// /dev/shm when there is one: the file readers are run millions of times.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        // A /dev/shm that exists but cannot be written to also falls back to the temporary
        // directory.
        if (!std::filesystem::is_directory(base, error) || access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "ostrel-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("ostrel fuzz: mkdtemp");
            std::abort();
        }
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

const std::filesystem::path& scratchFolder()
{
    // Being a function static, the folder is built once, and its destructor removes it at normal
    // exit.
    static const ScratchFolder folder;
    return folder.path();
}

} // namespace

std::vector<std::string_view> records(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    // Splitting "a,b," at ',' gives "a", "b" and "": n separators make n + 1 parts. The parts are
    // views, so the caller's text must outlive them.
    for (std::size_t end; (end = text.find(separator)) != std::string_view::npos;) {
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    parts.push_back(text);
    return parts;
}

std::uint8_t InputReader::byte()
{
    if (m_text.empty())
        return 0;
    const auto value = static_cast<std::uint8_t>(m_text.front());
    m_text.remove_prefix(1);
    return value;
}

QuietRun::QuietRun()
    : m_bulkDebug(utils::getDebugEnable()), m_lbtDebug(lbt::getDebugEnable()),
      m_sleeper(timing::sleeper())
{
    utils::debugEnable(false);
    lbt::debugEnable(false);
    timing::setSleeper(noPause);
}

QuietRun::~QuietRun()
{
    timing::setSleeper(m_sleeper);
    lbt::debugEnable(m_lbtDebug);
    utils::debugEnable(m_bulkDebug);
}

// Holding the old folder as a descriptor lets the destructor return with fchdir, without needing
// its path.
InScratchFolder::InScratchFolder() : m_previous(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_previous < 0 || chdir(scratchFolder().c_str()) != 0) {
        std::perror("ostrel fuzz: entering the scratch folder");
        std::abort();
    }
}

InScratchFolder::~InScratchFolder()
{
    if (fchdir(m_previous) != 0)
        std::perror("ostrel fuzz: leaving the scratch folder");
    close(m_previous);
}

std::filesystem::path scratchFile(const std::string& name)
{
    return scratchFolder() / name;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the check brings out errors of buffered writes and lets a reader see the
    // bytes at once.
    require(static_cast<bool>(out.flush()), "the scratch file could not be written");
}

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "ostrel fuzz: invariant broken: %s\n", what);
    std::abort();
}

} // namespace ostrel::fuzz
