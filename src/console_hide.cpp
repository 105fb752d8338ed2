// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "console_hide.h"

#include "ostrel/common/appLog.h"

#include <fmt/format.h>

#include <exception>

namespace ostrel {

namespace {

// One flag for each standard stream, true when it has to be bound to a console.
// streamsNeedingConsole fills the flags by position, so their order must stay output, error,
// input.
struct ConsoleNeeds
{
    bool out = false;
    bool err = false;
    bool in = false;

    [[nodiscard]] bool any() const { return out || err || in; }
};

// A stream redirected to a file or pipe keeps its target. With only the output redirected, the
// result is false, true, true, and bindStreams leaves standard output alone.
ConsoleNeeds streamsNeedingConsole(ConsolePlatform& platform)
{
    return {!platform.isFileOrPipe(StdStream::Output), !platform.isFileOrPipe(StdStream::Error),
            !platform.isFileOrPipe(StdStream::Input)};
}

void bindStreams(ConsolePlatform& platform, long pid, const ConsoleNeeds& needs,
                 std::vector<std::string>& notes)
{
    // Output and error go to one call, which is told which of the two to bind; a stream that is
    // not bound leaves an empty place in the note.
    if (needs.out || needs.err) {
        platform.bindConsoleOutput(needs.out, needs.err);
        notes.push_back(fmt::format("AttachConsole to pid {} for {} {}", pid,
                                    needs.err ? "stderr" : "", needs.out ? "stdout" : ""));
    }
    if (needs.in) {
        platform.bindConsoleInput();
        notes.push_back(fmt::format("AttachConsole to pid {} for {}", pid, "stdin"));
    }
}

// Tries the ancestors from the parent upwards; the first console that accepts us wins.
void attachToAncestorConsole(ConsolePlatform& platform, const std::string& tag,
                             const ConsoleNeeds& needs, std::vector<std::string>& notes)
{
    // The search starts at the parent, not at this process. It ends at the first success, at a
    // process without a known parent, or at an id of 0 or below; if no ancestor accepts, no stream
    // is bound and no note is added.
    std::optional<long> pid = platform.parentProcessId(platform.currentProcessId());
    while (pid && *pid > 0) {
        int result = platform.attachConsole(*pid);
        platform.debugOutput(fmt::format("{} AttachConsole({}): {}", tag, *pid, result));
        if (result != 0) {
            bindStreams(platform, *pid, needs, notes);
            return;
        }
        pid = platform.parentProcessId(*pid);
    }
}

} // namespace

void console_hide(ConsolePlatform& platform)
{
    // Catches everything, so that console_init can call this outside its own try block and still
    // go on to the streams.
    try {
        platform.hideParentWindows();
    } catch (...) {
        // A window we cannot hide only stays visible.
    }
}

std::vector<std::string> console_init(ConsolePlatform& platform, const std::string& productTag)
{
    console_hide(platform);
    // Declared outside the try block, so notes added before an exception are still returned.
    std::vector<std::string> notes;
    try {
        platform.debugOutput(fmt::format("{}: Hello DebugView", productTag));
        ConsoleNeeds needs = streamsNeedingConsole(platform);
        // With all three streams redirected no console is needed, and none is attached.
        if (needs.any())
            attachToAncestorConsole(platform, productTag, needs, notes);
    } catch (const std::exception& e) {
        std::string text = fmt::format("{} INIT EXCEPTION: {}", productTag, exceptionTrace(e));
        // The handler has its own try block because debugOutput may be the call that threw; a
        // second exception from it must not keep the text from printLine.
        try {
            platform.debugOutput(text);
        } catch (...) {
            // The debugger channel is what failed; standard output still gets the text.
        }
        platform.printLine(text);
    }
    return notes;
}

std::vector<std::string> console_init([[maybe_unused]] const std::string& productTag)
{
#if defined(_WIN32)
    // Hands the real console to the overload above, so the rules are the same ones a test runs
    // with a fake platform.
    return console_init(windowsConsolePlatform(), productTag);
#else
    return {};
#endif
}

} // namespace ostrel
