// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The run journal: one file per bulk run, ostrel-runs/<UTC time>-<operation>.jsonl in the
// working folder, one JSON object per line. The runner writes the run's start (operation,
// parameters, the addresses), each job's start and verdict, the entries not started and
// the run's end; the jobs add their own events through their job records (found state,
// plan, each step done, restore). Each line goes out in one write to a file opened for
// appending, so a process that is killed leaves every earlier line whole; the folder is
// made 0700 and the file 0600, since addresses and the order of work are an operator's
// business. Lines never carry a password or a community: the parameters given are the
// operation's own (release, file names, outlet state).
//
// OSTREL_RUN_JOURNAL=off in the environment writes no journal (a benchmark's comparison).
// write() may be called from any thread.
#pragma once

#include "ostrel/common/fileAccess.h"
#include "ostrel/common/jobRecord.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::bulk {

inline constexpr const char* kJournalFolder = "ostrel-runs";

class RunJournal
{
public:
    // A new journal for the operation in `folder`, its name the current UTC time
    // ("20261218T231500Z-upgrade.jsonl", "-2" and on when that name is taken). Unset when
    // journals are switched off; unset with `error` set when it cannot be made.
    [[nodiscard]] static std::unique_ptr<RunJournal>
    create(const std::string& operation, std::string& error,
           const std::filesystem::path& folder = kJournalFolder);
    // An existing journal opened to add lines after its run (an operator's action on what
    // the run found); never through a link. Unset with `error` set when it cannot be.
    [[nodiscard]] static std::unique_ptr<RunJournal> reopen(const std::filesystem::path& path,
                                                            std::string& error);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Adds "time" (UTC, ISO 8601 with milliseconds) first and writes the event as one line.
    // A failed write is reported once on the console; the run goes on.
    void write(const record::Event& event);
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    RunJournal(int fd, std::filesystem::path path);

    int m_fd;
    std::filesystem::path m_path;
    std::mutex m_lock;
    bool m_failed = false;
};

[[nodiscard]] bool journalsEnabled();

// A new file of the run record in `folder` (made private when missing), opened for
// appending, mode 0600: the current UTC time followed by `ending` ("-upgrade.jsonl"), "-2"
// and on put before the extension when that name is taken. Unset when journals are
// switched off; unset with `error` set when it cannot be made.
struct RunFile
{
    utils::FileDescriptor fd;
    std::filesystem::path path;
};
[[nodiscard]] std::optional<RunFile>
createRunFile(const std::string& ending, std::string& error,
              const std::filesystem::path& folder = kJournalFolder);

// "2026-12-18T23:15:00.123Z": now, or the time given.
[[nodiscard]] std::string utcTimeText();
[[nodiscard]] std::string utcTimeText(std::chrono::system_clock::time_point when);

} // namespace ostrel::bulk
