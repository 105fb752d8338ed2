// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/ostrelInterface.h"

#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

constexpr int kEnableTries = 7;
constexpr int kRestoreTries = 5;
// The PDU's web server needs a moment between sessions; every login waits this long.
constexpr auto kLoginPause = 5s;

bool askHttpsMode(ostrelSshInterface& ssh)
{
    const Result<bool> answer = ssh.isHttpsMode();
    if (answer.status != 0) {
        // A PDU that cannot say is taken to serve HTTPS, so no password goes out in the clear.
        utils::myPrint("ssh.isHttpsMode() failed");
        return true;
    }
    return answer.value;
}

struct EnableOptions
{
    bool outletControl;
    bool snmp;
};

// One web API step of enableInterface: done only when `wanted`, status 0 on success.
// A step that changes the PDU has an `undo` that writes back what an earlier step saved;
// reads have none.
struct EnableStep
{
    bool (*wanted)(const EnableOptions&);
    int (*run)(ostrelInterface&, currentState&);
    const char* failure;
    int (*undo)(ostrelInterface&, const currentState&) = nullptr;
};

bool wantsSnmp(const EnableOptions& o)
{
    return o.snmp;
}

bool wantsOutletControl(const EnableOptions& o)
{
    return o.outletControl;
}

void debugLine(const ostrelInterface& pdu, const std::string& message)
{
    utils::logDebug(pdu.ipAddr, message);
}

// The reads save what the job will put back: what the PDU has now, or, in a run that
// continues an interrupted one, what that run found (record::found).
int readSnmpSettings(ostrelInterface& pdu, currentState& state)
{
    Result<JsonValue> read = pdu.json.getSnmpStatus();
    if (read.status == 0) {
        JsonValue found = record::found("snmpSettings", read.value);
        state.snmpEnableData = found.is_object() ? std::move(found) : std::move(read.value);
    }
    return read.status;
}

int switchSnmpOn(ostrelInterface& pdu, currentState&)
{
    debugLine(pdu, "Turning on SNMP interface");
    return pdu.json.enableSnmpv12();
}

int readSnmpUser(ostrelInterface& pdu, currentState& state)
{
    Result<SnmpV1User> read = pdu.json.getV1User(SNMP_USER_INDEX);
    if (read.status == 0)
        state.snmpData = foundSnmpUser(read.value);
    return read.status;
}

int writeTemporaryUser(ostrelInterface& pdu, currentState&)
{
    debugLine(pdu, "Configuring SNMP interface");
    return pdu.json.setV1User(SNMP_USER_INDEX, get_SNMP_SCRIPT_ACCESS(pdu.json.myIPaddress()));
}

int readOutletControl(ostrelInterface& pdu, currentState& state)
{
    Result<OutletControlRecord> read = pdu.json.getOutletControlEnable();
    if (read.status == 0) {
        const JsonValue found = record::found("outletControl", {{"enable", read.value.enable}});
        const auto enable = found.find("enable");
        state.outletControlData = OutletControlRecord{
            enable != found.end() && enable->is_number_integer() ? enable->get<int>()
                                                                 : read.value.enable};
    }
    return read.status;
}

int switchOutletControlOn(ostrelInterface& pdu, currentState&)
{
    debugLine(pdu, "Setting up Outlet Control");
    return pdu.json.setOutletControlEnable(OutletControlRecord{1});
}

int putSnmpSettingsBack(ostrelInterface& pdu, const currentState& state)
{
    if (!state.snmpEnableData)
        return 0;
    JsonValue settings = *state.snmpEnableData; // converted in place; keep the saved one
    return pdu.json.setSnmpStatus(settings);
}

int putSnmpUserBack(ostrelInterface& pdu, const currentState& state)
{
    return state.snmpData ? pdu.json.setV1User(SNMP_USER_INDEX, *state.snmpData) : 0;
}

int putOutletControlBack(ostrelInterface& pdu, const currentState& state)
{
    return state.outletControlData ? pdu.json.setOutletControlEnable(*state.outletControlData) : 0;
}

// In this order; a failed try resumes at the step that failed. When enabling fails for
// good, the changes made so far are undone in reverse order. The failed step's own write
// is undone as well where it may have reached the PDU before the failure, but only as far
// as the PDU lets it: its undo failing leaves the others standing.
const std::array<EnableStep, 6> kEnableSteps = {{
    {wantsSnmp, readSnmpSettings, "enableInterface: json.getSnmpStatus() failed. status:{}"},
    {wantsSnmp, switchSnmpOn, "enableInterface: json.enableSnmpv12() failed. status:{}",
     putSnmpSettingsBack},
    {wantsSnmp, readSnmpUser, "enableInterface: json.getV1User() failed. status:{}"},
    {wantsSnmp, writeTemporaryUser, "enableInterface: json.setV1User() failed. status:{}",
     putSnmpUserBack},
    {wantsOutletControl, readOutletControl,
     "enableInterface: json.getOutletControlEnable() failed. status:{}"},
    {wantsOutletControl, switchOutletControlOn,
     "enableInterface: json.setOutletControlEnable() failed. status:{}", putOutletControlBack},
}};

// Makes sure the web API is on; 0, or the status that ends enableInterface.
int ensureRestfulApi(ostrelInterface& pdu, currentState& state)
{
    const Result<bool> on = pdu.ssh.isRestfulEnabled();
    state.restfulEnabled = on.status == 0 && on.value;
    if (on.status == kStatusRefusedLogin) {
        const std::string line = "ERROR: The username or password is incorrect.";
        utils::logError(pdu.ipAddr, line);
        record::noteFailure(record::FailureClass::LoginRefused, line);
        return kStatusRefusedLogin;
    }
    if (on.status != 0) {
        const std::string line =
            fmt::format("enableInterface: ssh.isRestfulEnabled() failed: status:{} state:{}",
                        on.status, on.value);
        utils::logError(pdu.ipAddr, line);
        record::noteStepFailure(record::FailureClass::Other, line);
        return on.status;
    }
    if (state.restfulEnabled)
        return 0;
    debugLine(pdu, "Enable Restful API mode");
    const int status = pdu.ssh.enableRestfulApi();
    if (status != 0) {
        const std::string line = fmt::format(
            "enableInterface: sshInterface.enableRestfulApi() failed. status:{}", status);
        utils::logError(pdu.ipAddr, line);
        record::noteStepFailure(record::FailureClass::RefusedByPdu, line);
    }
    return status;
}

// Waits, then logs in; the login's status.
int pausedLogin(ostrelInterface& pdu, int tryNumber)
{
    timing::sleepFor(kLoginPause);
    debugLine(pdu, fmt::format("Logging into the PDU. Try {}", tryNumber));
    return pdu.json.loginIntoToPDU();
}

// Runs the wanted steps from `step` on; true when all went through. A failed step leaves
// `step` at itself, so that the next try resumes there.
bool runEnableSteps(ostrelInterface& pdu, currentState& state, const EnableOptions& options,
                    std::size_t& step)
{
    for (; step < kEnableSteps.size(); ++step) {
        const EnableStep& s = kEnableSteps[step];
        if (!s.wanted(options))
            continue;
        const int status = s.run(pdu, state);
        if (status != 0) {
            pdu.json.endSession();
            utils::logError(pdu.ipAddr, fmt::format(fmt::runtime(s.failure), status));
            return false;
        }
    }
    return true;
}

struct UndoStep
{
    const EnableStep* step;
    bool completed; // false for the step that failed: its undo may fail harmlessly
};

// The undo steps of a failed enabling that stopped at `reached`, last first.
std::vector<UndoStep> stepsToUndo(const EnableOptions& options, std::size_t reached)
{
    std::vector<UndoStep> steps;
    for (std::size_t i = std::min(reached + 1, kEnableSteps.size()); i-- > 0;)
        if (kEnableSteps[i].undo && kEnableSteps[i].wanted(options))
            steps.push_back({&kEnableSteps[i], i < reached});
    return steps;
}

// One undo write; an error of the web API session counts as a failed write.
int runUndoStep(ostrelInterface& pdu, const currentState& state, const UndoStep& undo)
{
    try {
        return undo.step->undo(pdu, state);
    } catch (const std::exception& e) {
        utils::logError(pdu.ipAddr, "enableInterface: undo error\n" + exceptionTrace(e));
        return -1;
    }
}

// One try of the undo after its login; 0 or the status of a completed step's failed undo.
int runUndoSteps(ostrelInterface& pdu, const currentState& state,
                 const std::vector<UndoStep>& steps)
{
    for (const UndoStep& undo : steps)
        if (int status = runUndoStep(pdu, state, undo); status != 0 && undo.completed)
            return status;
    return 0;
}

// Writes back over the web API what the steps before `reached` changed; 0 when done (or
// nothing to do), -1 when kRestoreTries tries did not get through.
int undoWebSteps(ostrelInterface& pdu, const currentState& state, const EnableOptions& options,
                 std::size_t reached)
{
    const std::vector<UndoStep> steps = stepsToUndo(options, reached);
    if (steps.empty())
        return 0;
    for (int tryNumber = 1; tryNumber <= kRestoreTries; ++tryNumber) {
        timing::sleepFor(kLoginPause);
        debugLine(pdu, fmt::format("Logging into the PDU to undo enabling. Try {}", tryNumber));
        int status = -1;
        try {
            status = pdu.json.loginIntoToPDU();
        } catch (const std::exception& e) {
            utils::logError(pdu.ipAddr, "enableInterface: undo error\n" + exceptionTrace(e));
        }
        if (status == 0)
            status = runUndoSteps(pdu, state, steps);
        pdu.json.endSession();
        if (status == 0)
            return 0;
    }
    return -1;
}

// Puts the PDU back as enabling found it after enabling failed at step `reached`. The
// web API is switched off again only once the web settings are back, as in
// restoreInterface: otherwise it stays on for the operator to see.
void undoEnabling(ostrelInterface& pdu, const currentState& state, const EnableOptions& options,
                  std::size_t reached)
{
    debugLine(pdu, "Undo enabling");
    pdu.json.endSession();
    if (undoWebSteps(pdu, state, options, reached) != 0) {
        utils::logError(pdu.ipAddr, "enableInterface: the web API settings could not be put back");
        return;
    }
    if (state.restfulEnabled)
        return;
    debugLine(pdu, "Disable Restful API mode");
    if (pdu.ssh.disableRestfulApi() != 0)
        utils::logError(pdu.ipAddr, "enableInterface: sshInterface.disableRestfulApi() failed");
}

bool logOutAfterEnable(ostrelInterface& pdu)
{
    debugLine(pdu, "Logging out of the PDU");
    const int status = pdu.json.logoutOfPDU();
    if (status != 0) {
        utils::logError(
            pdu.ipAddr,
            fmt::format("enableInterface: json.logoutOfPDU() failed. status:{}", status));
        return false;
    }
    debugLine(pdu, "Logged out of the PDU");
    return true;
}

// One try of restoreInterface after its login; 0 or the failed write's status.
int restoreWebSettings(ostrelInterface& pdu, const currentState& state, bool outletControl,
                       bool snmp)
{
    const auto failed = [&](const char* what, int status) {
        utils::logError(pdu.ipAddr, fmt::format("restoreInterface: json.{}() failed", what));
        return status;
    };
    // Only what enableInterface actually saved is written back: writing an empty record
    // would wipe the PDU's own settings.
    if (snmp && state.snmpEnableData) {
        debugLine(pdu, "Restore SNMP interface");
        if (int status = putSnmpSettingsBack(pdu, state); status != 0)
            return failed("setSnmpStatus", status);
    }
    if (snmp && state.snmpData) {
        debugLine(pdu, "Restore SNMP users");
        if (int status = putSnmpUserBack(pdu, state); status != 0)
            return failed("setV1User", status);
    }
    if (outletControl && state.outletControlData) {
        debugLine(pdu, "Restore Outlet Control to Disabled");
        if (int status = putOutletControlBack(pdu, state); status != 0)
            return failed("setOutletControlEnable", status);
    }
    debugLine(pdu, "Logging out of the PDU");
    if (int status = pdu.json.logoutOfPDU(); status != 0)
        return failed("logoutOfPDU", status);
    debugLine(pdu, "Logged out of the PDU");
    return 0;
}

} // namespace

SnmpV1User foundSnmpUser(const SnmpV1User& read)
{
    JsonValue form = {{"name", read.name},
                      {"ipaddr", read.ipaddr ? JsonValue(*read.ipaddr) : JsonValue()},
                      {"read", read.readStr},
                      {"write", read.writeStr},
                      {"enable", read.enable}};
    form = record::found("snmpUser", std::move(form));
    try {
        const JsonValue& ipaddr = form.at("ipaddr");
        return SnmpV1User{form.at("name").get<std::string>(),
                          ipaddr.is_string() ? std::optional(ipaddr.get<std::string>())
                                             : std::nullopt,
                          form.at("read").get<std::string>(), form.at("write").get<std::string>(),
                          form.at("enable").get<bool>()};
    } catch (const JsonValue::exception&) {
        return read; // a found-state file of another form: the PDU's entry as read
    }
}

SnmpV1User get_SNMP_SCRIPT_ACCESS(const std::optional<std::string>& myIPaddress)
{
    return SnmpV1User{"temp", myIPaddress, SNMP_READ_COMMUNITY(), SNMP_WRITE_COMMUNITY(), true};
}

ostrelInterface::ostrelInterface(std::string ipAddress, std::string user, std::string pass,
                                 const std::optional<std::string>& readCommunStr,
                                 const std::optional<std::string>& writeCommunStr,
                                 const ChannelSettings& channels)
    : ipAddr(std::move(ipAddress)), username(std::move(user)), password(std::move(pass)),
      snmp(std::in_place, Variant::Bulk, ipAddr, readCommunStr.value_or(""),
           writeCommunStr.value_or(""), utils::getDebugEnable()),
      ssh(Variant::Bulk, ipAddr, username, password, utils::getDebugEnable(), {}, channels),
      json(Variant::Bulk, ipAddr, askHttpsMode(ssh), username, password, utils::getDebugEnable(),
           channels)
{}

namespace {

// The web API tries of enableInterface: 0, or -1 after kEnableTries. `step` ends at the
// step the last try stopped at (kEnableSteps.size() once all went through).
int runEnableTries(ostrelInterface& pdu, currentState& state, const EnableOptions& options,
                   bool logoutHTTP, std::size_t& step)
{
    for (int tryNumber = 1; tryNumber <= kEnableTries; ++tryNumber) {
        if (int status = pausedLogin(pdu, tryNumber); status != 0) {
            utils::logError(
                pdu.ipAddr,
                fmt::format("enableInterface: json.loginIntoToPDU() failed. status:{}", status));
            continue;
        }
        if (!runEnableSteps(pdu, state, options, step))
            continue;
        if (logoutHTTP && !logOutAfterEnable(pdu))
            continue;
        return 0;
    }
    return -1;
}

} // namespace

std::pair<int, currentState> enableInterface(ostrelInterface& ostrelpdu, bool enableOutletControl,
                                             bool enableSNMP, bool logoutHTTP)
{
    currentState state;
    if (int status = ensureRestfulApi(ostrelpdu, state); status != 0)
        return {status, state};
    const EnableOptions options{enableOutletControl, enableSNMP};
    std::size_t step = 0;
    int status = -1;
    try {
        status = runEnableTries(ostrelpdu, state, options, logoutHTTP, step);
    } catch (...) {
        record::noteStepFailure(record::FailureClass::Other,
                                "enableInterface: the web API session failed");
        // The error still reaches the caller, but not before the PDU is as it was.
        undoEnabling(ostrelpdu, state, options, step);
        throw;
    }
    if (status != 0) {
        // Noted before the undo, whose calls leave causes of their own.
        record::noteStepFailure(record::FailureClass::Other,
                                "enableInterface: the web API could not be set up in " +
                                    std::to_string(kEnableTries) + " tries");
        undoEnabling(ostrelpdu, state, options, step);
    }
    return {status, state};
}

void reportFoundState(const std::string& ipAddr, currentState& state)
{
    if (const std::optional<bool> first = record::foundRestApi(ipAddr))
        state.restfulEnabled = *first;
    record::event("found", {{"restApi", state.restfulEnabled}});
}

int restoreInterface(ostrelInterface& ostrelpdu, const currentState& state,
                     bool restoreOutletControlEnable, bool restoreSNMP)
{
    int status = -1;
    for (int tryNumber = 1; tryNumber <= kRestoreTries; ++tryNumber) {
        status = pausedLogin(ostrelpdu, tryNumber);
        if (status != 0) {
            utils::logError(ostrelpdu.ipAddr, "restoreInterface: json.loginIntoToPDU() failed");
            continue;
        }
        status = restoreWebSettings(ostrelpdu, state, restoreOutletControlEnable, restoreSNMP);
        if (status == 0)
            break;
        ostrelpdu.json.endSession(); // a failed write leaves the session of its try open
    }
    if (status != 0)
        return status;
    if (!state.restfulEnabled) {
        debugLine(ostrelpdu, "Disable Restful API mode");
        if (ostrelpdu.ssh.disableRestfulApi() != 0) {
            utils::logError(ostrelpdu.ipAddr,
                            "restoreInterface: sshInterface.disableRestfulApi() failed");
            return -1;
        }
    }
    return 0;
}

} // namespace ostrel
