// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/runReport.h"

#include "ostrel/bulk/runJournal.h"
#include "ostrel/common/atomicFile.h"
#include "ostrel/common/resources.h"
#include "ostrel/common/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ostrel::bulk {

namespace {

std::mutex g_outcomesLock;
std::vector<JobOutcome> g_outcomes;
OutcomeCounts g_counts;

void count(const JobOutcome& row, OutcomeCounts& counts)
{
    if (row.verdict == "passed" || row.verdict == "planned")
        ++counts.passed;
    else if (row.failureClass == "interrupted" || (row.verdict == "not_run" && row.failure.empty()))
        ++counts.interrupted;
    else if (row.verdict == "not_run")
        ++counts.notRun;
    else if (row.failureClass == "unreachable")
        ++counts.unreachable;
    else
        ++counts.failed;
}

// An unset value becomes null, not false, so the key stays in the row and the three states remain
// distinct.
nlohmann::ordered_json restoredJson(const std::optional<bool>& restored)
{
    return restored ? nlohmann::ordered_json(*restored) : nlohmann::ordered_json(nullptr);
}

} // namespace

nlohmann::ordered_json outcomeJson(const JobOutcome& row)
{
    return {{"address", row.address},
            {"operation", row.operation},
            {"verdict", row.verdict},
            {"status", row.status},
            {"failureClass", row.failureClass},
            {"failure", row.failure},
            {"firstError", row.firstError},
            {"versionsBefore", row.versionsBefore},
            {"versionsAfter", row.versionsAfter},
            {"seconds", row.seconds},
            {"restored", restoredJson(row.restored)},
            {"left", row.left},
            {"journal", row.journal},
            {"plan", row.plan},
            {"transcript", row.transcript}};
}

namespace {

std::string toolVersion()
{
    // A version file that cannot be read gives an empty tool name instead of failing the report.
    return text::trimmed(readWholeFile(resourcePath("version.txt")).value_or(""));
}

std::string jsonReport(const std::vector<JobOutcome>& rows)
{
    nlohmann::ordered_json pdus = nlohmann::ordered_json::array();
    for (const JobOutcome& row : rows)
        pdus.push_back(outcomeJson(row));
    const nlohmann::ordered_json report = {
        {"report", 1}, {"tool", toolVersion()}, {"generated", utcTimeText()}, {"pdus", pdus}};
    // With the default error handler dump() throws on invalid UTF-8; replace writes U+FFFD
    // instead, so a stray byte in an error text does not cost the whole report.
    return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// One CSV field: quoted when it holds a separator, a quote or a line end; defused when a
// spreadsheet would take it for a formula.
std::string csvField(const std::string& value)
{
    std::string field = value;
    // The apostrophe goes in before the quoting below, so it ends up inside the quotes: =1,2
    // becomes "'=1,2".
    if (!field.empty() && std::strchr("=+-@\t\r", field.front()) != nullptr)
        field.insert(field.begin(), '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    // A quote inside the field is doubled: a"b is written as "a""b".
    for (char c : field)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string joined(const std::vector<std::string>& values)
{
    std::string text;
    for (const auto& value : values)
        text += (text.empty() ? "" : ";") + value;
    return text;
}

std::string csvReport(const std::vector<JobOutcome>& rows)
{
    std::string text = "address,operation,verdict,status,failure_class,failure,first_error,"
                       "versions_before,versions_after,seconds,restored,journal,plan,left,"
                       "transcript\r\n";
    for (const JobOutcome& row : rows) {
        const std::string restored = !row.restored ? "" : *row.restored ? "yes" : "no";
        const std::vector<std::string> fields = {csvField(row.address),
                                                 row.operation,
                                                 row.verdict,
                                                 std::to_string(row.status),
                                                 row.failureClass,
                                                 csvField(row.failure),
                                                 csvField(row.firstError),
                                                 csvField(joined(row.versionsBefore)),
                                                 csvField(joined(row.versionsAfter)),
                                                 fmt::format("{:.3f}", row.seconds),
                                                 restored,
                                                 csvField(row.journal),
                                                 csvField(row.plan),
                                                 csvField(joined(row.left)),
                                                 csvField(row.transcript)};
        for (std::size_t i = 0; i < fields.size(); ++i)
            text += (i ? "," : "") + fields[i];
        text += "\r\n";
    }
    return text;
}

} // namespace

std::optional<ReportFormat> reportFormatOf(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    const auto endsWith = [&](const std::string& ending) {
        // The strict comparison wants at least one character before the ending, so a file named
        // just ".csv" has no format. Case matters too: "run.JSON" is not recognised.
        return name.size() > ending.size() &&
               name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    };
    if (endsWith(".json"))
        return ReportFormat::Json;
    if (endsWith(".csv"))
        return ReportFormat::Csv;
    return std::nullopt;
}

std::string reportText(const std::vector<JobOutcome>& rows, ReportFormat format)
{
    return format == ReportFormat::Json ? jsonReport(rows) : csvReport(rows);
}

bool writeReport(const std::filesystem::path& path, const std::vector<JobOutcome>& rows,
                 std::string& error)
{
    const auto format = reportFormatOf(path);
    if (!format) {
        error = "the report " + path.string() + " must end in .json or .csv";
        return false;
    }
    const utils::FileWrite written = utils::replaceFileContents(path, reportText(rows, *format));
    if (!written)
        error = "the report could not be written: " + written.error;
    return written.ok;
}

void addOutcomes(const std::vector<JobOutcome>& rows)
{
    std::lock_guard lock(g_outcomesLock);
    g_outcomes.insert(g_outcomes.end(), rows.begin(), rows.end());
    for (const JobOutcome& row : rows)
        count(row, g_counts);
}

OutcomeCounts outcomeCounts()
{
    std::lock_guard lock(g_outcomesLock);
    return g_counts;
}

std::vector<JobOutcome> takeOutcomes()
{
    std::lock_guard lock(g_outcomesLock);
    // The rows are moved out and the list emptied under one lock, so a row added by another thread
    // lands either in this result or in the next one.
    return std::exchange(g_outcomes, {});
}

} // namespace ostrel::bulk
