// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The Windows side of the console handling: the real console, window and process calls
// behind ConsolePlatform. Built on Windows only.

#include "console_hide.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace ostrel {

namespace {

// Hides the parent process's windows, points the standard streams at a console and answers
// questions about processes and handles through direct Win32 calls. The platform object has no
// fields; what it changes belongs to the process, namely its attached console and its C streams.
// CONOUT$ and CONIN$ name the console the process is attached to, so a process that starts without
// one has to get through attachConsole before the bind calls can work.
std::wstring wide(const std::string& text)
{
    // MultiByteToWideChar fails on a length of zero, so empty text must not reach it.
    if (text.empty())
        return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The source length is passed explicitly, so size counts no terminator: "abc" gives 3, and the
    // string supplies its own.
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

DWORD standardHandleId(StdStream stream)
{
    switch (stream) {
    case StdStream::Output:
        return STD_OUTPUT_HANDLE;
    case StdStream::Error:
        return STD_ERROR_HANDLE;
    default:
        return STD_INPUT_HANDLE;
    }
}

struct HideRequest
{
    DWORD parentPid;
};

// EnumWindows calls this once per top-level window. Returning TRUE keeps the enumeration going, so
// a parent with several visible, enabled windows has all of them hidden.
BOOL CALLBACK hideIfParents(HWND window, LPARAM param)
{
    auto* request = reinterpret_cast<HideRequest*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == request->parentPid && IsWindowVisible(window) && IsWindowEnabled(window))
        ShowWindow(window, SW_HIDE);
    return TRUE;
}

void reopen(const char* device, const char* mode, FILE* stream)
{
    FILE* ignored = nullptr;
    if (freopen_s(&ignored, device, mode, stream) != 0)
        throw std::runtime_error(std::string("cannot open ") + device);
}

class WindowsConsolePlatform final : public ConsolePlatform
{
public:
    void hideParentWindows() override
    {
        auto parent = parentProcessId(currentProcessId());
        if (!parent)
            return;
        HideRequest request{static_cast<DWORD>(*parent)};
        EnumWindows(hideIfParents, reinterpret_cast<LPARAM>(&request));
    }

    void debugOutput(const std::string& text) override { OutputDebugStringW(wide(text).c_str()); }

    void printLine(const std::string& text) override
    {
        std::fputs((text + "\n").c_str(), stdout);
        std::fflush(stdout);
    }

    bool isFileOrPipe(StdStream stream) override
    {
        HANDLE handle = GetStdHandle(standardHandleId(stream));
        // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE on
        // an error; neither has a type to ask for.
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return false;
        DWORD type = GetFileType(handle);
        // A console is FILE_TYPE_CHAR, so it answers false here.
        return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
    }

    long currentProcessId() override { return static_cast<long>(GetCurrentProcessId()); }

    std::optional<long> parentProcessId(long pid) override
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            throw std::runtime_error("CreateToolhelp32Snapshot failed: " +
                                     std::to_string(GetLastError()));
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless dwSize is set beforehand.
        entry.dwSize = sizeof(entry);
        std::optional<long> parent;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (static_cast<long>(entry.th32ProcessID) == pid) {
                parent = static_cast<long>(entry.th32ParentProcessID);
                break;
            }
        }
        // The break above lands here too, so the snapshot is closed whether or not pid was found.
        CloseHandle(snapshot);
        return parent;
    }

    int attachConsole(long pid) override
    {
        return static_cast<int>(AttachConsole(static_cast<DWORD>(pid)));
    }

    void bindConsoleOutput(bool toStdout, bool toStderr) override
    {
        if (toStdout)
            reopen("CONOUT$", "w", stdout);
        if (toStderr)
            reopen("CONOUT$", "w", stderr);
    }

    void bindConsoleInput() override { reopen("CONIN$", "r", stdin); }
};

} // namespace

ConsolePlatform& windowsConsolePlatform()
{
    static WindowsConsolePlatform platform;
    return platform;
}

} // namespace ostrel
