// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What the run journals of a folder (runJournal.h) record of one PDU: an entry per job on it,
// with the run's operation and parameters and the job's verdict line, and one per time a run
// left it out; newest first. A file that is not a journal (journalReader.h) is passed over
// and named, so that the history never mixes a foreign file in with what was done. Reads
// files only; safe from any thread.
#pragma once

#include "ostrel/common/jobRecord.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::bulk {

struct HistoryEntry
{
    std::string time; // the job's start, or when the run left the PDU out
    std::string operation;
    record::Event parameters = record::Event::object();
    // The fields of the job's verdict line ("verdict", "failureClass", "failure",
    // "firstError", "versionsBefore", "versionsAfter", "seconds", "restored", ...);
    // {"verdict": "not_run"} with the run's "reason" when it has one; {"verdict":
    // "unfinished", "lastStep": ...} for a job that has no verdict (its run was killed).
    record::Event outcome = record::Event::object();
    std::string journal; // the journal's path
};

// A journal that cannot be part of the history, and why.
struct PassedOverJournal
{
    std::string journal;
    std::string why;
};

struct PduHistory
{
    std::vector<HistoryEntry> entries; // newest first
    std::size_t journals = 0;          // the journals read
    std::vector<PassedOverJournal> passedOver;
};

// The entries of one journal's text about `address`, in the journal's order; empty with
// `error` set when the text is not a journal.
[[nodiscard]] std::vector<HistoryEntry> journalHistory(std::string_view text,
                                                       const std::string& address,
                                                       const std::string& journal,
                                                       std::string& error);

// The history of `address` from every *.jsonl in `folder` (none when there is no folder).
[[nodiscard]] PduHistory readPduHistory(const std::filesystem::path& folder,
                                        const std::string& address);

} // namespace ostrel::bulk
