// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/externalSshLib.h"

#include "ostrel/clients/sshBackend.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/resources.h"

#include <atomic>
#include <cstdlib>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostrel {

namespace {

// Finds a shared library in a given folder, obtains a table of functions from its one exported
// entry point, checks that table and publishes it for the process. loadExternalSshLibrary drives
// this: it extends the search path variable, has openTable load and check the file, then stores
// the pointer here and hands it to setExternalSshLibrary. Two scope guards undo the path change
// and the load when an exception leaves their scope before keep() is called. Small functions with
// the same signatures on both platforms hide the system calls.
std::atomic<const OstrelExternalSsh*> g_library{nullptr};

#if defined(_WIN32)
constexpr char kSearchPathSeparator = ';';

std::optional<std::string> getVariable(const char* name)
{
    // With a zero size the call returns the room needed, terminating null included: 5 for a value
    // of four characters.
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::string value(size, '\0');
    // This call returns the length without the null, so the resize drops the extra character: 5
    // becomes 4.
    value.resize(GetEnvironmentVariableA(name, value.data(), size));
    return value;
}

void setVariable(const char* name, const std::optional<std::string>& value)
{
    // A null value deletes the variable, so one that was absent before becomes absent again, not
    // empty.
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
}

std::string lastPlatformError()
{
    return "Windows error " + std::to_string(GetLastError());
}

void* openLibrary(const std::filesystem::path& file)
{
    // The library's own dependencies are looked for in its folder first.
    return LoadLibraryExW(file.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* findSymbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
constexpr char kSearchPathSeparator = ':';

std::optional<std::string> getVariable(const char* name)
{
    const char* value = std::getenv(name);
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void setVariable(const char* name, const std::optional<std::string>& value)
{
    // Changing the environment is not thread-safe, which is why loading has to come before other
    // threads exist.
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

std::string lastPlatformError()
{
    // dlerror clears its state when read, so the text of a failure can be fetched only once.
    const char* text = dlerror();
    return text ? text : "no further detail";
}

void* openLibrary(const std::filesystem::path& file)
{
    // RTLD_NOW makes an unresolved function fail here instead of at its first call in the middle
    // of a session; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(void* handle, const char* name)
{
    return dlsym(handle, name);
}

void closeLibrary(void* handle)
{
    dlclose(handle);
}
#endif

// Holds the search path as it was, and puts it back unless the load succeeded.
class SearchPathChange
{
public:
    explicit SearchPathChange(const std::filesystem::path& folder)
        : m_saved(getVariable(kLibrarySearchPathVariable))
    {
        // The folder goes last, after the entries already there: "/a:/b" becomes "/a:/b:/x/lib".
        // An unset or empty variable gets the folder alone, since a leading separator would add an
        // empty entry.
        std::string value = m_saved.value_or("");
        if (!value.empty())
            value += kSearchPathSeparator;
        value += folder.string();
        setVariable(kLibrarySearchPathVariable, value);
    }
    ~SearchPathChange()
    {
        if (!m_kept)
            setVariable(kLibrarySearchPathVariable, m_saved);
    }
    SearchPathChange(const SearchPathChange&) = delete;
    SearchPathChange& operator=(const SearchPathChange&) = delete;
    void keep() { m_kept = true; }

private:
    // Without a value when the variable was not set, in which case the destructor removes it
    // again.
    std::optional<std::string> m_saved;
    bool m_kept = false;
};

// Unloads the library unless the load succeeded.
class LibraryHandle
{
public:
    explicit LibraryHandle(void* handle) : m_handle(handle) {}
    ~LibraryHandle()
    {
        // The handle may be null, because openTable wraps the result of the load before testing
        // it.
        if (m_handle && !m_kept)
            closeLibrary(m_handle);
    }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    [[nodiscard]] void* get() const { return m_handle; }
    void keep() { m_kept = true; }

private:
    void* m_handle;
    bool m_kept = false;
};

// Pairs a member's name, used in the error text, with a test for its pointer; the lambdas capture
// nothing, so they convert to plain function pointers.
struct TableMember
{
    const char* name;
    bool (*isSet)(const OstrelExternalSsh&);
};

// Builds the name and the test from the same token, so the two cannot disagree.
#define OSTREL_MEMBER(m)                                                                           \
    {                                                                                              \
#m, [](const OstrelExternalSsh& t) { return t.m != nullptr; }                              \
    }
// A function pointer added to the table needs a line here too, or checkTable will not notice that
// it is null.
const TableMember kTableMembers[] = {
    OSTREL_MEMBER(version),
    OSTREL_MEMBER(create),
    OSTREL_MEMBER(destroy),
    OSTREL_MEMBER(connect),
    OSTREL_MEMBER(serverIdentification),
    OSTREL_MEMBER(openShell),
    OSTREL_MEMBER(isActive),
    OSTREL_MEMBER(pending),
    OSTREL_MEMBER(read),
    OSTREL_MEMBER(write),
    OSTREL_MEMBER(close),
    OSTREL_MEMBER(lastError),
};
#undef OSTREL_MEMBER

// The order matters: the version is compared before the rest of the layout is relied on, and the
// size before the pointers, because a shorter table would be read past its end. A larger table
// passes.
void checkTable(const OstrelExternalSsh* table)
{
    if (table == nullptr)
        throw ExternalSshLoadError("the library returned no function table",
                                   std::string(OSTREL_EXTERNAL_SSH_ENTRY) + "() returned NULL");
    if (table->abiVersion != OSTREL_EXTERNAL_SSH_ABI_VERSION)
        throw ExternalSshLoadError("the library was built for another interface version",
                                   "ABI version " + std::to_string(table->abiVersion) +
                                       ", this program needs " +
                                       std::to_string(OSTREL_EXTERNAL_SSH_ABI_VERSION));
    if (table->structSize < sizeof(OstrelExternalSsh))
        throw ExternalSshLoadError("the library's function table is incomplete",
                                   "table size " + std::to_string(table->structSize) +
                                       ", this program needs " +
                                       std::to_string(sizeof(OstrelExternalSsh)));
    for (const auto& member : kTableMembers)
        if (!member.isSet(*table))
            throw ExternalSshLoadError("the library's function table is incomplete",
                                       std::string("no function for ") + member.name);
}

const OstrelExternalSsh* openTable(const std::filesystem::path& file)
{
    LibraryHandle handle(openLibrary(file));
    if (!handle.get())
        throw ExternalSshLoadError("cannot load " + file.string(), lastPlatformError());
    auto entry = reinterpret_cast<OstrelExternalSshEntryFn>(
        findSymbol(handle.get(), OSTREL_EXTERNAL_SSH_ENTRY));
    if (!entry)
        throw ExternalSshLoadError(file.string() + " is not an SSH library for this program",
                                   std::string("no symbol ") + OSTREL_EXTERNAL_SSH_ENTRY);
    const OstrelExternalSsh* table = entry();
    checkTable(table);
    // Reached only after every check, so a rejected library is unloaded; from here the caller uses
    // the functions it provides.
    handle.keep();
    return table;
}

} // namespace

std::filesystem::path externalSshFolder()
{
    // Beside the executable itself, wherever the shipped files are.
    return executablePath().parent_path() / "lib";
}

const OstrelExternalSsh& loadExternalSshLibrary(const std::filesystem::path& folder)
{
    // Created before anything that can throw, so that each failure below restores the variable.
    SearchPathChange searchPath(folder);
    utils::logInfo("EXTERNAL APP PATH: " + folder.string());
    utils::logInfo(std::string(kLibrarySearchPathVariable) + ": " +
                   getVariable(kLibrarySearchPathVariable).value_or(""));
    // The overloads taking an error code report false instead of throwing, so callers get
    // ExternalSshLoadError and not a filesystem exception.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw ExternalSshLoadError("the folder " + folder.string() + " does not exist",
                                   std::filesystem::exists(folder, ec) ? "not a folder"
                                                                       : "no such folder");
    const OstrelExternalSsh* table = openTable(folder / kExternalSshFileName);
    // The pointer was checked by openTable, but the text it returns may still be null and is then
    // logged as empty.
    const char* version = table->version();
    utils::logInfo(std::string("External SSH library version: ") + (version ? version : ""));
    searchPath.keep();
    g_library.store(table);
    setExternalSshLibrary(table); // every later SSH session runs through it
    return *table;
}

// Stays null until a load has succeeded, so a failed load looks the same as none.
const OstrelExternalSsh* externalSshLibrary()
{
    return g_library.load();
}

} // namespace ostrel
