// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The run report: one row per entry of every bulk run of the process, for the operator's
// own tooling. JSON when the file name ends in ".json":
//   {"report": 1, "tool": "<version>", "generated": "<UTC time>",
//    "pdus": [{"address", "operation", "verdict", "status", "failureClass", "failure",
//              "firstError", "versionsBefore", "versionsAfter", "seconds", "restored",
//              "left", "journal", "plan", "transcript"}, ...]}
// where verdict is "passed", "failed" or "not_run", and for a preflight (which changes
// nothing) "planned" or "failed"; failureClass one of the job record's class names, empty
// unless failed; failure, for a "not_run" row, why the run left the PDU out (the canary
// that failed, the failure limit), empty after an interrupt; plan the preflight's plan
// ("direct: 1 reboot, 60 s of pauses", ...), empty in the rows of a run that worked; the versions
// lists hold one release per chain member (PDU 1 first), empty when not read; restored is true,
// false, or null when the job had nothing to put back, and left names what a restore that failed
// left switched on ("REST API", ...), empty otherwise; transcript the file of every console line
// of the PDU's job (ostrel-runs/<run>/<address>.log), empty when none was written. CSV when it
// ends in ".csv": a header line and the same columns (plan, left and transcript last), the
// version and left lists joined with ';',
// restored as "yes", "no" or "". Text columns that a spreadsheet would read as a formula (beginning
// with = + - @ or a tab) get a leading apostrophe, since error lines may quote what a PDU sent.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::bulk {

struct JobOutcome
{
    std::string address{};
    std::string operation{}; // "upgrade", "putconf", "namecfg", "putlbtconf"
    std::string verdict{};   // "passed", "failed", "not_run"
    int status = 0;
    std::string failureClass{};
    std::string failure{}; // the message of the failure's cause
    std::string firstError{};
    std::vector<std::string> versionsBefore{};
    std::vector<std::string> versionsAfter{};
    double seconds = 0;
    std::optional<bool> restored{};
    std::vector<std::string> left{}; // what a failed restore left switched on
    std::string journal{};           // the run journal's path, empty without one
    std::string plan{};              // a preflight's plan for the PDU, empty for a run that worked
    std::string transcript{};        // the job's console lines, empty without one
    // Passed with nothing to do (the upgrade's plan found the release in place). Not a
    // column of the report: it is for the recap of a front end that prints its own.
    bool alreadyCurrent = false;
};

enum class ReportFormat { Json, Csv };

// The format the file name asks for; unset for any other name.
[[nodiscard]] std::optional<ReportFormat> reportFormatOf(const std::filesystem::path& path);

// The row as the JSON report writes it.
[[nodiscard]] nlohmann::ordered_json outcomeJson(const JobOutcome& row);

[[nodiscard]] std::string reportText(const std::vector<JobOutcome>& rows, ReportFormat format);

// Replaces the file with the report of the rows. False with `error` set when the name
// has neither ending or the file cannot be written.
[[nodiscard]] bool writeReport(const std::filesystem::path& path,
                               const std::vector<JobOutcome>& rows, std::string& error);

// Every outcome the runs of this process produced so far, in the order the entries
// finished (the entries not started after them); the list is empty afterwards. Any thread.
void addOutcomes(const std::vector<JobOutcome>& rows);
[[nodiscard]] std::vector<JobOutcome> takeOutcomes();

// How the entries of every run of this process ended, counted as addOutcomes gets them (and
// kept when takeOutcomes empties the list). Any thread.
struct OutcomeCounts
{
    int passed = 0;
    int unreachable = 0; // failed, the PDU not reached
    int failed = 0;      // failed for any other cause
    int interrupted = 0; // stopped by the operator's interrupt, or not run after one
    int notRun = 0;      // left out by a run limit
};
[[nodiscard]] OutcomeCounts outcomeCounts();

} // namespace ostrel::bulk
