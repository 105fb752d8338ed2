// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/journalReader.h"

#include "ostrel/common/fileAccess.h"

#include <iterator>
#include <map>

namespace ostrel::bulk {

namespace {

using Json = record::Event;

constexpr const char* kReformat = "reformat";

// A missing key and a value of another type both give an empty string, so callers compare the
// result without checking the line first.
std::string textOf(const Json& line, const char* key)
{
    const auto found = line.find(key);
    return found != line.end() && found->is_string() ? found->get<std::string>() : "";
}

// How far one address's jobs got, event by event.
class PduProgress
{
public:
    void apply(const Json& line, JournalPdu& pdu)
    {
        const std::string event = textOf(line, "event");
        if (const std::string time = textOf(line, "time"); !time.empty())
            pdu.lastTime = time;
        if (event == "job-start") {
            pdu.verdict = "unfinished";
            pdu.restoreCompleted = false;
        } else if (event == "found" && line.contains("restApi") && line["restApi"].is_boolean()) {
            if (!pdu.foundRestApi) // the first run's finding is the PDU's own state
                pdu.foundRestApi = line["restApi"].get<bool>();
        } else if (event == "plan" && line.contains("path") && line["path"].is_array()) {
            m_path.clear();
            for (const auto& step : line["path"])
                m_path.push_back(step.is_string() ? step.get<std::string>() : "");
            m_reformatted = false;
            // A plan that begins with the reformat was left one by an earlier run.
            if (!m_path.empty() && m_path.front() == kReformat)
                pdu.reformatPending = true;
        } else if (event == "step") {
            step(line, pdu);
        } else if (event == "verdict") {
            pdu.verdict = textOf(line, "verdict");
            if (pdu.verdict == "passed")
                pdu.reformatPending = false;
        } else if (event == "not-run" && pdu.verdict != "passed") {
            pdu.verdict = "not_run";
        }
    }

private:
    // An installation before the plan's reformat leaves the reformat due; the one after it
    // completes it. The installations of retries repeat their pass, so the reformat step
    // itself tells the two apart, not the count of installations.
    void step(const Json& line, JournalPdu& pdu)
    {
        const std::string name = textOf(line, "step");
        if (name == "restore") {
            pdu.restoreCompleted = line.value("completed", false);
        } else if (name == kReformat) {
            m_reformatted = true;
        } else if (name == "install") {
            // With the path A, reformat, B: installing A sets the flag, the reformat step changes
            // only m_reformatted, and installing B clears the flag. A journal that ends anywhere
            // between the two installations therefore still shows the reformat as due.
            if (m_reformatted)
                pdu.reformatPending = false;
            else if (reformatFollows(textOf(line, "version")))
                pdu.reformatPending = true;
        }
    }

    // True when the version stands directly before the plan's first reformat. For the path A, B,
    // reformat, C that is B only.
    [[nodiscard]] bool reformatFollows(const std::string& version) const
    {
        // Writing the bound as i + 1 keeps an empty path from wrapping the unsigned size below
        // zero.
        for (std::size_t i = 0; i + 1 < m_path.size() && m_path[i] != kReformat; ++i)
            if (m_path[i] == version && m_path[i + 1] == kReformat)
                return true;
        return false;
    }

    // Both fields belong to the latest plan and are reset together when a new one arrives.
    std::vector<std::string> m_path;
    bool m_reformatted = false;
};

bool describesARun(const Json& line)
{
    return textOf(line, "event") == "run-start" && !textOf(line, "operation").empty() &&
           line.contains("addresses") && line["addresses"].is_array();
}

void startRun(const Json& line, JournalSummary& summary, std::map<std::string, std::size_t>& index)
{
    summary.operation = textOf(line, "operation");
    if (line.contains("parameters") && line["parameters"].is_object())
        summary.parameters = line["parameters"];
    for (const auto& address : line["addresses"]) {
        if (!address.is_string())
            continue;
        const std::string text = address.get<std::string>();
        if (index.emplace(text, summary.pdus.size()).second)
            summary.pdus.push_back({.address = text});
    }
}

} // namespace

bool visitJournal(std::string_view text, const JournalVisitor& visit, std::string& error)
{
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        const bool complete = end != std::string_view::npos;
        text = complete ? text.substr(end + 1) : std::string_view{};
        ++number;
        Json line = Json::parse(raw, nullptr, false);
        if (line.is_discarded() || !line.is_object() || textOf(line, "event").empty()) {
            if (!complete)
                break; // the last write of a killed run
            error = "line " + std::to_string(number) + " is not a journal entry";
            return false;
        }
        if (number == 1 && !describesARun(line)) {
            error = "its first line does not describe a run";
            return false;
        }
        visit(line, number == 1);
    }
    if (number == 0) {
        error = "it is empty";
        return false;
    }
    return true;
}

std::optional<JournalSummary> parseJournal(std::string_view text, std::string& error)
{
    JournalSummary summary;
    std::map<std::string, std::size_t> index;
    std::map<std::string, PduProgress> progress;
    const auto apply = [&](const Json& line, bool first) {
        if (first)
            return startRun(line, summary, index);
        const auto pdu = index.find(textOf(line, "address"));
        if (pdu != index.end())
            progress[pdu->first].apply(line, summary.pdus[pdu->second]);
    };
    if (!visitJournal(text, apply, error))
        return std::nullopt;
    return summary;
}

std::optional<JournalSummary> readJournal(const std::filesystem::path& path, std::string& error)
{
    const utils::InputText file = utils::readInputFile(path, kJournalMaxBytes);
    if (!file.text) {
        error = file.unfit ? file.error : "it cannot be read";
        return std::nullopt;
    }
    return parseJournal(*file.text, error);
}

bool laterJobInFolder(const std::filesystem::path& journal, const std::string& address,
                      const std::string& since)
{
    const std::filesystem::path folder =
        journal.has_parent_path() ? journal.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".jsonl" ||
            std::filesystem::equivalent(entry.path(), journal, ec))
            continue;
        std::string error;
        const std::optional<JournalSummary> other = readJournal(entry.path(), error);
        if (!other)
            continue;
        for (const JournalPdu& pdu : other->pdus)
            if (pdu.address == address && pdu.verdict != "not_run" && pdu.lastTime > since)
                return true;
    }
    return false;
}

} // namespace ostrel::bulk
