// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/consoleOutput.h"

#include "ostrel/common/jobRecord.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace ostrel {

namespace {

// One lock for both styles: a message is one write, whichever style sent it.
std::mutex g_stdoutLock;
// Guards the overrides and switches, which the front end may set while workers read.
std::mutex g_settingsLock;

// The capture of the calling thread, if any.
thread_local std::string* t_capture = nullptr;

// The free functions of utils work on g_bulk and those of lbt on g_lbt, so an override or debug
// switch set for one style leaves the other as it was.
ConsoleStyle g_bulk;
ConsoleStyle g_lbt;

std::string deviceLine(const std::string& device, const std::string& message)
{
    return timeStamp() + ": " + device + ": " + message;
}

// The logical-build style prints the message alone on the console and the
// stamped form when its output goes into a window.
void lbtMessage(const std::optional<std::string>& device, const char* absentDevice,
                const std::string& message)
{
    // The form is chosen for each message, so an override set during a run changes the messages
    // after it. For device "pdu1" and message "done" the console shows "done" without an override
    // and "<time stamp>: pdu1: done" with one, because print sends the same text to both.
    if (!g_lbt.hasOverride()) {
        g_lbt.print(message, true, "\n");
        return;
    }
    g_lbt.print(deviceLine(device.value_or(absentDevice), message), true, "\n");
}

} // namespace

void ConsoleStyle::setOverride(PrintOverride fn)
{
    std::lock_guard lock(g_settingsLock);
    m_override = std::move(fn);
}

PrintOverride ConsoleStyle::getOverride() const
{
    std::lock_guard lock(g_settingsLock);
    // Returns a copy, so the caller can run the function after the lock is released and a later
    // setOverride cannot destroy it in the middle of a call.
    return m_override;
}

bool ConsoleStyle::hasOverride() const
{
    std::lock_guard lock(g_settingsLock);
    return static_cast<bool>(m_override);
}

void ConsoleStyle::setDebug(bool on)
{
    std::lock_guard lock(g_settingsLock);
    m_debug = on;
}

bool ConsoleStyle::debug() const
{
    std::lock_guard lock(g_settingsLock);
    return m_debug;
}

void ConsoleStyle::print(const std::string& text, bool flush, const std::string& lineEnd) const
{
    // No lock is held while the override runs, so it may itself call these functions without
    // deadlocking. It gets the text without the line end.
    if (auto fn = getOverride())
        fn(text);
    // Joining the line end to the text first puts both under one lock in writeConsole; with two
    // writes, another worker's message could come between them.
    writeConsole(text + lineEnd, flush);
}

ThreadOutputCapture::ThreadOutputCapture() : m_previous(t_capture)
{
    // Captures may nest, the inner one taking the output until it ends. They must be destroyed on
    // their own thread, last created first, or t_capture would be left pointing at a dead string.
    t_capture = &m_text;
}

ThreadOutputCapture::~ThreadOutputCapture()
{
    t_capture = m_previous;
}

std::string ThreadOutputCapture::take()
{
    // t_capture still points at m_text, so capturing goes on after this. Text not taken before the
    // destructor runs is lost.
    return std::exchange(m_text, {});
}

void writeConsole(const std::string& text, bool flush)
{
    // The pointer belongs to this thread, so no lock is needed; flush has no effect here.
    if (t_capture) {
        *t_capture += text;
        return;
    }
    std::lock_guard lock(g_stdoutLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (flush)
        std::fflush(stdout);
}

std::string timeStamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // At 12.000345 seconds after the epoch this is 12000345 % 1000000 = 345, padded below to
    // ".000345".
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count() % 1000000;
    if (micros < 0)
        micros += 1000000;
    std::time_t seconds = system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r fills the caller's struct, where localtime would share one buffer between
    // workers stamping at the same time.
    localtime_r(&seconds, &local);
    std::string text =
        fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (micros != 0)
        text += fmt::format(".{:06}", micros);
    return text;
}

std::string timeStamp()
{
    return timeStamp(std::chrono::system_clock::now());
}

namespace utils {

void set_print_Override(PrintOverride fn)
{
    g_bulk.setOverride(std::move(fn));
}
PrintOverride get_print_Override()
{
    return g_bulk.getOverride();
}
void debugEnable(bool on)
{
    g_bulk.setDebug(on);
}
bool getDebugEnable()
{
    return g_bulk.debug();
}

void myPrint(const std::string& text, bool flush)
{
    g_bulk.print(text, flush, "\n");
}

void logError(const std::optional<std::string>& device, const std::string& message)
{
    // The thread's job record gets the bare message, without time stamp or device.
    record::noteErrorLine(message);
    myPrint(deviceLine(device.value_or(""), message), true);
}

void logUpdate(const std::optional<std::string>& device, const std::string& message)
{
    // Some refusals (a downgrade) are reported as updates that say ERROR.
    if (message.rfind("ERROR", 0) == 0)
        record::noteErrorLine(message);
    myPrint(deviceLine(device.value_or(""), message), true);
}

void logDebug(const std::optional<std::string>& device, const std::string& message)
{
    if (getDebugEnable())
        myPrint(deviceLine(device.value_or(""), "DEBUG: " + message), true);
}

void logInfo(const std::string& text)
{
    myPrint(text, true);
}

} // namespace utils

namespace lbt {

void set_print_Override(PrintOverride fn)
{
    g_lbt.setOverride(std::move(fn));
}
PrintOverride get_print_Override()
{
    return g_lbt.getOverride();
}
void debugEnable(bool on)
{
    g_lbt.setDebug(on);
}
bool getDebugEnable()
{
    return g_lbt.debug();
}

void myPrint(const std::string& text, bool flush, const std::string& lineEnd)
{
    g_lbt.print(text, flush, lineEnd);
}

void logError(const std::optional<std::string>& device, const std::string& message)
{
    record::noteErrorLine(message);
    lbtMessage(device, "ERROR", message);
}

void logInfo(const std::optional<std::string>& device, const std::string& message)
{
    lbtMessage(device, "ERROR", message);
}

void logUpdate(const std::optional<std::string>& device, const std::string& message)
{
    lbtMessage(device, "UPDATE", message);
}

void logDebug(const std::optional<std::string>& device, const std::string& message)
{
    if (getDebugEnable())
        lbtMessage(device, "DEBUG", message);
}

void logProgress(const std::string& text)
{
    g_lbt.print(text, true, "");
}

} // namespace lbt

} // namespace ostrel
