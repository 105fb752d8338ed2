// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/pduHistory.h"

#include "ostrel/bulk/journalReader.h"
#include "ostrel/common/fileAccess.h"

#include <algorithm>
#include <optional>

namespace ostrel::bulk {

namespace {

using Json = record::Event;

std::string textOf(const Json& line, const char* key)
{
    const auto found = line.find(key);
    return found != line.end() && found->is_string() ? found->get<std::string>() : "";
}

// The verdict line without what every line of the journal holds.
Json verdictFields(const Json& line)
{
    Json fields = line;
    for (const char* known : {"time", "event", "address"})
        fields.erase(known);
    return fields;
}

// One journal's entries about one address, line by line.
class JournalHistory
{
public:
    JournalHistory(const std::string& address, const std::string& journal)
        : m_address(address), m_journal(journal)
    {}

    void apply(const Json& line, bool first)
    {
        if (first) {
            m_operation = textOf(line, "operation");
            if (line.contains("parameters") && line["parameters"].is_object())
                m_parameters = line["parameters"];
            return;
        }
        if (textOf(line, "address") != m_address)
            return;
        const std::string event = textOf(line, "event");
        if (event == "job-start") {
            m_open = add(line, {{"verdict", "unfinished"}});
        } else if (event == "step" && m_open) {
            m_entries[*m_open].outcome["lastStep"] = textOf(line, "step");
        } else if (event == "verdict") {
            // A verdict without its start (a journal cut at its front) is an entry of its own.
            const std::size_t at = m_open ? *m_open : add(line, {});
            m_entries[at].outcome = verdictFields(line);
            m_open.reset();
        } else if (event == "not-run") {
            Json outcome = {{"verdict", "not_run"}};
            if (const std::string reason = textOf(line, "reason"); !reason.empty())
                outcome["reason"] = reason;
            add(line, std::move(outcome));
        }
    }

    [[nodiscard]] std::vector<HistoryEntry> take() { return std::move(m_entries); }

private:
    std::size_t add(const Json& line, Json outcome)
    {
        m_entries.push_back({.time = textOf(line, "time"),
                             .operation = m_operation,
                             .parameters = m_parameters,
                             .outcome = std::move(outcome),
                             .journal = m_journal});
        return m_entries.size() - 1;
    }

    const std::string& m_address;
    const std::string& m_journal;
    std::string m_operation;
    Json m_parameters = Json::object();
    std::vector<HistoryEntry> m_entries;
    std::optional<std::size_t> m_open; // the entry of the job that has started and not ended
};

std::vector<std::filesystem::path> journalFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".jsonl")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

std::vector<HistoryEntry> journalHistory(std::string_view text, const std::string& address,
                                         const std::string& journal, std::string& error)
{
    JournalHistory history(address, journal);
    if (!visitJournal(
            text, [&](const Json& line, bool first) { history.apply(line, first); }, error))
        return {};
    return history.take();
}

PduHistory readPduHistory(const std::filesystem::path& folder, const std::string& address)
{
    PduHistory history;
    for (const std::filesystem::path& path : journalFiles(folder)) {
        const utils::InputText file = utils::readInputFile(path, kJournalMaxBytes);
        std::string error = file.error;
        std::vector<HistoryEntry> entries;
        if (file.text)
            entries = journalHistory(*file.text, address, path.string(), error);
        if (!error.empty()) {
            history.passedOver.push_back({path.string(), error});
            continue;
        }
        ++history.journals;
        for (HistoryEntry& entry : entries)
            history.entries.push_back(std::move(entry));
    }
    // Journals are read in name order and their lines in time order, so a stable sort on
    // the time alone keeps the later of two equal times last before the reversal.
    std::stable_sort(history.entries.begin(), history.entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.time < b.time; });
    std::reverse(history.entries.begin(), history.entries.end());
    return history;
}

} // namespace ostrel::bulk
