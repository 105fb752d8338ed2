// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Reading a run journal back (runJournal.h), for a run that continues it: the run's
// operation and parameters, and per address how far its job got. A journal whose writer
// was killed may end in a partial line; that one line is passed over. Any other line that
// is not a journal entry makes the whole journal unusable, so that a damaged or foreign
// file is never taken for a record of what was done.
#pragma once

#include "ostrel/common/jobRecord.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::bulk {

struct JournalPdu
{
    std::string address;
    // The last verdict: "passed", "failed", "not_run", or "unfinished" for a job that
    // started and has none (the run was killed while it ran).
    std::string verdict = "not_run";
    std::optional<bool> foundRestApi{}; // what the job found before it switched anything
    bool restoreCompleted = false;      // the job's restore ran to its end
    // The installation before a file-system reformat went in, and the installation that
    // completes the reformat did not: the reformat is still due.
    bool reformatPending = false;
    std::string lastTime{}; // "time" of the last line about the address ("" without one)
};

struct JournalSummary
{
    std::string operation;
    record::Event parameters = record::Event::object();
    std::vector<JournalPdu> pdus; // in the run's address order, each address once
};

// Larger files are not journals of this tool.
inline constexpr std::size_t kJournalMaxBytes = 64 << 20;

// Calls `visit` with each entry of the journal text in order, the run's start first (`first`
// set). False with `error` set when the text is not a journal; the entries before the
// damage have been visited then.
using JournalVisitor = std::function<void(const record::Event& line, bool first)>;
[[nodiscard]] bool visitJournal(std::string_view text, const JournalVisitor& visit,
                                std::string& error);

[[nodiscard]] std::optional<JournalSummary> parseJournal(std::string_view text, std::string& error);
[[nodiscard]] std::optional<JournalSummary> readJournal(const std::filesystem::path& path,
                                                        std::string& error);

// Whether another journal in the folder of `journal` (*.jsonl) started a job on the
// address and recorded it later than `since` (a journal "time"): a later run has worked on
// the PDU since, and knows better what is left to do. Unreadable files are passed over.
[[nodiscard]] bool laterJobInFolder(const std::filesystem::path& journal,
                                    const std::string& address, const std::string& since);

} // namespace ostrel::bulk
