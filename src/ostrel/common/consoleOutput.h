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

#include "ostrel/common/fileAccess.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

using PrintOverride = std::function<void(const std::string&)>;

// What a console line is to the concise view (ConciseView): a detail goes only into the
// run's full copy, an error or an outcome (a verdict, the summary) reaches the console too.
enum class LineKind { Detail, Error, Outcome };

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
    void print(const std::string& text, bool flush, const std::string& lineEnd,
               LineKind kind = LineKind::Detail) const;

private:
    PrintOverride m_override;
    bool m_debug = false;
};

// The kind of the message whose print override is running on the calling thread (Detail
// outside an override's call), so that an override can tell an error from other lines.
[[nodiscard]] LineKind overrideLineKind();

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

// Writes the text to standard output as one write, or into the thread's capture. The
// thread's transcript (ThreadTranscript) gets it too, and a concise view decides by its
// kind whether standard output shows it.
void writeConsole(const std::string& text, bool flush, LineKind kind = LineKind::Detail);

// While it lives, standard output shows only the lines of kind Error and Outcome and the
// concise lines (writeConcise); everything writeConsole writes goes unchanged into `full`,
// the run's copy of the whole console output, which is then what standard output would
// have shown without the view. One at a time; made and ended by the front end's thread
// while no bulk run is in progress.
class ConciseView
{
public:
    explicit ConciseView(utils::FileDescriptor full);
    ~ConciseView();
    ConciseView(const ConciseView&) = delete;
    ConciseView& operator=(const ConciseView&) = delete;

    // Appends to the full copy; a failed write is said once on standard error.
    void copy(const std::string& text);

private:
    utils::FileDescriptor m_full;
    bool m_failed = false;
};

// A line of the concise view itself (a PDU's milestone): on standard output while a concise
// view is installed, nowhere otherwise (so neither in the full copy nor in a transcript).
void writeConcise(const std::string& line);
[[nodiscard]] bool conciseViewInstalled();

// While it lives, every text its thread writes to the console (standard output through
// writeConsole, the application log's console lines) is also appended to `file`: the
// transcript of the one PDU the thread works on. Same text as the console, so secrets
// are masked as there.
class ThreadTranscript
{
public:
    explicit ThreadTranscript(utils::FileDescriptor file);
    ~ThreadTranscript();
    ThreadTranscript(const ThreadTranscript&) = delete;
    ThreadTranscript& operator=(const ThreadTranscript&) = delete;

    void append(const std::string& text);

private:
    utils::FileDescriptor m_file;
    ThreadTranscript* m_previous;
};

// Appends to the calling thread's transcript, if it has one.
void appendTranscript(const std::string& text);

// The status line at the foot of a terminal on standard error (the bulk run's progress):
// shown until replaced or cleared (an empty text), and taken away for every line written
// to standard error or, when that is a terminal too, to standard output, then drawn again
// after it, so that the status never mixes into a line. Any thread.
void setStatusLine(const std::string& text);
// Writes the text to standard error as one write, beside the status line.
void writeStandardError(const std::string& text);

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
// As logInfo, for a line the concise view shows as well (a verdict, the summary, a recap).
void logOutcome(const std::string& text);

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
