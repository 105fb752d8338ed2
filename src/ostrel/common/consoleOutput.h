// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The console output of the device work. It is the only writer of standard output for
// device messages, writes each message as one whole line even with several workers
// printing at once, and hands a copy of every message to the front end's print override
// first (the window shows them). Two styles exist, each with its own override and debug
// switch: the bulk style (namespace ostrel::utils) and the logical-build style
// (namespace ostrel::lbt). All functions may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

using PrintOverride = std::function<void(const std::string&)>;

// One message style's process-wide values: print override and debug switch.
class ConsoleStyle
{
public:
    void setOverride(PrintOverride fn);
    [[nodiscard]] PrintOverride getOverride() const;
    [[nodiscard]] bool hasOverride() const;
    void setDebug(bool on);
    [[nodiscard]] bool debug() const;

    // Calls the override with the text, then writes text and line end to standard
    // output as one write.
    void print(const std::string& text, bool flush, const std::string& lineEnd) const;

private:
    PrintOverride m_override;
    bool m_debug = false;
};

// While it lives, whatever its thread writes to standard output through this console
// output (either style, or writeConsole) is kept in it instead, for its owner to print
// later as one block. The print overrides still see each message at once.
class ThreadOutputCapture
{
public:
    ThreadOutputCapture();
    ~ThreadOutputCapture();
    ThreadOutputCapture(const ThreadOutputCapture&) = delete;
    ThreadOutputCapture& operator=(const ThreadOutputCapture&) = delete;

    // What was kept so far; the capture is empty afterwards.
    [[nodiscard]] std::string take();

private:
    std::string m_text;
    std::string* m_previous;
};

// Writes the text to standard output as one write, or into the thread's capture.
void writeConsole(const std::string& text, bool flush);

// "YYYY-MM-DD HH:MM:SS.ffffff" in local time; the fraction is left out when the
// microseconds are exactly zero.
[[nodiscard]] std::string timeStamp(std::chrono::system_clock::time_point when);
[[nodiscard]] std::string timeStamp();

namespace utils {

void set_print_Override(PrintOverride fn);
[[nodiscard]] PrintOverride get_print_Override();
void debugEnable(bool on = true);
[[nodiscard]] bool getDebugEnable();

void myPrint(const std::string& text, bool flush = false);
// "<time stamp>: <device>: <message>"; an absent device leaves the field empty.
void logError(const std::optional<std::string>& device, const std::string& message);
void logUpdate(const std::optional<std::string>& device, const std::string& message);
// Printed only while the debug switch is on: "<time stamp>: <device>: DEBUG: <message>".
void logDebug(const std::optional<std::string>& device, const std::string& message);
// The text alone.
void logInfo(const std::string& text);

} // namespace utils

namespace lbt {

void set_print_Override(PrintOverride fn);
[[nodiscard]] PrintOverride get_print_Override();
void debugEnable(bool on = true);
[[nodiscard]] bool getDebugEnable();

void myPrint(const std::string& text, bool flush = false, const std::string& lineEnd = "\n");
// Without an override the message alone; with one "<time stamp>: <device>: <message>",
// where an absent device reads ERROR, ERROR, UPDATE and DEBUG respectively.
void logError(const std::optional<std::string>& device, const std::string& message);
void logInfo(const std::optional<std::string>& device, const std::string& message);
void logUpdate(const std::optional<std::string>& device, const std::string& message);
void logDebug(const std::optional<std::string>& device, const std::string& message);
// The text without a line end, flushed: a row of progress dots on one console line.
void logProgress(const std::string& text);

} // namespace lbt

} // namespace ostrel
