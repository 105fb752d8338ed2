// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliHistory.h"

#include "cli/cliPrompt.h"
#include "ostrel/bulk/pduHistory.h"
#include "ostrel/bulk/runJournal.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/targetSet.h"
#include "ostrel/common/text.h"

#include <fmt/format.h>

#include <cstdio>

namespace ostrel::cmdline {

namespace {

using Json = record::Event;

// Error lines quote what a PDU sent.
std::string shown(std::string_view text)
{
    return text::withControlsEscaped(text);
}

std::string textOf(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? shown(found->get<std::string>()) : "";
}

// The texts of a list field joined by `separator` ("3.2.0,3.2.0" for a chain of two).
std::string joined(const Json& object, const char* key, const char* separator)
{
    std::string out;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return out;
    for (const Json& item : *found)
        if (item.is_string())
            out += (out.empty() ? "" : separator) + shown(item.get<std::string>());
    return out;
}

// What the operation was given: " to 3.2.0", " of conf.ini".
std::string whatText(const std::string& operation, const Json& parameters)
{
    if (operation == "upgrade")
        return " to " + textOf(parameters, "version") +
               (parameters.value("allowDowngrade", false) ? " (downgrade allowed)" : "");
    const std::string file = textOf(parameters, "file");
    if (operation == "namecfg")
        return " of " + file + ", outlets " + textOf(parameters, "outletState");
    return file.empty() ? "" : " of " + file;
}

std::string failedText(const Json& outcome)
{
    const std::string kind = textOf(outcome, "failureClass");
    const std::string failure = textOf(outcome, "failure");
    const std::string firstError = textOf(outcome, "firstError");
    std::string text = "failed";
    if (!kind.empty() || !failure.empty())
        text += " (" + kind + (kind.empty() || failure.empty() ? "" : ": ") + failure + ")";
    if (!firstError.empty() && firstError != failure)
        text += "; first error: " + firstError;
    return text;
}

std::string verdictText(const Json& outcome)
{
    std::string verdict = textOf(outcome, "verdict");
    if (verdict == "failed")
        return failedText(outcome);
    if (verdict == "not_run") {
        const std::string reason = textOf(outcome, "reason");
        return "not run" + (reason.empty() ? "" : " (" + reason + ")");
    }
    if (verdict == "unfinished") {
        const std::string step = textOf(outcome, "lastStep");
        return "unfinished, its run ended during the job" +
               (step.empty() ? "" : " (last step done: " + step + ")");
    }
    return verdict;
}

// The firmware, the duration and a failed restore, as far as the verdict tells them.
std::string detailText(const Json& outcome)
{
    std::string text;
    const std::string before = joined(outcome, "versionsBefore", ",");
    const std::string after = joined(outcome, "versionsAfter", ",");
    if (!before.empty() || !after.empty())
        text +=
            "; firmware " + (before.empty() ? "?" : before) + (after.empty() ? "" : " -> " + after);
    if (const auto seconds = outcome.find("seconds");
        seconds != outcome.end() && seconds->is_number())
        text += fmt::format("; {:.1f} s", seconds->get<double>());
    if (outcome.value("restored", Json()) == Json(false)) {
        const std::string left = joined(outcome, "left", ", ");
        text += "; restore failed" + (left.empty() ? "" : " (left on: " + left + ")");
    }
    return text;
}

std::string entryLine(const bulk::HistoryEntry& entry)
{
    return shown(entry.time) + "  " + shown(entry.operation) +
           whatText(entry.operation, entry.parameters) + ": " + verdictText(entry.outcome) +
           detailText(entry.outcome) + "  (" + shown(entry.journal) + ")";
}

std::string historyText(const std::string& address, const bulk::PduHistory& history)
{
    const std::string journals = std::to_string(history.journals) + " run journal" +
                                 (history.journals == 1 ? "" : "s") + " in " + bulk::kJournalFolder;
    if (history.entries.empty())
        return "No record of PDU " + address + " in the " + journals + "\n";
    std::string text = "History of PDU " + address + ", newest first (" +
                       std::to_string(history.entries.size()) + " from the " + journals + "):\n";
    for (const bulk::HistoryEntry& entry : history.entries)
        text += entryLine(entry) + "\n";
    return text;
}

std::string historyJson(const std::string& address, const bulk::PduHistory& history)
{
    Json document = {{"address", address},
                     {"folder", bulk::kJournalFolder},
                     {"journals", history.journals},
                     {"passedOver", Json::array()},
                     {"history", Json::array()}};
    for (const bulk::PassedOverJournal& file : history.passedOver)
        document["passedOver"].push_back({{"journal", file.journal}, {"why", file.why}});
    for (const bulk::HistoryEntry& entry : history.entries) {
        Json row = {
            {"time", entry.time}, {"operation", entry.operation}, {"parameters", entry.parameters}};
        for (const auto& [key, value] : entry.outcome.items())
            row[key] = value;
        row["journal"] = entry.journal;
        document["history"].push_back(std::move(row));
    }
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void notePassedOver(const bulk::PduHistory& history)
{
    for (const bulk::PassedOverJournal& file : history.passedOver)
        std::fprintf(stderr, "Note: %s passed over, it is not a run journal: %s\n",
                     shown(file.journal).c_str(), shown(file.why).c_str());
    std::fflush(stderr);
}

// True when the word names one PDU; false after saying why not.
bool namesOnePdu(const std::string& address)
{
    std::string problem;
    const auto form = parseTargetWord(address, problem);
    if (form && !form->expanded)
        return true;
    if (form)
        problem = "history takes one PDU's address, not a block or a range: " + shownWord(address);
    say("Error: " + problem);
    return false;
}

} // namespace

int showHistory(const std::string& address, bool json)
{
    if (!namesOnePdu(address))
        return 1;
    const bulk::PduHistory history = bulk::readPduHistory(bulk::kJournalFolder, address);
    notePassedOver(history);
    writeConsole(json ? historyJson(address, history) : historyText(address, history), true);
    return 0;
}

int historyCommand(const CommandCall& call)
{
    const Words& words = call.command.words;
    std::string address;
    if (words.size() >= 2) {
        address = words[1];
    } else {
        PromptResult result = ask("IP address of the PDU: ");
        if (result.answer != Answer::Line) {
            say("");
            say(abandonedAt(result.answer, words.front()));
            return 1;
        }
        address = result.line;
    }
    const bool json = call.context.json || (words.size() >= 3 && words[2] == "--json");
    return showHistory(address, json);
}

} // namespace ostrel::cmdline
