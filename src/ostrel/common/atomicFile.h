// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Replacing a file's whole content in one step, so that a failed write (a full disk, a
// killed process) never leaves half a file and a planted name cannot redirect it. Safe
// from several threads as long as each writes its own file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace ostrel::utils {

// Writes `text` to a new temporary file made with mkstemp in the target's folder (never an
// existing name or a planted link), flushes it to disk and renames it over the target.
// A symbolic link at `path` is written through to the file it points to; an existing
// target keeps its owner and mode, a new one gets `newFileMode`. Returns false, with the
// temporary file removed and the old content untouched, on any failure; errno then holds
// the failing step's error (EACCES or EPERM: the folder takes no new file or rename).
[[nodiscard]] bool replaceFileContents(const std::filesystem::path& path, std::string_view text,
                                       mode_t newFileMode = 0644);

// Truncates the existing file (through a symbolic link) and writes `text` into it, flushed
// to disk. Not atomic: a failure half-way leaves part of the text. For a file whose folder
// cannot take the temporary file of replaceFileContents. False, with errno, on failure.
[[nodiscard]] bool rewriteFileInPlace(const std::filesystem::path& path, std::string_view text);

// Writes every byte to the descriptor, going on after short writes and interrupts. False
// on a write error (what was written stays written).
[[nodiscard]] bool writeAll(int fd, std::string_view text);

} // namespace ostrel::utils
