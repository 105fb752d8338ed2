// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The working folder's lock. Runs in one folder share ip.txt, the result files, the trust
// files and the pending-reformat record, and through them the PDUs; two at once work on
// each other's PDUs. A run that writes there holds an advisory lock on a file of the
// folder, which the kernel releases when the process ends, however it ends; the holder's
// process id is kept in the file for the refusal of the next. The descriptor is
// close-on-exec, so the worker processes neither inherit nor need it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::cmdline {

inline constexpr const char* kWorkFolderLockFile = ".ostrel-upgrade-tool.lock";

// One lock of one folder. A second lock of the same folder, in this process or another,
// is refused while the first lives. Not for several threads at once.
class FolderLock
{
public:
    // The lock of `folder`; unset with `problem` saying why not: the holder's process id
    // when another holds it, or what is wrong with the lock file. A folder that takes no
    // new file is locked itself, without a process id.
    [[nodiscard]] static std::optional<FolderLock> take(const std::filesystem::path& folder,
                                                        std::string& problem);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    ~FolderLock();

private:
    FolderLock(int fd, bool keepsProcessId);
    int m_fd = -1;
    bool m_keepsProcessId = false;
};

// The working folder held for this process while it lives. Holds taken while one lives,
// such as the commands of a dashed run inside the run's own, share its lock; the last to
// end releases it. Safe from any thread.
class WorkFolderHold
{
public:
    WorkFolderHold(WorkFolderHold&& other) noexcept;
    WorkFolderHold& operator=(WorkFolderHold&&) = delete;
    WorkFolderHold(const WorkFolderHold&) = delete;
    ~WorkFolderHold();

private:
    friend std::optional<WorkFolderHold> holdWorkFolder();
    WorkFolderHold() = default;
    bool m_active = true;
};

// Unset after one line saying why the folder cannot be held, printed through the console
// output so that the window's results show it too.
[[nodiscard]] std::optional<WorkFolderHold> holdWorkFolder();

} // namespace ostrel::cmdline
