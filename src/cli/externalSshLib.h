// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Loads the operator-supplied SSH library (see ostrel/clients/externalSshApi.h) from
// the folder "lib" beside the executable and keeps its function table for the rest of
// the run. Loading happens once, at start-up, on the main thread, before any other
// thread exists; externalSshLibrary() may then be read from any thread.
#pragma once

#include "ostrel/clients/externalSshApi.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ostrel {

// The library's file name inside the folder.
#if defined(_WIN32)
inline constexpr const char* kExternalSshFileName = "ostrel-external-ssh.dll";
inline constexpr const char* kLibrarySearchPathVariable = "PATH";
#else
inline constexpr const char* kExternalSshFileName = "libostrel-external-ssh.so";
inline constexpr const char* kLibrarySearchPathVariable = "LD_LIBRARY_PATH";
#endif

// Why loading failed: what() for the operator, detail() the platform's own text.
class ExternalSshLoadError : public std::runtime_error
{
public:
    ExternalSshLoadError(const std::string& what, std::string detail)
        : std::runtime_error(what), m_detail(std::move(detail))
    {}
    [[nodiscard]] const std::string& detail() const { return m_detail; }

private:
    std::string m_detail;
};

// The folder "lib" beside the running executable.
[[nodiscard]] std::filesystem::path externalSshFolder();

// Appends the folder to the library search path, notes the folder and the new search
// path, loads <folder>/kExternalSshFileName, checks its table and notes its version
// text (notes through utils::logInfo). On success the table stays loaded for the rest
// of the run and the search path keeps the folder. Throws ExternalSshLoadError after
// putting the search path back as it was.
const OstrelExternalSsh& loadExternalSshLibrary(const std::filesystem::path& folder);

// The loaded table, or nullptr when the built-in SSH client is in use.
[[nodiscard]] const OstrelExternalSsh* externalSshLibrary();

} // namespace ostrel
