// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Console handling at start-up on Windows: hide the windows of the parent process and,
// for standard streams that are not redirected to a file or a pipe, attach to the
// console of the nearest ancestor that has one. The rules live here, written against
// ConsolePlatform, so that they can be tested with a fake; the Windows functions are in
// console_win32.cpp. On other systems console_init and console_hide do nothing. Runs
// once, on the main thread, before the application log exists.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

enum class StdStream { Output, Error, Input };

// The operating-system calls the console handling needs. Any call may throw; the
// rules catch and report what it throws.
class ConsolePlatform
{
public:
    virtual ~ConsolePlatform() = default;

    // Hides every visible and enabled top-level window of the parent process.
    virtual void hideParentWindows() = 0;
    // Sends the text to the debugger output channel.
    virtual void debugOutput(const std::string& text) = 0;
    // Writes the line to the process's standard output.
    virtual void printLine(const std::string& text) = 0;
    // True when the stream's standard handle exists and is a disk file or a pipe.
    [[nodiscard]] virtual bool isFileOrPipe(StdStream stream) = 0;
    [[nodiscard]] virtual long currentProcessId() = 0;
    // The parent of the process, or nothing when that process no longer exists.
    [[nodiscard]] virtual std::optional<long> parentProcessId(long pid) = 0;
    // Attaches to the process's console; the call's result, non-zero on success.
    [[nodiscard]] virtual int attachConsole(long pid) = 0;
    // Opens the console output device and binds the streams named to it.
    virtual void bindConsoleOutput(bool toStdout, bool toStderr) = 0;
    // Opens the console input device and binds standard input to it.
    virtual void bindConsoleInput() = 0;
};

// Hides the parent's windows; failures are ignored.
void console_hide(ConsolePlatform& platform);

// The whole console handling against the platform given, with the product tag in
// front of the debugger notes. Returns the notes meant for the application log (info
// level), to be written once the log is set up.
[[nodiscard]] std::vector<std::string> console_init(ConsolePlatform& platform,
                                                    const std::string& productTag);

// The same against this system: on Windows the real console, elsewhere nothing.
[[nodiscard]] std::vector<std::string> console_init(const std::string& productTag);

#if defined(_WIN32)
// The Windows calls, in console_win32.cpp.
[[nodiscard]] ConsolePlatform& windowsConsolePlatform();
#endif

} // namespace ostrel
