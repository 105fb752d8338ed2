// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/openFileLimit.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <sys/resource.h>

namespace ostrel {

namespace {

// What the process holds now: descriptors it inherited count against the same limit.
std::uint64_t openNow()
{
    std::error_code ec;
    std::filesystem::directory_iterator fds("/proc/self/fd", ec);
    return ec ? 0 : static_cast<std::uint64_t>(std::distance(fds, {}));
}

} // namespace

std::uint64_t openFilesNeededFor(int workers)
{
    return kOpenFilesBesideWorkers + kOpenFilesPerWorker * static_cast<std::uint64_t>(workers);
}

void raiseOpenFileLimit(std::uint64_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(limit.rlim_max, wanted);
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<std::string> openFileLimitFor(int workers)
{
    const std::uint64_t wanted = openNow() + openFilesNeededFor(workers);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return "Error: --workers " + std::to_string(workers) + " needs up to " +
               std::to_string(wanted) + " open files and this process may have at most " +
               std::to_string(limit.rlim_max) +
               " (its hard limit, ulimit -Hn); ask for fewer workers or raise the limit";
    raiseOpenFileLimit(wanted);
    return std::nullopt;
}

} // namespace ostrel
