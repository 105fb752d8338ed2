// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Replacing a file's whole content in one step, so that a failed write (a full disk, a
// killed process) never leaves half a file and a planted name cannot redirect it. Safe
// from several threads as long as each writes its own file.
#pragma once

#include "ostrel/common/fileAccess.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::utils {

// The outcome of a write: on failure one line naming the file and the cause, and the
// failing step's errno (0 when a check refused the file; EACCES or EPERM: the folder
// takes no new file or rename).
struct FileWrite
{
    bool ok = false;
    std::string error;
    int errorNumber = 0;
    explicit operator bool() const { return ok; }
};

// Writes `text` to a new temporary file made with mkstemp in the target's folder (never an
// existing name or a planted link), flushes it to disk and renames it over the target.
// A symbolic link at `path` is written through to its target as far as `rule` allows
// (the link stays); anything else than a regular file at the name is refused. An
// existing target keeps its owner and mode, a new one gets `newFileMode`. On any failure
// the temporary file is removed and the old content is untouched.
[[nodiscard]] FileWrite replaceFileContents(const std::filesystem::path& path,
                                            std::string_view text,
                                            LinkRule rule = LinkRule::OwnRegularFile,
                                            mode_t newFileMode = 0644);

// Empties the existing file (reached as LinkRule::OwnRegularFile allows) and writes `text`
// into it, flushed to disk. Not atomic: a failure half-way leaves part of the text. For a
// file whose folder cannot take the temporary file of replaceFileContents.
[[nodiscard]] FileWrite rewriteFileInPlace(const std::filesystem::path& path,
                                           std::string_view text);

// Writes every byte to the descriptor, going on after short writes and interrupts. False
// on a write error (what was written stays written).
[[nodiscard]] bool writeAll(int fd, std::string_view text);

} // namespace ostrel::utils
