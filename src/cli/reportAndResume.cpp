// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/reportAndResume.h"

#include "cli/cliCommands.h"
#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/bulk/foundStates.h"
#include "ostrel/bulk/journalReader.h"
#include "ostrel/bulk/runJournal.h"
#include "ostrel/bulk/runReport.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/upgrade/pendingReformat.h"

#include <chrono>
#include <filesystem>

namespace ostrel::cmdline {

namespace {

// The operation the options ask for, as the journal names it, with the request's
// parameters; unset unless exactly one operation is given.
std::optional<std::pair<std::string, record::Event>> requestedOperation(const CliOptions& o)
{
    std::vector<std::pair<std::string, record::Event>> asked;
    if (o.fwversion)
        asked.push_back({bulk::driver(bulk::Operation::Upgrade).name, {{"version", *o.fwversion}}});
    if (o.conffile)
        asked.push_back({bulk::driver(bulk::Operation::PutConf).name, {{"file", *o.conffile}}});
    if (o.nameconfig)
        asked.push_back({bulk::driver(bulk::Operation::NameCfg).name,
                         {{"file", o.nameconfig->first}, {"outletState", o.nameconfig->second}}});
    if (o.lbtconfig)
        asked.push_back({bulk::driver(bulk::Operation::LbtConf).name, {{"file", *o.lbtconfig}}});
    if (asked.size() != 1)
        return std::nullopt;
    return asked.front();
}

std::string describe(const std::string& operation, const record::Event& parameters)
{
    std::string text = operation;
    for (const auto& [key, value] : parameters.items())
        if (value.is_string())
            text += " " + key + "=" + value.get<std::string>();
    return text;
}

// The journal's request matches when every parameter the options give is the journal's.
bool sameRequest(const bulk::JournalSummary& journal, const std::string& operation,
                 const record::Event& parameters)
{
    if (journal.operation != operation)
        return false;
    for (const auto& [key, value] : parameters.items())
        if (!journal.parameters.contains(key) || journal.parameters[key] != value)
            return false;
    return true;
}

namespace fs = std::filesystem;

// Through the console output, so that the window's results show it too.
void tell(const std::string& line)
{
    utils::myPrint(line, true);
}

// The journal's "reformat begun, not completed" gives way to any later record of the
// PDU: a job of a later journal, or the pending-reformat record written since (a run that
// finished the reformat cleared it there). Only without either is the journal the last
// word, as when the record was lost.
bool reformatStillDue(const fs::path& journal, const bulk::JournalPdu& pdu)
{
    if (!pdu.reformatPending)
        return false;
    std::error_code ec;
    const auto written = fs::last_write_time(upgrade::PENDING_REFORMAT_FILE, ec);
    if (!ec && bulk::utcTimeText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                   std::chrono::file_clock::to_sys(written))) > pdu.lastTime)
        return false;
    return !bulk::laterJobInFolder(journal, pdu.address, pdu.lastTime);
}

// What an unfinished job left: the state it found is the one to put back, and a reformat
// it started is still due.
bool prepareAddress(const fs::path& journal, const bulk::JournalPdu& pdu, bool upgrade,
                    const record::Event& found)
{
    if (pdu.foundRestApi && !pdu.restoreCompleted)
        record::setFoundRestApi(pdu.address, *pdu.foundRestApi);
    if (found.contains(pdu.address))
        record::setResumedFound(pdu.address, found[pdu.address]);
    if (upgrade && reformatStillDue(journal, pdu))
        return upgrade::recordPendingReformat(pdu.address);
    return true;
}

} // namespace

bool reportNameUsable(const std::string& path)
{
    if (bulk::reportFormatOf(path))
        return true;
    say("Error: the report " + path + " must be named *.json or *.csv");
    return false;
}

bool writeRunReport(const std::string& path)
{
    std::string error;
    if (bulk::writeReport(path, bulk::takeOutcomes(), error))
        return true;
    say("Error: " + error);
    return false;
}

std::optional<std::vector<std::string>> prepareResume(const CliOptions& options)
{
    const auto request = requestedOperation(options);
    if (!request) {
        say("Error: --resume needs exactly one of --fwversion, --conffile, --nameconfig, "
            "--lbtconfig, the operation of the journal");
        return std::nullopt;
    }
    if (options.addr) {
        say("Error: --resume takes its addresses from the journal; leave out --addr");
        return std::nullopt;
    }
    return prepareResume(ResumeRequest{*options.resume, request->first, request->second});
}

std::optional<std::vector<std::string>> prepareResume(const ResumeRequest& request)
{
    const std::string& path = request.journal;
    std::string error;
    const auto journal = bulk::readJournal(path, error);
    if (!journal) {
        tell("Error: the journal " + path + " cannot be resumed: " + error);
        return std::nullopt;
    }
    if (!sameRequest(*journal, request.operation, request.parameters)) {
        tell("Error: the journal " + path + " is of " +
             describe(journal->operation, journal->parameters) + ", not of " +
             describe(request.operation, request.parameters));
        return std::nullopt;
    }
    const fs::path foundPath = bulk::foundStatesPath(path);
    const std::optional<record::Event> found = bulk::readFoundStates(foundPath, error);
    if (!found) {
        tell("Error: the journal " + path + " cannot be resumed: its found-state file " +
             foundPath.string() + " " + error);
        return std::nullopt;
    }
    bulk::continueFoundStates(foundPath, *found);
    const bool upgrade = journal->operation == bulk::driver(bulk::Operation::Upgrade).name;
    std::vector<std::string> addresses;
    for (const bulk::JournalPdu& pdu : journal->pdus) {
        if (pdu.verdict == "passed")
            continue;
        if (!prepareAddress(path, pdu, upgrade, *found))
            return std::nullopt;
        addresses.push_back(pdu.address);
    }
    if (addresses.empty())
        tell("Nothing to resume: every PDU of the journal " + path + " passed");
    return addresses;
}

} // namespace ostrel::cmdline
