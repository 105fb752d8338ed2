// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What the fuzz target bodies share: the input as text and as records, a console that
// swallows the program's output while a body runs, pauses that return at once, a scratch
// working folder for the readers of fixed file names, and the check that aborts. One
// thread only.
#pragma once

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::fuzz {

// The records of an input are separated by a form feed; seeds stay readable text.
inline constexpr char kRecordSeparator = '\f';

[[nodiscard]] inline std::string_view asText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The text split at every separator; an empty text is one empty record.
[[nodiscard]] std::vector<std::string_view> records(std::string_view text,
                                                    char separator = kRecordSeparator);

// Reads small numbers off the front of an input, 0 once it is used up.
class InputReader
{
public:
    explicit InputReader(std::string_view text) : m_text(text) {}
    [[nodiscard]] std::uint8_t byte();
    [[nodiscard]] std::string_view rest() const { return m_text; }

private:
    std::string_view m_text;
};

// For the life of the object: what the program prints on this thread is captured and
// dropped, the bulk and logical-build debug switches are off, and timing::sleepFor
// returns at once. Restores all of it.
class QuietRun
{
public:
    QuietRun();
    ~QuietRun();
    QuietRun(const QuietRun&) = delete;
    QuietRun& operator=(const QuietRun&) = delete;

private:
    ThreadOutputCapture m_output;
    bool m_bulkDebug;
    bool m_lbtDebug;
    timing::Sleeper m_sleeper;
};

// For the life of the object the working folder is the scratch folder of this process
// (removed at exit), for readers of files named relative to it. Files written there by
// an earlier call stay; a body writes what it reads each time.
class InScratchFolder
{
public:
    InScratchFolder();
    ~InScratchFolder();
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

private:
    int m_previous;
};

// A file of the scratch folder (made on first use).
[[nodiscard]] std::filesystem::path scratchFile(const std::string& name);

void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Aborts with the message when the condition does not hold: the fuzzer's crash.
void require(bool condition, const char* what);

} // namespace ostrel::fuzz
