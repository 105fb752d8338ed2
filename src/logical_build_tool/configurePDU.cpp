// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/configurePDU.h"

#include "logical_build_tool/defines.h"
#include "logical_build_tool/parseOstrelCsv.h"
#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/statuses.h"
#include "ostrel/interface/ostrelSshInterface.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>

namespace ostrel::lbt {

namespace {

// The run's state beside the cabinet: the PDU, its web protocol, the REST API as found
// and the credentials the handlers hand on.
struct Run
{
    const std::string& ipaddr;
    std::string reachAt; // where the PDU answers now: ipaddr until the Network section moves it
    bool isHttps = false;
    bool restWasOn = false;
    std::string username;
    std::string password;
    int failedSettings = 0;
    bool passwordChanged = false; // a section changed the password of the login account

    // Takes the credentials and the failed settings a handler hands back.
    int take(SectionResult result)
    {
        passwordChanged = passwordChanged || result.password != password;
        username = std::move(result.username);
        password = std::move(result.password);
        failedSettings += result.failedSettings;
        if (!result.movedTo.empty())
            reachAt = std::move(result.movedTo);
        return result.status;
    }
    // The same for a section of the workbook, which the journal shows as a step: done
    // when the handler went through and the PDU took every setting.
    int takeSection(const std::string& name, SectionResult result)
    {
        const bool ok = result.status == 0 && result.failedSettings == 0;
        const int status = take(std::move(result));
        record::step("section", {{"section", name}, {"ok", ok}});
        if (status != 0)
            record::noteStepFailure(record::FailureClass::Other,
                                    fmt::format("Error {} when configuring {}", status, name));
        return status;
    }
};

// Puts the REST API back as found when the run ends early, at the address the PDU has
// now; the record learns whether that worked, the run has failed either way.
void cleanupRestfulState(const Run& run)
{
    if (run.restWasOn)
        return;
    ostrelSshInterface ssh(Variant::LogicalBuild, run.reachAt, run.username, run.password);
    bool restored = false;
    try {
        restored = ssh.disableRestfulApi() == 0;
    } catch (const std::exception&) {
        restored = false;
    }
    if (!restored) {
        const std::string line = "The REST API could not be switched off again: it is still on";
        lbt::logError(run.reachAt, line);
        record::noteFailure(record::FailureClass::RestoreFailed, line);
    }
    record::restored(restored, "REST API");
}

// Steps 1-3: the protocol, the REST API as found, the REST API on. 0 or the status.
int prepare(Run& run)
{
    ostrelSshInterface ssh(Variant::LogicalBuild, run.ipaddr, run.username, run.password);
    const auto failed = [&run](const std::string& line) {
        lbt::logError(run.ipaddr, line);
        record::noteStepFailure(record::FailureClass::Other, line);
    };
    const Result<bool> https = ssh.isHttpsMode();
    if (https.status != 0) {
        failed("Cannot Log into the PDU");
        return https.status;
    }
    run.isHttps = https.value;
    const Result<bool> rest = ssh.isRestfulEnabled();
    if (rest.status != 0) {
        failed("Cannot check if REST was enabled.");
        return rest.status;
    }
    // A run that continues an interrupted one puts back what that run found.
    run.restWasOn = record::foundRestApi(run.ipaddr).value_or(rest.value);
    record::event("found", {{"restApi", run.restWasOn}});
    lbt::logInfo(run.ipaddr, "Enabling Rest Interface");
    if (const int status = ssh.enableRestfulApi(); status != 0) {
        failed(fmt::format("Error {} when enabling Rest Interface", status));
        return kStatusFailed;
    }
    return 0;
}

// Every section but Network, in workbook order. 0, a handler's status or -5.
int applySections(Run& run, const Cabinet& cabinet)
{
    const ConfigureTable table = setupConfigureTable();
    for (const auto& [name, section] : cabinet) {
        if (name == NETWORK_SECTION)
            continue;
        if (name.starts_with(COMMENT_MARK)) {
            lbt::logInfo(run.ipaddr, "Skipping " + name);
            continue;
        }
        if (record::stopHere(run.ipaddr, "the section " + name))
            return kStatusFailed;
        lbt::logInfo(run.ipaddr, "Configuring " + name);
        const auto handler = table.find(name);
        if (handler == table.end()) {
            lbt::logDebug(run.ipaddr, "Missing key " + name);
            record::noteFailure(record::FailureClass::Other, "Missing key " + name);
            return kStatusUnknownSection;
        }
        if (const int status =
                run.takeSection(name, handler->second(section, run.ipaddr, run.isHttps,
                                                      run.username, run.password));
            status != 0)
            return status;
    }
    return 0;
}

// The REST API at the end: as the workbook names it, else as found. When it ends off,
// the Network section carries the switch, so the handler turns it off after its last
// web request.
// True when that switch puts back the state found (the workbook does not name one).
bool settleFinalRestState(const Run& run, Cabinet& cabinet)
{
    bool finalOn = run.restWasOn;
    bool named = false;
    if (const auto network = cabinet.find(NETWORK_SECTION); network != cabinet.end())
        if (const auto web = network->second.find(WEB_ACCESS_SUBSECTION);
            web != network->second.end())
            if (const auto rest = web->second.find(RESTAPI_ACCESS); rest != web->second.end()) {
                finalOn = rest->second != VALUE_DISABLE;
                named = true;
            }
    if (!finalOn)
        addSecAndSubSec(
            cabinet, NETWORK_SECTION,
            WEB_ACCESS_SUBSECTION)[NETWORK_SECTION][WEB_ACCESS_SUBSECTION][RESTAPI_ACCESS] =
            VALUE_DISABLE;
    return !finalOn && !named;
}

// Clock, sections, then the end state of the REST API with the Network section.
int configureSections(Run& run, Cabinet& cabinet)
{
    SectionResult time = setTime(run.ipaddr, run.isHttps, run.username, run.password);
    if (time.status != 0) {
        record::noteStepFailure(record::FailureClass::Other,
                                "setTime: the PDU did not take the date and time");
        cleanupRestfulState(run);
        return time.status;
    }
    if (const int status = applySections(run, cabinet); status != 0) {
        cleanupRestfulState(run);
        return status;
    }
    const bool restores = settleFinalRestState(run, cabinet);
    const auto network = cabinet.find(NETWORK_SECTION);
    if (network == cabinet.end())
        return 0;
    if (record::stopHere(run.ipaddr, std::string("the section ") + NETWORK_SECTION)) {
        cleanupRestfulState(run);
        return kStatusFailed;
    }
    lbt::logInfo(run.ipaddr, std::string("Configuring ") + NETWORK_SECTION);
    const int status = run.takeSection(
        NETWORK_SECTION, configureNetworkSection(network->second, run.ipaddr, run.isHttps,
                                                 run.username, run.password));
    if (status != 0) {
        lbt::logError(run.ipaddr,
                      fmt::format("Error {} when configuring {}", status, NETWORK_SECTION));
        // The section may have failed before its switch (a refused login) or at it.
        cleanupRestfulState(run);
    } else if (restores) {
        record::restored(true);
    }
    return status;
}

struct LocalClock
{
    std::string time; // hhmmss
    std::string date; // yymmdd
};

LocalClock localClock()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return {fmt::format("{:02}{:02}{:02}", local.tm_hour, local.tm_min, local.tm_sec),
            fmt::format("{:02}{:02}{:02}", local.tm_year % 100, local.tm_mon + 1, local.tm_mday)};
}

// The end of a run that went through: a failure when any setting was refused, and a
// word about the login password when the run changed it and then failed, so that the
// operator knows which one is in effect now.
int conclude(const Run& run, int status)
{
    if (status == 0 && run.failedSettings > 0) {
        const std::string line = fmt::format("{} setting(s) of the workbook were not applied; "
                                             "see the messages above",
                                             run.failedSettings);
        lbt::logError(run.ipaddr, line);
        record::noteFailure(record::FailureClass::RefusedByPdu, line);
        status = SETTINGS_NOT_APPLIED;
    }
    if (status != 0 && run.passwordChanged)
        lbt::logError(run.ipaddr, "The password of " + run.username +
                                      " was changed by this run: the workbook's new password "
                                      "is now the one in effect on this PDU");
    return status;
}

} // namespace

ConfigureTable setupConfigureTable()
{
    return {
        {DASIY_CHAIN_SECTION, configureDaisyChainSection},
        {EMAIL_SECTION, configureEmailSection},
        {EVENT_NOTE_SECTION, configureEventNoteSection},
        {NETWORK_SECTION, configureNetworkSection},
        {PDU_SECTION, configurePduSection},
        {ACU_SECTION, configureAcuSection},
        {SENSOR_SECTION, configureSensorSection},
        {SNMP_SECTION, configureSnmpSection},
        {SYSTEM_SECTION, configureSystemSection},
        {USER_SECTION, configureUserSection},
    };
}

SectionResult setTime(const std::string& ipaddr, bool isHttps, const std::string& username,
                      const std::string& password)
{
    const LocalClock clock = localClock();
    ostrelJsonInterface json(Variant::LogicalBuild, ipaddr, isHttps, username, password);
    if (const int status = json.loginIntoToPDU(); status != 0) {
        lbt::logError(ipaddr, "setTime: json.loginIntoToPDU() failed");
        return {status, username, password};
    }
    if (setTimeDate(json, clock.time, clock.date) != 0) {
        lbt::logError(ipaddr, "setTime: the PDU did not take the date and time");
        return {kStatusFailed, username, password};
    }
    (void)json.logoutOfPDU();
    return {0, username, password};
}

// An error escaping a handler (a workbook value that is not a number, a broken answer)
// still puts the REST API back before it reaches the caller.
int configurePDU(Cabinet& cabinet, const std::string& ipaddr, const std::string& username,
                 const std::string& password)
{
    Run run{.ipaddr = ipaddr, .reachAt = ipaddr, .username = username, .password = password};
    if (const int status = prepare(run); status != 0)
        return status;
    try {
        return conclude(run, configureSections(run, cabinet));
    } catch (...) {
        cleanupRestfulState(run);
        (void)conclude(run, kStatusFailed);
        throw;
    }
}

} // namespace ostrel::lbt
