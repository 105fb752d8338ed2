// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A log file that is rotated by size, so that a long-lived working folder does not fill
// its disk. When a record would take the file past its limit, the file is renamed to
// <name>.1<extension> (the names of spdlog's rotating sink: ssh-debug.1.log), the older
// ones move up by one, the one beyond the kept count is dropped, and a new file is begun.
//
// Several processes append to one log at once (the stoppable workers are child processes
// of the program), so a record is written, and a rotation made, under an exclusive lock
// of the file: no record goes to a file that another process has rotated away meanwhile,
// and no two processes rotate the same file. The file is opened under the tool's rule for
// the files it writes (fileAccess.h); rotated files are only ever renamed, never opened,
// so a name planted where a rotated file goes is replaced, not written through.
//
// One object belongs to one thread (or is guarded by its owner's lock); objects for the
// same file may live in any number of threads and processes.
#pragma once

#include "ostrel/common/fileAccess.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::utils {

struct LogRotation
{
    std::uintmax_t maxBytes; // a file is rotated before a record would take it past this
    std::size_t keptFiles;   // rotated files kept beside the current one
};

// The application log: 5 MiB, and three older files.
inline constexpr LogRotation kAppLogRotation{5 * kMiB, 3};
// ssh-debug.log, which gets every packet of every session: 10 MiB, and three older files.
inline constexpr LogRotation kSshDebugLogRotation{10 * kMiB, 3};

// The name of rotated file `index` (1 the newest) of the log at `path`.
[[nodiscard]] std::filesystem::path rotatedLogName(const std::filesystem::path& path,
                                                   std::size_t index);

class RotatingLogFile
{
public:
    // A missing file is made with `createMode`; rotated files keep the mode they had.
    RotatingLogFile(std::filesystem::path path, LogRotation rotation, mode_t createMode);

    // Opens the file now; the refusal's line when it may not be written.
    [[nodiscard]] std::optional<std::string> open();

    // Appends one record (its line end included), rotating first when it would take the
    // file past the limit. False when the record could not be written.
    bool append(std::string_view record);

private:
    [[nodiscard]] OpenedFile openAtName() const;
    [[nodiscard]] bool stillAtItsName() const;
    void rotate();

    std::filesystem::path m_path;
    LogRotation m_rotation;
    mode_t m_createMode;
    FileDescriptor m_fd;
};

} // namespace ostrel::utils
