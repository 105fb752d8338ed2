// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/runRecap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ostrel::bulk {

namespace {

struct Counts
{
    int changed = 0;
    int current = 0;
    int unreachable = 0;
    int failed = 0;
    int notRun = 0;
};

Counts countsOf(const RecapInput& input)
{
    Counts counts;
    for (const JobOutcome& row : input.rows) {
        if (row.verdict == "passed")
            ++(input.alreadyCurrent.contains(row.address) ? counts.current : counts.changed);
        else if (row.verdict == "not_run")
            ++counts.notRun;
        else if (row.failureClass == "unreachable")
            ++counts.unreachable;
        else
            ++counts.failed;
    }
    return counts;
}

// Why one PDU did not pass, on one line.
std::string whyLine(const JobOutcome& row)
{
    if (row.verdict == "not_run")
        return fmt::format("  {:<15} not run: {}", row.address,
                           row.failure.empty() ? "the run was interrupted first" : row.failure);
    std::string error = row.firstError.empty() ? row.failure : row.firstError;
    std::replace(error.begin(), error.end(), '\n', ' ');
    return fmt::format("  {:<15} failed, {}: {}", row.address,
                       row.failureClass.empty() ? "other" : row.failureClass, error);
}

} // namespace

std::string shellWord(const std::string& word)
{
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::set<std::string> alreadyCurrentIn(const std::vector<JobOutcome>& rows)
{
    std::set<std::string> current;
    for (const JobOutcome& row : rows)
        if (row.alreadyCurrent)
            current.insert(row.address);
    return current;
}

std::vector<std::string> recapLines(const RecapInput& input)
{
    std::vector<std::string> lines{"Recap:"};
    bool unfinished = false;
    for (const JobOutcome& row : input.rows)
        if (row.verdict != "passed") {
            lines.push_back(whyLine(row));
            unfinished = true;
        }
    const Counts c = countsOf(input);
    lines.push_back(fmt::format("  {} changed, {} already current (not necessary), {} unreachable, "
                                "{} failed for another cause, {} not run",
                                c.changed, c.current, c.unreachable, c.failed, c.notRun));
    if (input.journal.empty())
        return lines;
    lines.push_back("  Journal: " + input.journal);
    if (!unfinished || input.resumeCommand.empty())
        return lines;
    lines.push_back("  Resume with: " + input.resumeCommand + " --resume " +
                    shellWord(input.journal));
    if (!input.resumeNote.empty())
        lines.push_back("  " + input.resumeNote);
    return lines;
}

} // namespace ostrel::bulk
