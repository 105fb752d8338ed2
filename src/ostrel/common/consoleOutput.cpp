// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/consoleOutput.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/jobRecord.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace ostrel {

namespace {

// One lock for both styles and the status line: a message is one write, whichever style
// sent it, and the status line is never drawn in the middle of one.
std::mutex g_stdoutLock;
// Guarded by g_stdoutLock.
ConciseView* g_concise = nullptr;
std::string g_statusLine;
// Guards the overrides and switches, which the front end may set while workers read.
std::mutex g_settingsLock;

// The capture of the calling thread, if any.
thread_local std::string* t_capture = nullptr;
thread_local ThreadTranscript* t_transcript = nullptr;
// The kind of the message handed to an override on this thread, while its call runs.
thread_local LineKind t_overrideKind = LineKind::Detail;

// The free functions of utils work on g_bulk and those of lbt on g_lbt, so an override or debug
// switch set for one style leaves the other as it was.
ConsoleStyle g_bulk;
ConsoleStyle g_lbt;

std::string deviceLine(const std::string& device, const std::string& message)
{
    return timeStamp() + ": " + device + ": " + message;
}

// Sets the kind an override's call may read, and puts the outer one back.
class OverrideKindScope
{
public:
    explicit OverrideKindScope(LineKind kind) : m_outer(std::exchange(t_overrideKind, kind)) {}
    ~OverrideKindScope() { t_overrideKind = m_outer; }
    OverrideKindScope(const OverrideKindScope&) = delete;
    OverrideKindScope& operator=(const OverrideKindScope&) = delete;

private:
    LineKind m_outer;
};

// The logical-build style prints the message alone on the console and the
// stamped form when its output goes into a window.
void lbtMessage(const std::optional<std::string>& device, const char* absentDevice,
                const std::string& message, LineKind kind = LineKind::Detail)
{
    if (!g_lbt.hasOverride()) {
        g_lbt.print(message, true, "\n", kind);
        return;
    }
    g_lbt.print(deviceLine(device.value_or(absentDevice), message), true, "\n", kind);
}

// Carriage return and erase to the end of the line: the status line taken away.
constexpr const char* kEraseLine = "\r\x1b[K";

bool stdoutIsTerminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

void writeStream(std::FILE* stream, const std::string& text, bool flush)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    if (flush)
        std::fflush(stream);
}

// With g_stdoutLock held: the text on the stream, the status line taken away before and
// drawn again after when the two would meet on one terminal.
void writeBesideStatus(std::FILE* stream, const std::string& text, bool flush)
{
    const bool meets = !g_statusLine.empty() && (stream == stderr || stdoutIsTerminal());
    if (!meets) {
        writeStream(stream, text, flush);
        return;
    }
    writeStream(stderr, kEraseLine, true);
    writeStream(stream, text, true);
    writeStream(stderr, g_statusLine, true);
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

void ConsoleStyle::print(const std::string& text, bool flush, const std::string& lineEnd,
                         LineKind kind) const
{
    if (auto fn = getOverride()) {
        const OverrideKindScope scope(kind);
        fn(text);
    }
    writeConsole(text + lineEnd, flush, kind);
}

LineKind overrideLineKind()
{
    return t_overrideKind;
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

void writeConsole(const std::string& text, bool flush, LineKind kind)
{
    if (t_capture) {
        *t_capture += text;
        return;
    }
    appendTranscript(text);
    std::lock_guard lock(g_stdoutLock);
    if (g_concise) {
        g_concise->copy(text);
        if (kind == LineKind::Detail)
            return;
    }
    writeBesideStatus(stdout, text, flush);
}

ConciseView::ConciseView(utils::FileDescriptor full) : m_full(std::move(full))
{
    std::lock_guard lock(g_stdoutLock);
    g_concise = this;
}

ConciseView::~ConciseView()
{
    std::lock_guard lock(g_stdoutLock);
    g_concise = nullptr;
}

void ConciseView::copy(const std::string& text)
{
    if (utils::writeAll(m_full.get(), text) || m_failed)
        return;
    m_failed = true;
    writeBesideStatus(stderr, "The full console output could not be written; the rest is lost\n",
                      true);
}

void writeConcise(const std::string& line)
{
    std::lock_guard lock(g_stdoutLock);
    if (g_concise)
        writeBesideStatus(stdout, line + "\n", true);
}

bool conciseViewInstalled()
{
    std::lock_guard lock(g_stdoutLock);
    return g_concise != nullptr;
}

ThreadTranscript::ThreadTranscript(utils::FileDescriptor file)
    : m_file(std::move(file)), m_previous(t_transcript)
{
    t_transcript = this;
}

ThreadTranscript::~ThreadTranscript()
{
    t_transcript = m_previous;
}

void ThreadTranscript::append(const std::string& text)
{
    // A transcript that cannot be written loses its lines, never the console's.
    (void)utils::writeAll(m_file.get(), text);
}

void appendTranscript(const std::string& text)
{
    if (t_transcript)
        t_transcript->append(text);
}

void setStatusLine(const std::string& text)
{
    std::lock_guard lock(g_stdoutLock);
    if (text == g_statusLine)
        return;
    g_statusLine = text;
    writeStream(stderr, kEraseLine + text, true);
}

void writeStandardError(const std::string& text)
{
    std::lock_guard lock(g_stdoutLock);
    writeBesideStatus(stderr, text, true);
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
    record::noteErrorLine(message);
    g_bulk.print(deviceLine(device.value_or(""), message), true, "\n", LineKind::Error);
}

void logUpdate(const std::optional<std::string>& device, const std::string& message)
{
    // Some refusals (a downgrade) are reported as updates that say ERROR.
    const bool error = message.rfind("ERROR", 0) == 0;
    if (error)
        record::noteErrorLine(message);
    g_bulk.print(deviceLine(device.value_or(""), message), true, "\n",
                 error ? LineKind::Error : LineKind::Detail);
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

void logOutcome(const std::string& text)
{
    g_bulk.print(text, true, "\n", LineKind::Outcome);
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
    lbtMessage(device, "ERROR", message, LineKind::Error);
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
